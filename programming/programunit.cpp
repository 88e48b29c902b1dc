#include "programunit.h"

ProgramUnit::ProgramUnit(SharedVar *shared, QObject *parent)
    : QObject(parent)
    , shared(shared)
{
}
