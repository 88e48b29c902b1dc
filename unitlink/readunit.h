#pragma once

#include <QObject>
#include <QStringList>

class SharedVar;

// Reads everything the system needs to know about the connected unit into the
// unit record of the shared state.
class ReadUnit : public QObject
{
    Q_OBJECT
public:
    ReadUnit(QObject *parent, SharedVar *shared);

private:
    SharedVar *shared;
    QStringList serialParts;
    QString serialHead;
    QStringList serialHeadParts;
};
