/*
 * Reads a connected unit through the shared unit port into the shared unit record, choosing the
 * classic or the VX6 path by the identity code from discovery. Each step returns true on failure
 * after storing a result code such as "2A1"; readUnit then rewrites its first digit for the
 * operation and reports the port's timeout, echo and open-error flags. Classic units are taken
 * through application and bootloader command by command, giving checksums in each, and their
 * serial number and counters are read byte by byte from EEPROM. VX6 units give these from a single
 * EEPROM block read, and may be restarted into their bootloader.
 */
#include "readunit.h"

#include "pagecontract.h"
#include "serialportsync.h"
#include "sharedvar.h"
#include "unitdata.h"
#include "webviewwithpopup.h"

#include <QtEndian>

namespace {

using Cmd = SerialPortSync::Commands;

// Where the values of a VX6 unit sit in its EEPROM block (32-bit, most significant byte first).
constexpr int vx6EepromChecksumOffset = 456;
constexpr int vx6EepromSizeOffset = 460;
constexpr int vx6ApplicationPagesOffset = 468;
constexpr int vx6MarkerOffset = 480;
constexpr int vx6HardwareSerialOffset = 492;
constexpr int vx6MiddleOffset = 496;
constexpr int vx6NumberOffset = 500;

// Classic EEPROM map.
constexpr int startsAddress = 0xFDE;
// The eight bytes from here hold four 16-bit counts, which are added up into the operating time.
constexpr int operatingTimeAddress = 0xFE0;
constexpr int eepromSizeAddress = 0xFEA;
constexpr int applicationPagesAddress = 0xFEE;
// Hardware serial, middle part and number take four bytes each, at consecutive addresses.
constexpr int hardwareSerialAddress = 0xFF4;
constexpr int middleAddress = 0xFF8;
constexpr int numberAddress = 0xFFC;

// A restarted VX6 unit needs this long before its USB serial port is looked for,
// and again before it answers.
constexpr int vx6RestartPauseMs = 2000;

// The application checksum that marks a hardware-code-02 unit whose flash holds
// no application of its own, only the factory test firmware.
const QByteArray factoryApplicationChecksum = "482A";

// offset + 4 has to lie inside the block; the fixed offsets above rely on the block read being
// complete.
qint32 vx6Value(const QByteArray &eeprom, int offset)
{
    return qFromBigEndian<qint32>(reinterpret_cast<const uchar *>(eeprom.constData() + offset));
}

// Latin-1 maps each byte to one character, so slices of an answer keep their byte positions.
QString text(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes);
}

} // namespace

ReadUnit::ReadUnit(QObject *parent, SharedVar *sharedVar)
    : QObject(parent)
    , shared(sharedVar)
{
}

void ReadUnit::clearUnitData(UnitData &data)
{
    data = UnitData();
}

QString ReadUnit::formatSerialNumber(qint32 hardwareSerial, const QByteArray &middle, qint32 number)
{
    // The digits are given one leading 0 unless they already start with it, and dots go after the
    // second and fourth character: 10203 gives "010203", then "01.0203", then "01.02.03". The tail
    // is padded to seven digits, so 42 gives "0000042".
    QString head = QString::number(hardwareSerial);
    if (!head.startsWith(QLatin1Char('0')))
        head.prepend(QLatin1Char('0'));
    head.insert(2, QLatin1Char('.'));
    head.insert(5, QLatin1Char('.'));
    const QString tail = QString::number(number).rightJustified(7, QLatin1Char('0'));
    return head + QLatin1Char('-') + QString::fromUtf8(middle) + QLatin1Char('-') + tail;
}

void ReadUnit::setSerialNumber(qint32 hardwareSerial, const QByteArray &middle, qint32 number)
{
    UnitData &unit = shared->unitData;
    unit.hardwareSerial = hardwareSerial;
    unit.sequenceNumber = number;
    unit.serialNumber = formatSerialNumber(hardwareSerial, middle, number);
    serialParts = unit.serialNumber.split(QLatin1Char('-'));
    serialHead = serialParts.first();
    serialHeadParts = serialHead.split(QLatin1Char('.'));
    // The generation is the last character of the first dotted part: "01.02.03" gives "01" and
    // then "1".
    unit.generation = serialHeadParts.first().right(1);
}

