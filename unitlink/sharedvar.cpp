/*
 * SharedVar owns the two serial links, one to the unit and one to the connector board, plus a
 * logger that writes to a file in the user's documents folder. It reaches the page only by
 * evaluating JavaScript, and it shows warnings as modal dialogs. It also runs the unit sequences:
 * EEPROM writes with retries, reading and writing the VX6 EEPROM block through the shared
 * vx6Eeprom buffer, and restarting a VX6 unit until its ports are back. Several methods report
 * failure by returning true rather than false.
 */
#include "sharedvar.h"

#include "loggingclass.h"
#include "modaldialogs.h"
#include "pagescripts.h"
#include "serialportsync.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStandardPaths>
#include <QTextDocument>
#include <QTimer>

namespace {
// Address of the VX6 unit's EEPROM block, as the unit expects it in its commands.
const char vx6EepromAddress[] = "80800000";
// Pause between two looks at the serial ports while a restarted unit's port comes back.
constexpr int portsBackPollMs = 50;
} // namespace

SharedVar::SharedVar(QObject *parent)
    : QObject(parent)
    , vx6Eeprom(vx6EepromSize, '\0')
{
    unitPort = new SerialPortSync(this);
    connectorPort = new SerialPortSync(this);
    // Long sequences (a VX6 block is 512 exchanges) keep the window repainting.
    unitPort->betweenExchanges = &SharedVar::keepWindowAlive;
    connectorPort->betweenExchanges = &SharedVar::keepWindowAlive;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    logger = new LoggingClass(this, documents + QStringLiteral("/Progamming-Tool-Logfile.txt"));
}

SharedVar::~SharedVar() = default;

// --- Page bridge ------------------------------------------------------------------

QVariant SharedVar::evaluate(const QString &javaScript)
{
    // Without a page the result is an invalid QVariant, so messageKeyText then returns an empty
    // string.
    if (page.isNull())
        return QVariant();
    return page.evaluateJavaScript(javaScript);
}

void SharedVar::evaluateScript(const QString &statement)
{
    script = statement;
    evaluate(script);
}

QString SharedVar::messageKeyText(const QString &key)
{
    // The key is itself a JavaScript expression; its value is kept in messageText.
    messageText = evaluate(key);
    return messageText.toString();
}

void SharedVar::setStatusLabel(const QString &text)
{
    evaluateScript(PageScripts::setInnerText(QStringLiteral("statusLabelSpan"), text));
}

void SharedVar::setProgressText(const QString &text)
{
    evaluateScript(PageScripts::setInnerText(QStringLiteral("percDoneSpan"), text));
}

void SharedVar::clearProgressText()
{
    evaluateScript(PageScripts::setInnerText(QStringLiteral("percDoneSpan"), QString()));
}

void SharedVar::resetProgressBar()
{
    evaluateScript(PageScripts::resetProgressBar());
}

void SharedVar::updateProgressBar()
{
    evaluateScript(PageScripts::updateProgressBar(PageScripts::percentText(progressDone, progressTotal)));
}

void SharedVar::completeProgressBar()
{
    evaluateScript(PageScripts::completeProgressBar());
}

// --- Messages ---------------------------------------------------------------------

void SharedVar::showMessage(const QString &text)
{
    // The text may carry HTML markup, which is stripped because the dialog shows plain text.
    ModalDialogs::current().messageBox(nullptr, QMessageBox::Warning, QStringLiteral("Message"),
                                       htmlToPlainText(text), QMessageBox::Ok, QMessageBox::Ok);
}

void SharedVar::showLoggedMessage(const QString &text)
{
    logger->writeLogLine(logLineFor(text));
    showMessage(text);
}

bool SharedVar::askOkCancel(const QString &text)
{
    return ModalDialogs::current().messageBox(nullptr, QMessageBox::Warning,
                                              QStringLiteral("Message"), htmlToPlainText(text),
                                              QMessageBox::Ok | QMessageBox::Cancel,
                                              QMessageBox::Ok)
           == QMessageBox::Ok;
}

