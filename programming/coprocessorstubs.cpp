// Placeholder until the in-system programming of the coprocessors lands: every
// coprocessor step does nothing and succeeds.
#include "programunit.h"

bool ProgramUnit::programSecondImage(const QString &, const QString &) { return false; }
bool ProgramUnit::programThirdImage(const QString &, const QString &) { return false; }
bool ProgramUnit::programCoprocessorVx6(const QString &, const QString &) { return false; }
bool ProgramUnit::prepareIsp(int) { return false; }
bool ProgramUnit::writeCoprocessorRecords(int, const QString &) { return false; }
bool ProgramUnit::verifyCoprocessor(int, const QString &) { return false; }
