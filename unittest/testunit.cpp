#include "testunit.h"

TestUnit::TestUnit(SharedVar *sharedVar, programshared *programShared, QObject *parent)
    : QObject(parent)
    , shared(sharedVar)
    , program(programShared)
{
}
