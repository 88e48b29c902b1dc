#include "programunit.h"

ProgramUnit::ProgramUnit(SharedVar *sharedVar, QObject *parent)
    : QObject(parent)
    , shared(sharedVar)
{
}
