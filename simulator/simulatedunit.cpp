/*
 * Implements what both unit families share: power switching, the run state and its answers, and
 * the Intel HEX streams. setPower does several things on every real change: it starts a new run,
 * drops queued output and any hang, and forgets the stream, the coding and the parser's
 * half-received frame. It also brings back an absent port and only then calls powerSwitched.
 * During a stream, takeStreamByte is fed each byte. It echoes the byte and hands records to the
 * receiver, then applyRecord interprets each finished, well-checksummed record and writeRecordData
 * puts its data into the memory chosen by startStream.
 */
#include "simulatedunit.h"

#include <QJsonArray>

// A unit on a board starts unpowered and gets its power through setPower. Other units are powered
// at once and run the program powerOnState picks. dataEeprom stays empty for classic units, so
// EEPROM stream writes reach nothing there.
SimulatedUnit::SimulatedUnit(const QString& portName, DeviceHost* deviceHost,
    const UnitContents& contents, bool attachedToBoard)
    : SimulatedDevice(portName, deviceHost)
    , config(contents)
    , memory(contents.eepromImage())
    , dataEeprom(
          contents.family == UnitContents::Family::Vx6 ? contents.vx6EepromData() : QByteArray())
    , runState(DeviceBench::UnitState::Unpowered)
    , powered(!attachedToBoard)
{
    if (powered)
        runState = powerOnState();
    flashProgrammed = config.flash.hasWritten();
    coprocessor0Programmed = config.ispCoprocessors[0].memory.hasWritten();
}

// The base class drops bytes while this is false, so an unpowered or restarting unit loses what is
// sent to it.
bool SimulatedUnit::listening() const
{
    return powered && runState != DeviceBench::UnitState::Restarting;
}

// Either flag sends the unit to its bootloader. For example, an invalid application with
// startsInBootloader false still gives Bootloader.
DeviceBench::UnitState SimulatedUnit::powerOnState() const
{
    return config.startsInBootloader || !config.applicationValid
        ? DeviceBench::UnitState::Bootloader
        : DeviceBench::UnitState::Application;
}

void SimulatedUnit::setPower(bool on)
{
    // Repeating the current power state changes nothing, and in particular does not start a new
    // run.
    if (on == powered)
        return;
    powered = on;
    // The run number goes up first, so actions scheduled in the old run find their run stale and
    // do nothing.
    newRun();
    silence();
    recover();
    resetSession();
    resetParser();
    // A frame cut off by the power change is recorded as incomplete.
    if (inFrame())
        endFrame(false);
    if (portAway) {
        // Power removed or restored while the port was away: it is there again.
        portAway = false;
        host->setPortPresent(this, true);
    }
    // The run state is set before powerSwitched, which expects to see the new state.
    runState = on ? powerOnState() : DeviceBench::UnitState::Unpowered;
    powerSwitched();
}

UnitIoState SimulatedUnit::ioState() const
{
    UnitIoState state;
    state.powered = powered;
    state.running = runState == DeviceBench::UnitState::Application;
    return state;
}

void SimulatedUnit::setEeprom(const QByteArray& bytes)
{
    // Only the overlap is copied and the size never changes. Ten bytes replace the first ten of a
    // 4096-byte image, and anything past 4096 is ignored.
    memory.replace(0, qMin(bytes.size(), memory.size()), bytes.left(memory.size()));
}

QByteArray SimulatedUnit::runningVersion() const
{
    return runState == DeviceBench::UnitState::Bootloader ? config.bootloaderVersion
                                                          : config.applicationVersion;
}

QByteArray SimulatedUnit::identification() const
{
    return "v" + runningVersion() + "\r\n";
}

