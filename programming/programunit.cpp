/*
 * Connects ProgramUnit to the shared state that records and reports its failures.
 */
#include "programunit.h"

#include "sharedvar.h"

ProgramUnit::ProgramUnit(SharedVar *sharedVar, QObject *parent)
    : QObject(parent)
    , shared(sharedVar)
{
}

bool ProgramUnit::reportFailure(const QString &code, const QString &messageKey)
{
    shared->resultCode = code;
    shared->releaseConnectorBoard(false, false);
    shared->reportFailure(messageKey);
    // True means failed, so a failing step can return this call directly.
    return true;
}
