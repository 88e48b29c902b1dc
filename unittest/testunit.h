#pragma once

#include <QObject>

class SharedVar;
class programshared;

// The test-unit operation: drives and measures the unit's inputs and outputs
// through the connector board.
class TestUnit : public QObject
{
    Q_OBJECT
public:
    TestUnit(SharedVar *shared, programshared *program, QObject *parent = nullptr);

    // A failed test run may be repeated by the page dispatch.
    bool retryAllowed = false;

private:
    SharedVar *shared;
    programshared *program;
};