bool ReadUnit::exchangeFailed() const
{
    // sendCommand clears both flags when it starts, so they describe only the most recent command.
    return shared->unitPort->timedOut || shared->unitPort->echoMismatch;
}

// Always returns true, so a failing step can write return fail(code) and keep the
// true-means-failed convention.
bool ReadUnit::fail(const char *code)
{
    shared->resultCode = QString::fromLatin1(code);
    return true;
}

bool ReadUnit::readUnit(const QString &operation)
{
    // Every read starts afresh, also inside the program and test operations: a field
    // that this unit's read does not set must not keep an earlier unit's value (a
    // stale coprocessor checksum, or the VX6 flag that turns a classic unit of
    // generation 1 into generation 7).
    clearUnitData(shared->unitData);
    shared->vx6Unit = false;
    shared->clearVx6Eeprom();

    // The serial exchanges that follow block, so the text is painted and pending events handled
    // before they start.
    shared->setProgressText(shared->messageKeyText(PageContract::Key::readingUnitData));
    if (shared->webView)
        shared->webView->repaint();
    SharedVar::processPendingEvents();

    UnitData &unit = shared->unitData;
    const QString code = shared->identityCode();
    const bool program = operation == QLatin1String("ProgramUnit");
    bool failed = false;

    // Any other identity code reads nothing and returns false with the record left empty.
    if (code == QLatin1String("04") || code == QLatin1String("01") || code == QLatin1String("03")
        || code == QLatin1String("02")) {
        failed = readClassicUnit(operation, shared->unitPortName);
    } else if (code == QLatin1String("07") || code == QLatin1String("06")) {
        shared->vx6Unit = true;
        failed = readVx6Unit(operation, shared->unitPortName);
        bool markerStep = !failed;
        // A unit answering from its bootloader needs no restart. One running its application is
        // restarted into the bootloader, which also happens for reads and tests.
        if (!failed && shared->unitIdentity.startsWith(QLatin1Char('B'))) {
            unit.bootloaderVersion = shared->unitIdentity;
        } else if (!failed && shared->unitIdentity.startsWith(QLatin1Char('A'))) {
            unit.applicationVersion = shared->unitIdentity;
            // The block read still holds the port: a second open must fail. If it
            // does not, the port is not the one the unit answered on.
            if (!shared->openUnitPort(shared->unitPortName)) {
                failed = fail("222");
                markerStep = false;
            } else {
                // Restart the unit into its bootloader: its USB serial port goes
                // away and comes back, and the unit has to be found again.
                shared->startUnitBootloaderVx6();
                shared->closeUnitPort();
                SharedVar::pause(vx6RestartPauseMs);
                if (shared->waitForPortsBack()) {
                    failed = fail("232");
                } else {
                    SharedVar::pause(vx6RestartPauseMs);
                    if (shared->findUnitAndConnector(2)) {
                        failed = fail("242");
                    } else {
                        // The restart leaves these flags set from exchanges with a port that went
                        // away. They are cleared so that the failure report, which reads them,
                        // does not show them.
                        shared->portError = false;
                        shared->unitPort->timedOut = false;
                        shared->unitPort->echoMismatch = false;
                        // Only programming opens the port again here; a read or test ends with the
                        // unit found but its port closed.
                        if (program && shared->openUnitPort(shared->unitPortName))
                            failed = fail("322");
                    }
                }
                markerStep = !failed && program;
            }
        }
        if (markerStep && program) {
            // The marker bytes tell the unit that its programming is under way.
            const char marker[] = {'\x00', '\x00', '\xFF', '\xFF'};
            // The marker goes into the cached block at offset 480, and the whole block is then
            // written back.
            shared->vx6Eeprom.replace(vx6MarkerOffset, 4, QByteArray(marker, 4));
            if (shared->writeVx6Eeprom())
                failed = fail("352");
        }
    }

    // vx6Unit is set during this call only on the VX6 path, so a classic unit keeps generation 1.
    if (shared->vx6Unit && unit.generation == QLatin1String("1"))
        unit.generation = QStringLiteral("7");

    if (failed) {
        // Failure codes start with 2: "2A1" becomes "3A1" when programming and "4A1" when testing,
        // and stays as it is for a read.
        if (program)
            shared->resultCode.replace(0, 1, QLatin1Char('3'));
        else if (operation == QLatin1String("TestUnit"))
            shared->resultCode.replace(0, 1, QLatin1Char('4'));
        // Several causes can be reported together; unitNotFound is reported only when none of the
        // flags is set.
        const bool timedOut = shared->unitPort->timedOut;
        const bool mismatch = shared->unitPort->echoMismatch;
        const bool portError = shared->portError;
        if (timedOut)
            shared->reportFailure(PageContract::Key::timeout);
        if (mismatch)
            shared->reportFailure(PageContract::Key::charTransmissionFailed);
        if (portError)
            shared->reportFailure(PageContract::Key::openSerialPortError);
        if (!timedOut && !mismatch && !portError)
            shared->reportFailure(PageContract::Key::unitNotFound);
        shared->releaseConnectorBoard(false, false);
    }

    if (!program) {
        shared->clearProgressText();
        SharedVar::processPendingEvents();
    }
    return failed;
}

