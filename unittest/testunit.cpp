#include "testunit.h"

TestUnit::TestUnit(SharedVar *shared, programshared *program, QObject *parent)
    : QObject(parent)
    , shared(shared)
    , program(program)
{
}
