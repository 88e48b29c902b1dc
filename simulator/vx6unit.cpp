#include "vx6unit.h"

namespace {

// Frame lengths: "E" + 8 address digits; "E+"; "e" + 8 address digits + 2 value
// digits; "e+" + 2 value digits.
constexpr int readFrameLength = 9;
constexpr int readNextLength = 2;
constexpr int writeFrameLength = 11;
constexpr int writeNextLength = 4;
constexpr int blockSize = 512;
// "N" and a digit; "p" and the letter of a programmer command.
constexpr int shortFrameLength = 2;

// Block offsets of the running number and of the descriptor's autostart marker,
// and the marker's value that lets the application start.
constexpr int sequenceOffset = 500;
constexpr int markerOffset = 480;
constexpr quint32 markerValid = 0x000098B3;
// The EEPROM checksum in the EEPROM proper (high byte first).
constexpr int dataChecksumAddress = 0x27FA;

const QByteArray unreadableValue = "FF";

} // namespace

Vx6Unit::Vx6Unit(const QString& portName, DeviceHost* deviceHost, const UnitContents& contents,
    bool attachedToBoard)
    : SimulatedUnit(portName, deviceHost, contents, attachedToBoard)
{
}

void Vx6Unit::resetParser()
{
    frameLength = 0;
    abortStreamFrame();
}

void Vx6Unit::resetSession()
{
    SimulatedUnit::resetSession();
    streamsTaken = 0;
    awireSession = false;
    awireProgramming = false;
}

quint32 Vx6Unit::ownSequenceNumber() const
{
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | quint8(memory.at(sequenceOffset + i));
    return value;
}

bool Vx6Unit::descriptorMarkerValid() const
{
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | quint8(memory.at(markerOffset + i));
    return value == markerValid;
}

void Vx6Unit::takeByte(char byte)
{
    if (inStream()) {
        if (takeStreamByte(byte))
            return;
    } else if (frameLength == 0 && byte == ':' && awireProgramming
        && runState == DeviceBench::UnitState::Application) {
        // The records of the coprocessor image, after "pf".
        startStream(Target::Vx6Coprocessor, "records");
        takeStreamByte(byte);
        return;
    }
    if (frameLength == 0) {
        startFrame(byte);
        return;
    }
    if (frameLength < 0) {
        // The second byte tells the first frame of a sequence from a further one.
        const bool further = byte == '+';
        const bool read = frame().startsWith('E');
        frameLength = read ? (further ? readNextLength : readFrameLength)
                           : (further ? writeNextLength : writeFrameLength);
        identify(frame().left(1) + (further ? "+" : ""));
    }
    if (frame().size() >= frameLength)
        continueFrame();
}

void Vx6Unit::startFrame(char letter)
{
    beginFrame();
    switch (letter) {
    case 'v':
        identify("v");
        send(identification());
        break;
    case 'b':
        identify("b");
        restartInto(DeviceBench::UnitState::Bootloader);
        break;
    case 'r':
        identify("r");
        // The bootloader starts the application only when it is whole and the
        // image descriptor marks it valid.
        restartInto(config.applicationValid && descriptorMarkerValid()
                ? DeviceBench::UnitState::Application
                : DeviceBench::UnitState::Bootloader);
        break;
    case 'A':
        identify("A");
        send(checksumAnswer('A',
            flashProgrammed ? hex4(config.flash.wordSum()) : config.applicationChecksum,
            config.applicationValid));
        break;
    case 'B':
        identify("B");
        send(checksumAnswer('B', config.bootloaderChecksum));
        break;
    case 'R':
        identify("R");
        send(checksumAnswer('R',
            hex4(quint16(quint8(dataEeprom.at(dataChecksumAddress)) << 8
                | quint8(dataEeprom.at(dataChecksumAddress + 1))))));
        break;
    case '!':
        identify("!");
        for (auto it = staged.cbegin(); it != staged.cend(); ++it)
            memory[int(it.key() - blockAddress)] = char(it.value());
        staged.clear();
        // A new descriptor: the next streams are a new application and EEPROM.
        streamsTaken = 0;
        send("!");
        break;
    case 'E':
    case 'e':
        frameLength = -1;
        return;
    case 'N':
        frameLength = shortFrameLength;
        return;
    case 'p':
        if (runState == DeviceBench::UnitState::Bootloader) {
            // A stream: the first after the start writes the application flash,
            // the second the EEPROM proper.
            ++streamsTaken;
            startStream(streamsTaken % 2 == 1 ? Target::Flash : Target::Eeprom, "stream");
            streamEcho(letter);
            break;
        }
        frameLength = shortFrameLength;
        return;
    default:
        break; // not a command of the unit: recorded, not answered
    }
    endFrame();
}

