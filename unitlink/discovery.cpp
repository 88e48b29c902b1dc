// Discovery of the unit and the connector board on the computer's serial ports.
#include "sharedvar.h"

#include "pagecontract.h"
#include "serialports.h"
#include "serialportsync.h"

namespace {
// Second character of the identification answer.
constexpr char connectorBoardMark = 'W';
constexpr char applicationMark = 'A';
constexpr char bootloaderMark = 'B';
const QString twoFound = QStringLiteral("error");
} // namespace

void SharedVar::scanPorts()
{
    freePorts.clear();
    for (const QString &name : SerialPorts::available()) {
        processPendingEvents();
        if (!name.isEmpty())
            freePorts.append(name);
    }
    allPorts = freePorts;
}

QString SharedVar::probePorts()
{
    QString result;
    unitPortName.clear();
    connectorPortName.clear();
    portError = false;

    const QStringList ports = freePorts;
    for (const QString &port : ports) {
        processPendingEvents();
        if (!unitPort->openPort(port)) {
            portError = true;
            continue;
        }
        const QByteArray answer = unitPort->sendCommand(SerialPortSync::whoIsThere);
        // A port that times out or garbles its echo counts as silent.
        if (answer.size() >= 2 && !unitPort->timedOut && !unitPort->echoMismatch) {
            const char mark = answer.at(1);
            if (mark == connectorBoardMark) {
                if (connectorPortName.isEmpty()) {
                    connectorPortName = port;
                    freePorts.removeOne(port);
                    // The board shows it is in use and powers the unit, which
                    // then needs its time to start before it can answer.
                    unitPort->sendCommand(SerialPortSync::activeModeLED);
                    if (!unitPort->timedOut && !unitPort->echoMismatch) {
                        unitPort->sendCommand(SerialPortSync::powerSwitchOn);
                        pause(powerUpMs);
                    }
                } else {
                    connectorPortName = twoFound;
                }
            } else if (mark == applicationMark || mark == bootloaderMark) {
                if (unitPortName.isEmpty()) {
                    result = QString::fromLatin1(answer.mid(1));
                    unitPortName = port;
                    freePorts.removeOne(port);
                } else {
                    unitPortName = twoFound;
                }
            }
        }
        unitPort->closePort();
    }
    return result;
}

void SharedVar::reportDiscovery(const QString &key, int mode)
{
    const QString text = messageKeyText(key);
    setStatusLabel(text);
    if (mode == 1)
        showLoggedMessage(text + QStringLiteral(" (") + resultCode + QLatin1Char(')'));
}

bool SharedVar::findUnitAndConnector(int mode)
{
    autostartMarker = false;
    scanPorts();
    unitIdentity = probePorts();
    if (mode == 1)
        resultCode = QStringLiteral("010");

    if (connectorPortName == twoFound) {
        reportDiscovery(PageContract::Key::twoConnectorsFound, mode);
        return true;
    }
    if (unitPortName == twoFound) {
        releaseConnectorBoard(false, false);
        reportDiscovery(PageContract::Key::moreThanOneUnit, mode);
        return true;
    }
    if (!connectorPortName.isEmpty() && !unitPortName.isEmpty()) {
        // The unit answered before the board powered anything: look for a second
        // unit that only woke up with the board's power.
        const QString board = connectorPortName;
        const QString unit = unitPortName;
        probePorts();
        connectorPortName = board;
        const bool anotherUnit = !unitPortName.isEmpty();
        unitPortName = unit;
        if (anotherUnit) {
            releaseConnectorBoard(false, false);
            reportDiscovery(PageContract::Key::moreThanOneUnit, mode);
            return true;
        }
        return false;
    }
    if (!connectorPortName.isEmpty()) {
        // Only the board answered: the unit has power now and is asked again.
        const QString board = connectorPortName;
        unitIdentity = probePorts();
        connectorPortName = board;
        if (unitPortName.isEmpty()) {
            releaseConnectorBoard(false, false);
            reportDiscovery(PageContract::Key::unitNotFound, mode);
            return true;
        }
        // Two units that both woke up with the board's power are two units, not
        // a port called "error".
        if (unitPortName == twoFound) {
            releaseConnectorBoard(false, false);
            reportDiscovery(PageContract::Key::moreThanOneUnit, mode);
            return true;
        }
        return false;
    }
    if (unitPortName.isEmpty()) {
        reportDiscovery(PageContract::Key::unitNotFound, mode);
        return true;
    }
    return false; // a unit without a connector board
}
