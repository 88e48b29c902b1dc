#pragma once

#include <QObject>

// The object the main window hands to the test-unit operation at start-up.
class programshared : public QObject
{
    Q_OBJECT
public:
    explicit programshared(QObject *parent = nullptr);
};