// Example of an inconsistent answer for 'A' and "5A3C": 0x5A3C inverted to 0xA5C3, then xored with
// 0x0101, gives "A4C2", so the answer is "A5A3CA4C2". A checksum that is not hexadecimal gets
// "DEAD". The equality guard keeps the two copies different.
QByteArray SimulatedUnit::checksumAnswer(char letter, const QByteArray& checksum, bool consistent)
{
    QByteArray second = checksum;
    if (!consistent) {
        // Another four digits: the application's stored checksum does not match
        // the one the bootloader computes over the flash.
        bool ok = false;
        const uint value = checksum.toUInt(&ok, 16);
        second = QByteArray::number(ok ? (~value & 0xFFFF) ^ 0x0101 : 0xDEAD, 16)
                     .toUpper()
                     .rightJustified(4, '0');
        if (second == checksum)
            second = "0000";
    }
    return QByteArray(1, letter) + checksum + second;
}

// Subclasses may extend this, since it is virtual.
void SimulatedUnit::resetSession()
{
    endStream();
    abortStreamFrame();
    coding = false;
}

void SimulatedUnit::startStream(Target target, const QByteArray& key)
{
    beginStream(key);
    streamTarget = target;
    // Each stream erases the flash once, at its first record, and starts with extended base 0.
    streamErased = false;
    extendedBase = 0;
}

void SimulatedUnit::abortStreamFrame()
{
    receiver.abort();
    codingDigitPending = false;
}

void SimulatedUnit::setCoding(char digit)
{
    // Any digit other than '1' turns descrambling off. Each "N1" reseeds the keystream, so it
    // restarts from its beginning.
    coding = digit == '1';
    if (coding)
        keystream.seed(ownSequenceNumber());
}

bool SimulatedUnit::takeStreamByte(char byte)
{
    // A non-hex byte inside a record aborts it unwritten. The same byte then falls through and is
    // taken afresh, as a ':' starting the next record would be.
    if (receiver.inRecord()) {
        if (RecordReceiver::isHexDigit(byte)) {
            streamEcho(byte);
            if (receiver.take(byte, coding ? &keystream : nullptr)
                == RecordReceiver::Step::Complete) {
                applyRecord();
                endFrame();
            }
            return true;
        }
        // A record cut short is not written.
        receiver.abort();
        breakOffFrame();
    }
    // After 'N' only one digit is awaited. Any other byte breaks off the "N" frame and is handled
    // below.
    if (codingDigitPending) {
        codingDigitPending = false;
        if (byte >= '0' && byte <= '9') {
            streamEcho(byte);
            setCoding(byte);
            endFrame();
            return true;
        }
        breakOffFrame();
    }
    switch (byte) {
    case ':':
        beginFrame();
        streamEcho(byte);
        receiver.start();
        // The flash is erased only at the first ':' of a flash stream, so every later record adds
        // to the image. flashProgrammed makes the checksum come from the flash from now on.
        if (streamTarget == Target::Flash && !streamErased) {
            // New application: the flash is erased, and the application is not
            // valid until the image's end-of-file record has come.
            config.flash.erase();
            flashProgrammed = true;
            config.applicationValid = false;
            streamErased = true;
        }
        return true;
    case 'N':
        beginFrame();
        streamEcho(byte);
        codingDigitPending = true;
        return true;
    default:
        break;
    }
    // The byte is not echoed here, because the caller takes it as a command.
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || byte == '!') {
        // A command: the stream is over.
        endStream();
        return false;
    }
    // Anything else between records (blanks, stray characters) is echoed and
    // otherwise ignored.
    streamEcho(byte);
    // Loose bytes are appended to the last record so they do not make frames of their own.
    recordLoose(byte, true);
    return true;
}

void SimulatedUnit::applyRecord()
{
    // A record with a bad checksum was echoed and its frame ended, but it changes nothing.
    if (!receiver.checksumGood())
        return;
    switch (receiver.type()) {
    case 0x00:
        writeRecordData(extendedBase + receiver.address(), receiver.data());
        break;
    case 0x01:
        if (streamTarget == Target::Flash)
            config.applicationValid = true;
        break;
    case 0x02:
        // Extended segment address: 0x1000 gives base 0x10000. Type 04 (extended linear) with
        // 0x0001 gives the same base.
        extendedBase = quint32(receiver.value()) << 4;
        break;
    case 0x04:
        extendedBase = quint32(receiver.value()) << 16;
        break;
    default:
        break;
    }
}