bool ReadUnit::readCoprocessorChecksum()
{
    SerialPortSync &link = *shared->unitPort;
    const QByteArray answer = link.sendCommand(SerialPortSync::readCoprocessorCRC);
    // A wrong echo fails before the answer is looked at. An "Unknown" answer counts as no
    // coprocessor even if the wait timed out, which is why the timeout flag is cleared.
    if (link.echoMismatch)
        return fail("2fC1");
    if (answer.contains("Unknown")) {
        // No coprocessor fitted.
        link.timedOut = false;
        shared->unitData.coprocessorCrc.clear();
        return false;
    }
    if (link.timedOut)
        return fail("2fC1");
    // The checksum is the last eight characters of the answer.
    shared->unitData.coprocessorCrc = text(answer.right(8));
    return false;
}

QString ReadUnit::readEepromBytes(int firstAddress, int count)
{
    QString hex;
    // Each byte takes one readEEPROM command with the address as three hex digits (0xFF4 gives
    // "FF4"), and the byte is the last two characters of the answer. Four bytes give eight hex
    // digits. A failure discards the bytes read so far, and the empty result makes callers stop
    // their chain.
    for (int address = firstAddress; address < firstAddress + count; ++address) {
        const QByteArray answer = shared->unitPort->sendCommand(
            SerialPortSync::readEEPROM, SharedVar::hexString(address, 3).toLatin1());
        if (exchangeFailed())
            return QString();
        hex += text(answer.right(2));
    }
    return hex;
}

bool ReadUnit::writeAutostartMarker(const QString &first, const QString &second)
{
    SerialPortSync &link = *shared->unitPort;
    link.echoLog.clear();
    link.echoPosition = 0;
    // The echo log is reset and the frame count set so that writeEepromFrame checks the two frames
    // as one sequence.
    link.frameCount = 2;
    link.sendCommand(SerialPortSync::writeEEPROM, QByteArray("FF2") + first.toLatin1());
    if (exchangeFailed())
        return true;
    link.sendCommand(SerialPortSync::writeEEPROM, QByteArray("FF3") + second.toLatin1());
    return exchangeFailed();
}

