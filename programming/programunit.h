#pragma once

#include <QObject>

class SharedVar;

// The program-unit operation: main flash, EEPROM and coprocessors of the unit.
class ProgramUnit : public QObject
{
    Q_OBJECT
public:
    explicit ProgramUnit(SharedVar *shared, QObject *parent = nullptr);

private:
    SharedVar *shared;
};