void SharedVar::reportFailure(const QString &key)
{
    const QString text = messageKeyText(key);
    // The result code goes in parentheses so that logLineFor can move it into a column of its own.
    showLoggedMessage(text + QStringLiteral(" (") + resultCode + QLatin1Char(')'));
}

QString SharedVar::htmlToPlainText(const QString &html)
{
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

QString SharedVar::logLineFor(const QString &text) const
{
    const QString tab = QStringLiteral("\t");
    // The line holds the serial number, the text before the first '(' and the code up to the next
    // ')', separated by tabs. For example "Write failed (E12)" gives serial, tab, "Write failed",
    // tab, "E12". Text without '(' leaves the code column empty.
    const QStringList parts = text.split(QLatin1Char('('));
    if (parts.size() < 2)
        return unitData.serialNumber + tab + parts.first().trimmed() + tab;
    const QString code = parts.at(1).split(QLatin1Char(')')).first().trimmed();
    return unitData.serialNumber + tab + parts.first().trimmed() + tab + code;
}

void SharedVar::processPendingEvents()
{
    // Repaints and timers run, but clicks and keys are held back until the sequence ends.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void SharedVar::keepWindowAlive()
{
    // The timer is static, so both links share one throttle. The first call always runs, and later
    // calls run at most once every 25 ms.
    static QElapsedTimer sinceLastRun;
    if (!sinceLastRun.isValid() || sinceLastRun.elapsed() >= 25) {
        processPendingEvents();
        sinceLastRun.start();
    }
}

void SharedVar::pause(int milliseconds)
{
    // The page keeps repainting while the unit powers up or restarts; the user
    // cannot interact meanwhile.
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    // This nested loop returns after the pause, with user input excluded as in
    // processPendingEvents.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// --- Unit operations --------------------------------------------------------------

void SharedVar::closeUnitPort()
{
    unitPort->closePort();
}

bool SharedVar::openUnitPort(const QString &portName)
{
    // The result is inverted: true means the port could not be opened.
    return !unitPort->openPort(portName);
}

void SharedVar::releaseConnectorBoard(bool passed, bool idle)
{
    // portError is set only when the connector board's port fails to open. With no board
    // configured, only the unit port is closed.
    portError = false;
    closeUnitPort();
    if (connectorPortName.isEmpty())
        return;
    if (!connectorPort->openPort(connectorPortName)) {
        portError = true;
        return;
    }
    // idle takes precedence over passed.
    const SerialPortSync::Commands led = idle     ? SerialPortSync::idleModeLED
                                         : passed ? SerialPortSync::greenModeLED
                                                  : SerialPortSync::redModeLED;
    // The board's answers are not looked at: whatever it says, the ports are
    // closed afterwards and the unit is to be without power.
    connectorPort->sendCommand(led);
    connectorPort->sendCommand(SerialPortSync::a0);
    connectorPort->sendCommand(SerialPortSync::powerSwitchOff);
    connectorPort->closePort();
}

void SharedVar::startUnitBootloaderVx6()
{
    unitPort->sendCommand(SerialPortSync::startBootloaderVX6);
}

void SharedVar::startUnitApplicationVx6()
{
    unitPort->sendCommand(SerialPortSync::startApplicationVX6);
}

bool SharedVar::writeUnitEeprom(const QStringList &entries)
{
    // Returns true on failure. The echo bookkeeping is reset, and frameCount tells the link how
    // many frames the sequence has.
    SerialPortSync &link = *unitPort;
    link.echoLog.clear();
    link.echoPosition = 0;
    link.frameCount = entries.size();
    bool failed = false;
    int retries = 0;

    for (int i = 0; i < entries.size() && !failed; ++i) {
        link.sendCommand(SerialPortSync::writeEEPROM, entries.at(i).toLatin1());
        if (link.echoMismatch) {
            // eepromRetryBudget covers the whole sequence, not each entry. Once it is spent, the
            // loop ends after the first further mismatch.
            if (retries >= eepromRetryBudget) {
                failed = true;
                continue;
            }
            ++retries;
            // Go on with the entry before this one: its echo was the one that
            // arrived wrong, or it is needed to check this entry's late echo.
            i = qMax(i - 2, -1);
            // 12 is two frames of eepromFrameLength. Stepping back from echoPosition 30 to 18
            // removes log bytes 24 to 35 and takes bytes 18 to 23 as previousFrame. With fewer
            // than two frames logged, the log starts over empty.
            if (link.echoPosition < 12) {
                link.echoPosition = 0;
                link.echoLog.clear();
                link.previousFrame.clear();
            } else {
                link.echoPosition -= 12;
                link.echoLog.remove(link.echoPosition + 6, 12);
                link.previousFrame = link.echoLog.mid(link.echoPosition, 6);
            }
            link.echoMismatch = false;
        } else if (link.timedOut) {
            // A time-out is not retried; it ends the sequence.
            failed = true;
        }
    }
    return failed;
}

void SharedVar::clearVx6Eeprom()
{
    vx6Eeprom.fill('\0', vx6EepromSize);
}

void SharedVar::readVx6Eeprom()
{
    // Nothing of an earlier unit, and nothing of a read that failed half way, may be
    // taken for this unit's block (or written back into it).
    clearVx6Eeprom();
    const QByteArray answer = unitPort->sendCommand(SerialPortSync::VX6ReadEEPROMBlock,
                                                    vx6EepromAddress, vx6EepromSize);
    // On failure the block stays all zeros.
    if (unitPort->timedOut || unitPort->echoMismatch)
        return;
    // The link hands over two checked hex digits per byte.
    const QByteArray bytes = QByteArray::fromHex(answer).left(vx6EepromSize);
    vx6Eeprom.replace(0, bytes.size(), bytes);
}

bool SharedVar::writeVx6Eeprom()
{
    // The layout is 8 address digits followed by two uppercase hex digits per byte (0x0A becomes
    // "0A"), as vx6WriteFrame expects. Returns true on failure.
    const QByteArray data = vx6EepromAddress + vx6Eeprom.left(vx6EepromSize).toHex().toUpper();
    unitPort->sendCommand(SerialPortSync::VX6WriteEEPROMBlock, data, vx6EepromSize);
    return unitPort->timedOut || unitPort->echoMismatch;
}

bool SharedVar::restartUnitApplicationVx6()
{
    constexpr int restartPauseMs = 2000;
    startUnitApplicationVx6();
    // The unit restarts, so its port is closed before the pauses. The method returns true when the
    // ports did not come back in time.
    closeUnitPort();
    pause(restartPauseMs);
    const bool portsMissing = waitForPortsBack();
    pause(restartPauseMs);
    return portsMissing;
}

bool SharedVar::waitForPortsBack()
{
    // The ports count as back once the free ports, as scanPorts refreshes them every 50 ms, match
    // the number of all ports. One last comparison is made after portsBackTimeoutMs has run out.
    const int expected = allPorts.size();
    QElapsedTimer clock;
    clock.start();
    scanPorts();
    while (clock.elapsed() <= portsBackTimeoutMs) {
        if (freePorts.size() == expected)
            return false;
        pause(portsBackPollMs);
        scanPorts();
    }
    return freePorts.size() != expected;
}

QString SharedVar::hexString(qint64 number, int width)
{
    // The number is padded with zeros to width but never cut; 255 with width 4 gives "00FF".
    return QString::number(number, 16).toUpper().rightJustified(width, QLatin1Char('0'));
}

QString SharedVar::hexToDecimal(const QString &hex)
{
    // Two digits per byte, least significant byte first; wraps like a signed 32-bit sum.
    quint32 sum = 0;
    // "10270000" gives the bytes 0x10, 0x27, 0 and 0, so 0x2710, which is 10000. Bytes after the
    // fourth are ignored, a pair that is not hex counts as 0, and "FFFFFFFF" gives -1.
    for (int k = 0; 2 * k < hex.size(); ++k) {
        const quint32 byte = hex.mid(2 * k, 2).toUInt(nullptr, 16);
        sum += k < 4 ? byte << (8 * k) : 0;
    }
    return QString::number(qint32(sum));
}