void Vx6Unit::continueFrame()
{
    const QByteArray bytes = frame();
    bool ok = false;
    if (bytes.startsWith('N')) {
        identify("N");
        send(bytes);
        setCoding(bytes.at(1));
    } else if (bytes.startsWith('p')) {
        identify(bytes);
        programmerCommand(bytes);
    } else if (bytes.startsWith("E+")) {
        if (readAddress >= 0)
            ++readAddress;
        send(bytes + valueAt(readAddress));
    } else if (bytes.startsWith('E')) {
        const qint64 address = bytes.mid(1, 8).toLongLong(&ok, 16);
        readAddress = ok ? address : -1;
        send(bytes + valueAt(readAddress));
    } else {
        const bool further = bytes.startsWith("e+");
        if (further) {
            if (writeAddress >= 0)
                ++writeAddress;
        } else {
            // A new write sequence: what an unfinished one staged is dropped.
            staged.clear();
            const qint64 address = bytes.mid(1, 8).toLongLong(&ok, 16);
            writeAddress = ok ? address : -1;
        }
        quint8 value = 0;
        if (writeAddress >= blockAddress && writeAddress < blockAddress + blockSize
            && parseHexByte(bytes.right(2), &value))
            staged.insert(writeAddress, value);
        send(bytes);
    }
    endFrame();
    resetParser();
}

void Vx6Unit::programmerCommand(const QByteArray& bytes)
{
    // The AWIRE programmer is part of the application; the bootloader does not
    // know these commands.
    if (runState != DeviceBench::UnitState::Application)
        return;
    const char command = bytes.at(1);
    const QByteArray done = awireSession ? "!" : "-";
    switch (command) {
    case 'a':
        awireSession = true;
        awireProgramming = false;
        send(bytes + "!");
        break;
    case 'e':
        if (awireSession)
            config.vx6Coprocessor.erase();
        send(bytes + done);
        break;
    case 'f':
        // Records follow.
        if (awireSession) {
            awireProgramming = true;
            config.vx6Coprocessor.startProgramming();
        }
        send(bytes);
        break;
    case 'u':
    case 'l':
        send(bytes + done);
        break;
    case 'A':
        send(bytes + done);
        if (awireSession)
            checksumBusyReads = config.vx6CoprocessorBusyReads;
        awireSession = false;
        awireProgramming = false;
        break;
    case 'C':
        if (checksumBusyReads > 0) {
            // Still computing: no checksum yet.
            --checksumBusyReads;
            send(bytes + QByteArray(8, '?') + "-");
        } else {
            const QByteArray sum = hex4(config.vx6Coprocessor.wordSum());
            send(bytes + sum + sum + "!");
        }
        break;
    default:
        break; // not a command of the programmer: recorded, not answered
    }
}

QByteArray Vx6Unit::valueAt(qint64 address) const
{
    if (address < blockAddress || address >= blockAddress + memory.size())
        return unreadableValue;
    return hexByte(quint8(memory.at(int(address - blockAddress))));
}

void Vx6Unit::restartInto(DeviceBench::UnitState target)
{
    // The unit resets without a word; its USB serial port drops off the bus and
    // enumerates again once the new program runs.
    newRun();
    runState = DeviceBench::UnitState::Restarting;
    resetSession();
    staged.clear();
    readAddress = writeAddress = -1;
    const int current = run();
    const bool staysAway = faultHits(Fault::StayAway);
    const int pause = qMax(config.restartPauseMs, 1);
    const int vanish = qBound(0, config.vanishDelayMs, pause - 1);
    host->schedule(now + std::chrono::milliseconds(vanish), [this, current] {
        if (current != run())
            return;
        portAway = true;
        ++restartCounter;
        host->setPortPresent(this, false);
    });
    if (staysAway)
        return; // the port never comes back (until the power goes off)
    host->schedule(now + std::chrono::milliseconds(pause), [this, current, target] {
        if (current != run())
            return;
        runState = target;
        if (portAway) {
            portAway = false;
            host->setPortPresent(this, true);
        }
    });
}
