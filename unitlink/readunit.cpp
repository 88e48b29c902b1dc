#include "readunit.h"

ReadUnit::ReadUnit(QObject *parent, SharedVar *shared)
    : QObject(parent)
    , shared(shared)
{
}