bool ReadUnit::readClassicUnit(const QString &operation, const QString &portName)
{
    SerialPortSync &link = *shared->unitPort;
    UnitData &unit = shared->unitData;

    shared->portError = false;
    // openUnitPort returns true when the open failed.
    if (shared->openUnitPort(portName)) {
        shared->portError = true;
        return fail("221");
    }

    const QByteArray versionAnswer = link.sendCommand(SerialPortSync::version);
    if (versionAnswer.isEmpty() || exchangeFailed())
        return fail("2V1");
    const QString versionText = text(versionAnswer.mid(1, 12));
    // value(2) gives an empty code when the text has fewer than three dotted fields, and that code
    // counts as no coprocessor.
    const QString hardwareCode = versionText.split(QLatin1Char('.')).value(2);
    const bool hasCoprocessor = hardwareCode == QLatin1String("03")
                                || hardwareCode == QLatin1String("02");

    // 'B' means the bootloader answered and 'A' the application. Text starting with neither goes
    // straight to the bootloader reads below.
    if (versionText.startsWith(QLatin1Char('B'))) {
        shared->autostartMarker = false;
        unit.bootloaderVersion = versionText;
        const QByteArray checksums = link.sendCommand(SerialPortSync::readApplicationCRC);
        if (exchangeFailed())
            return fail("2A1");
        // The unit reports the checksum it computes and the one stored with the
        // application; they differ when the application is not valid.
        const bool applicationValid = checksums.mid(1, 4) == checksums.mid(5, 4);
        if (!applicationValid)
            unit.applicationVersion.clear();
        // The factory test image is named QMR.02.00 whatever the comparison above found, and it is
        // not started.
        if (hardwareCode == QLatin1String("02") && checksums.mid(1, 4) == factoryApplicationChecksum) {
            unit.applicationVersion = QStringLiteral("QMR.02.00");
        } else if (applicationValid) {
            const QByteArray started = link.sendCommand(SerialPortSync::startApplication);
            if (exchangeFailed())
                return fail("2r1");
            unit.applicationVersion = text(started.mid(1, 12));
            if (hasCoprocessor && readCoprocessorChecksum())
                return true;
            const QByteArray eepromChecksum = link.sendCommand(SerialPortSync::readEEPROMCRC);
            if (exchangeFailed())
                return fail("2R1");
            unit.eepromCrc = text(eepromChecksum.mid(1, 8));
            link.sendCommand(SerialPortSync::startBootloader);
            if (exchangeFailed())
                return fail("2b1");
        }
    } else if (versionText.startsWith(QLatin1Char('A'))) {
        unit.applicationVersion = versionText;
        bool markerReadFailed = false;
        const QByteArray first = link.sendCommand(SerialPortSync::readEEPROM, "FF2");
        QByteArray second;
        if (exchangeFailed())
            markerReadFailed = fail("2e1");
        else
            second = link.sendCommand(SerialPortSync::readEEPROM, "FF3");
        if (!markerReadFailed && exchangeFailed())
            markerReadFailed = fail("2e1");
        // The marker is set only when FF2 and FF3 read "B3" and "98".
        if (!markerReadFailed && first.right(2) + second.right(2) == "B398")
            shared->autostartMarker = true;

        // The EEPROM checksum is read even after a failed marker read. Its own failure replaces
        // the code with "2R1"; otherwise "2e1" is kept and returned below.
        const QByteArray eepromChecksum = link.sendCommand(SerialPortSync::readEEPROMCRC);
        if (exchangeFailed())
            return fail("2R1");
        unit.eepromCrc = text(eepromChecksum.mid(1, 8));
        if (markerReadFailed)
            return true;

        // While the marker is set the unit would start its application by itself
        // after every restart into the bootloader; it is cleared for the read.
        if (writeAutostartMarker(QStringLiteral("FF"), QStringLiteral("FF")))
            return fail("2e1");
        if (hasCoprocessor && readCoprocessorChecksum())
            return true;
        const QByteArray bootloader = link.sendCommand(SerialPortSync::startBootloader);
        if (exchangeFailed())
            return fail("2b1");
        // Starting the bootloader answers with the bootloader version in characters 1 to 12.
        unit.bootloaderVersion = text(bootloader.mid(1, 12));
    }

    // The bootloader runs now.
    const QByteArray bootloaderChecksum = link.sendCommand(SerialPortSync::readBootloaderCRC);
    if (exchangeFailed())
        return fail("2B1");
    unit.bootloaderCrc = text(bootloaderChecksum.mid(1, 8));
    const QByteArray applicationChecksum = link.sendCommand(SerialPortSync::readApplicationCRC);
    if (exchangeFailed())
        return fail("2A1");
    unit.applicationCrc = text(applicationChecksum.mid(1, 8));

    const QString hardwareSerial = readEepromBytes(hardwareSerialAddress, 4);
    // Each read runs only when the one before it gave text, so a failure in any of them gives one
    // "2E1".
    const QString middle = hardwareSerial.isEmpty() ? QString() : readEepromBytes(middleAddress, 4);
    const QString number = middle.isEmpty() ? QString() : readEepromBytes(numberAddress, 4);
    if (number.isEmpty())
        return fail("2E1");
    // The middle part is turned from hex back into bytes, e.g. "41424344" gives "ABCD".
    setSerialNumber(SharedVar::hexToDecimal(hardwareSerial).toInt(),
                    QByteArray::fromHex(middle.toLatin1()), SharedVar::hexToDecimal(number).toInt());

    const QString pages = readEepromBytes(applicationPagesAddress, 2);
    const QString size = pages.isEmpty() ? QString() : readEepromBytes(eepromSizeAddress, 2);
    const QString starts = size.isEmpty() ? QString() : readEepromBytes(startsAddress, 2);
    const QString time = starts.isEmpty() ? QString() : readEepromBytes(operatingTimeAddress, 8);
    if (time.isEmpty())
        return fail("2E1");
    unit.applicationPages = SharedVar::hexToDecimal(pages).toInt();
    unit.eepromSize = SharedVar::hexToDecimal(size).toInt();
    unit.starts = SharedVar::hexToDecimal(starts).toInt();
    unit.operatingTime = 0;
    // Each 16-bit word is added: "0001000200030004" gives 1 + 2 + 3 + 4 = 10.
    for (int word = 0; word < 4; ++word)
        unit.operatingTime += SharedVar::hexToDecimal(time.mid(4 * word, 4)).toInt();

    const bool putMarkerBack = operation == QLatin1String("ReadUnit")
                               || operation == QLatin1String("TestUnit");
    // Programming leaves the marker cleared. For a read or test, the application is started again
    // before the marker is written back, because it was read and cleared while the application
    // ran.
    if (putMarkerBack && shared->autostartMarker) {
        link.sendCommand(SerialPortSync::startApplication);
        if (exchangeFailed())
            return fail("2r1");
        if (writeAutostartMarker(QStringLiteral("B3"), QStringLiteral("98")))
            return fail("2e1");
    }
    // The unit's port stays open; the caller closes it.
    return false;
}

