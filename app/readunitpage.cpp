// The main window's side of reading a unit: the read-unit page exchange, the
// programming consent and the test gate.
#include "lumora.h"

#include "pagecontract.h"
#include "pagescripts.h"
#include "sharedvar.h"

using namespace PageContract;

void lumora::exchangeReadUnitPage()
{
    const UnitData &unit = shared->unitData;
    // The bootloader version is cut to its first six characters for the page.
    const QList<QPair<QLatin1String, QString>> fields = {
        {serialField, unit.serialNumber},
        {hardwareSerialField, QString::number(unit.hardwareSerial)},
        {bootloaderField, unit.bootloaderVersion.left(6)},
        {startsField, QString::number(unit.starts)},
        {timeField, QString::number(unit.operatingTime)},
        {applicationField, unit.applicationVersion},
    };
    for (const auto &field : fields)
        shared->evaluateScript(PageScripts::setFieldValue(field.first, field.second));

    const QString allowed = shared->evaluate(PageScripts::fieldValue(allowedSerialField)).toString();
    // An empty allowed-serial field accepts any unit; otherwise only an exact match passes, and a
    // mismatch is reported with code 250 before the page's AfterReadUnit is told false.
    if (allowed.isEmpty() || allowed == unit.serialNumber) {
        shared->evaluate(afterReadUnitTrue);
        return;
    }
    shared->resultCode = QStringLiteral("250");
    shared->reportFailure(Key::serialRefused);
    shared->evaluate(afterReadUnitFalse);
}

bool lumora::askProgrammingConsent(const QString &serialNumber)
{
    // Escaped so a quote or backslash in the serial number cannot end the script string early.
    shared->evaluateScript(QStringLiteral("sSerialNumber = \"") + PageScripts::escaped(serialNumber)
                           + QStringLiteral("\";"));
    // A false result of BeforeProgram refuses, and the connector board is released.
    if (shared->evaluate(beforeProgramCall).toBool())
        return true;
    shared->releaseConnectorBoard(false, false);
    return false;
}

bool lumora::refuseUntestableUnit(const QString &generation)
{
    // Only generation 2 can be tested; every other one is refused with code 4251, shown after the
    // message in parentheses.
    if (generation == QLatin1String("2"))
        return false;
    shared->releaseConnectorBoard(false, false);
    shared->resultCode = QStringLiteral("4251");
    const QString text = shared->messageKeyText(Key::noTestAlgorithmSerialNumber);
    shared->showLoggedMessage(text + QStringLiteral(" (") + shared->resultCode + QStringLiteral(" )"));
    return true;
}
