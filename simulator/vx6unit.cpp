#include "vx6unit.h"

namespace {

// Frame lengths: "E" + 8 address digits; "E+"; "e" + 8 address digits + 2 value
// digits; "e+" + 2 value digits.
constexpr int readFrameLength = 9;
constexpr int readNextLength = 2;
constexpr int writeFrameLength = 11;
constexpr int writeNextLength = 4;
constexpr int blockSize = 512;

const QByteArray unreadableValue = "FF";

} // namespace

Vx6Unit::Vx6Unit(
    const QString& portName, DeviceHost* deviceHost, const UnitContents& contents, bool attachedToBoard)
    : SimulatedUnit(portName, deviceHost, contents, attachedToBoard)
{
}

void Vx6Unit::resetParser()
{
    frameLength = 0;
}

void Vx6Unit::takeByte(char byte)
{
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
        restartInto(config.applicationValid ? DeviceBench::UnitState::Application
                                            : DeviceBench::UnitState::Bootloader);
        break;
    case 'A':
        identify("A");
        send(checksumAnswer('A', config.applicationChecksum, config.applicationValid));
        break;
    case 'B':
        identify("B");
        send(checksumAnswer('B', config.bootloaderChecksum));
        break;
    case 'R':
        identify("R");
        send(checksumAnswer('R', config.eepromChecksum));
        break;
    case '!':
        identify("!");
        for (auto it = staged.cbegin(); it != staged.cend(); ++it)
            memory[int(it.key() - blockAddress)] = char(it.value());
        staged.clear();
        send("!");
        break;
    case 'E':
    case 'e':
        frameLength = -1;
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
    if (bytes.startsWith("E+")) {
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
    staged.clear();
    readAddress = writeAddress = -1;
    const int current = run();
    const int pause = qMax(config.restartPauseMs, 1);
    const int vanish = qBound(0, config.vanishDelayMs, pause - 1);
    host->schedule(now + std::chrono::milliseconds(vanish), [this, current] {
        if (current != run())
            return;
        portAway = true;
        ++restartCounter;
        host->setPortPresent(this, false);
    });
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