// The operation is not used by the VX6 read.
bool ReadUnit::readVx6Unit(const QString &, const QString &portName)
{
    UnitData &unit = shared->unitData;
    shared->portError = false;
    if (shared->openUnitPort(portName)) {
        shared->portError = true;
        return fail("222");
    }

    // exchangeFailed looks at the flags of the block read's last exchange.
    shared->readVx6Eeprom();
    if (exchangeFailed())
        return fail("2E2");
    const QByteArray &eeprom = shared->vx6Eeprom;

    // The middle part is taken from the block as raw bytes, not as hex text.
    setSerialNumber(vx6Value(eeprom, vx6HardwareSerialOffset), eeprom.mid(vx6MiddleOffset, 4),
                    vx6Value(eeprom, vx6NumberOffset));

    const QByteArray applicationChecksum
        = shared->unitPort->sendCommand(SerialPortSync::readApplicationCRC);
    if (exchangeFailed())
        return fail("2A2");
    unit.applicationCrc = text(applicationChecksum.mid(1, 8));
    unit.applicationPages = vx6Value(eeprom, vx6ApplicationPagesOffset);

    const QByteArray bootloaderChecksum
        = shared->unitPort->sendCommand(SerialPortSync::readBootloaderCRC);
    if (exchangeFailed())
        return fail("2B2");
    unit.bootloaderCrc = text(bootloaderChecksum.mid(1, 8));

    unit.eepromCrc = SharedVar::hexString(quint32(vx6Value(eeprom, vx6EepromChecksumOffset)), 4);
    unit.eepromSize = vx6Value(eeprom, vx6EepromSizeOffset);
    // No start count or operating time is read from a VX6 unit here; both are set to 0.
    unit.starts = 0;
    unit.operatingTime = 0;
    return false;
}