void SimulatedUnit::writeRecordData(quint32 address, const QByteArray& data)
{
    switch (streamTarget) {
    case Target::Flash:
        config.flash.write(address, data);
        break;
    case Target::Eeprom:
        // The EEPROM proper takes what falls inside it.
        for (int i = 0; i < data.size(); ++i) {
            // The sum is taken in 64 bits so that address plus offset cannot wrap. Bytes from
            // 0x2800 on fall outside a 0x2800-byte EEPROM and are dropped, as are all bytes when
            // dataEeprom is empty.
            const quint64 at = quint64(address) + quint64(i);
            if (at < quint64(dataEeprom.size()))
                dataEeprom[int(at)] = data.at(i);
        }
        break;
    case Target::Coprocessor0:
        config.ispCoprocessors[0].memory.write(address, data);
        break;
    case Target::Coprocessor1:
        config.ispCoprocessors[1].memory.write(address, data);
        break;
    case Target::Vx6Coprocessor:
        config.vx6Coprocessor.write(address, data);
        break;
    }
}

QByteArray SimulatedUnit::hex4(quint16 value)
{
    // 0xA3 gives "00A3".
    return QByteArray::number(value, 16).toUpper().rightJustified(4, '0');
}

QJsonObject SimulatedUnit::summary() const
{
    QJsonObject object = SimulatedDevice::summary();
    object.insert("family", config.family == UnitContents::Family::Vx6 ? "VX6" : "classic");
    object.insert("identityCode", QString::fromLatin1(config.identityCode()));
    object.insert("state", DeviceBench::stateName(runState));
    object.insert("restarts", restartCounter);
    // I/O is reported only for units with fitted inputs and outputs.
    if (config.io.fitted) {
        const UnitIoState io = ioState();
        QJsonArray levels;
        for (int level : io.analogLevels)
            levels.append(level);
        object.insert("io",
            QJsonObject { { "calculating", io.calculating },
                { "digitalOutputs", QString::fromLatin1(hex4(io.digitalOutputs)) },
                { "analogLevels", levels }, { "loadMask", int(io.loadMask) },
                { "activeMask", int(io.activeMask) } });
    }
    // The EEPROM in lines of 32 bytes, each "address: hex".
    QJsonArray lines;
    constexpr int lineBytes = 32;
    // Each line holds 32 bytes as 64 upper-case hex digits after a three-digit address. For
    // example, the second line starts "020: ".
    for (int i = 0; i < memory.size(); i += lineBytes) {
        lines.append(QStringLiteral("%1: %2")
                         .arg(QString::number(i, 16).toUpper().rightJustified(3, QLatin1Char('0')))
                         .arg(QString::fromLatin1(memory.mid(i, lineBytes).toHex().toUpper())));
    }
    object.insert("eeprom", lines);
    // What the last stream wrote into the flash.
    object.insert("applicationValid", config.applicationValid);
    // This gives the written range, for example "0-17FF". It is left out until something wrote the
    // flash.
    if (config.flash.hasWritten()) {
        auto hex = [](quint32 address) { return QString::number(address, 16).toUpper(); };
        object.insert("flashWritten",
            QStringLiteral("%1-%2").arg(
                hex(config.flash.lowestWritten()), hex(config.flash.highestWritten())));
    }
    return object;
}

QByteArray hexByte(quint8 value)
{
    // 0x0A gives "0A".
    return QByteArray::number(value, 16).toUpper().rightJustified(2, '0');
}

bool parseHexByte(const QByteArray& digits, quint8* value)
{
    bool ok = false;
    const uint v = digits.toUInt(&ok, 16);
    // Both a parse failure and a length other than two are rejected, so "7" and "G1" fail. The
    // output is written only on success.
    if (!ok || digits.size() != 2)
        return false;
    *value = quint8(v);
    return true;
}
