#include "classicunit.h"

namespace {

// Frame lengths of the echoed commands: "E" and three address digits; "e", three
// address digits and two value digits; "f" and the letter of the coprocessor command.
constexpr int readFrameLength = 4;
constexpr int writeFrameLength = 6;
constexpr int coprocessorFrameLength = 2;

// EEPROM addresses of the autostart marker and its two bytes.
constexpr int markerAddress = 0xFF2;
constexpr quint8 markerFirst = 0xB3;
constexpr quint8 markerSecond = 0x98;

// A value that cannot be read is reported as an erased cell.
const QByteArray unreadableValue = "FF";

int parseAddress(const QByteArray& digits, int size)
{
    bool ok = false;
    const int address = digits.toInt(&ok, 16);
    return ok && address >= 0 && address < size ? address : -1;
}

} // namespace

ClassicUnit::ClassicUnit(
    const QString& portName, DeviceHost* deviceHost, const UnitContents& contents, bool attachedToBoard)
    : SimulatedUnit(portName, deviceHost, contents, attachedToBoard)
{
}

void ClassicUnit::resetParser()
{
    frameLength = 0;
}

void ClassicUnit::takeByte(char byte)
{
    if (frameLength == 0)
        startFrame(byte);
    else
        continueFrame(byte);
}

void ClassicUnit::echo(char byte)
{
    // A busy unit's echo of the last bytes of an EEPROM write lags behind.
    const bool write = frame().startsWith('e');
    const int position = frame().size() - 1;
    const bool hold = write && position >= writeFrameLength - config.writeEchoLagBytes;
    send(QByteArray(1, byte), 0, hold);
}

void ClassicUnit::startFrame(char letter)
{
    beginFrame();
    switch (letter) {
    case 'v':
        identify("v");
        send(identification());
        break;
    case 'r':
        identify("r");
        if (config.applicationValid) {
            runState = DeviceBench::UnitState::Application;
            send("r" + config.applicationVersion + "\r\n");
        } else {
            // Nothing to start: the bootloader stays and says so.
            send("r" + config.bootloaderVersion + "\r\n");
        }
        break;
    case 'b':
        identify("b");
        startBootloader();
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
    case 'E':
        identify("E");
        frameLength = readFrameLength;
        echo(letter);
        return;
    case 'e':
        identify("e");
        frameLength = writeFrameLength;
        echo(letter);
        return;
    case 'f':
        frameLength = coprocessorFrameLength;
        echo(letter);
        return;
    default:
        break; // not a command of the unit: recorded, not answered
    }
    endFrame();
}

void ClassicUnit::continueFrame(char byte)
{
    const QByteArray bytes = frame();
    if (bytes.startsWith('f')) {
        identify(bytes);
        echo(byte);
        if (bytes == "fC") {
            switch (config.coprocessor) {
            case UnitContents::Coprocessor::Present:
                send(config.coprocessorChecksum);
                break;
            case UnitContents::Coprocessor::Unknown:
                send("Unknown\r\n");
                break;
            case UnitContents::Coprocessor::EchoOnly:
                break;
            }
        }
        // The other coprocessor commands (in-system programming) are only echoed.
    } else {
        echo(byte);
        if (bytes.size() < frameLength)
            return;
        if (bytes.startsWith('E')) {
            const int address = parseAddress(bytes.mid(1, 3), memory.size());
            send(address < 0 ? unreadableValue : hexByte(quint8(memory.at(address))));
        } else {
            const int address = parseAddress(bytes.mid(1, 3), memory.size());
            quint8 value = 0;
            if (address >= 0 && parseHexByte(bytes.mid(4, 2), &value))
                memory[address] = char(value);
        }
    }
    endFrame();
    resetParser();
}

bool ClassicUnit::autostartMarkerSet() const
{
    return quint8(memory.at(markerAddress)) == markerFirst
        && quint8(memory.at(markerAddress + 1)) == markerSecond;
}

void ClassicUnit::startBootloader()
{
    // The unit resets into its bootloader, which reports itself with LF CR.
    runState = DeviceBench::UnitState::Bootloader;
    send("b" + config.bootloaderVersion + "\n\r");
    if (!autostartMarkerSet() || !config.applicationValid)
        return;
    // The marker tells the bootloader to start the application by itself after a
    // short pause; the application reports itself as after "r".
    send("r" + config.applicationVersion + "\r\n", config.autostartDelayMs);
    const int current = run();
    host->schedule(now + std::chrono::milliseconds(config.autostartDelayMs), [this, current] {
        if (current == run() && runState == DeviceBench::UnitState::Bootloader)
            runState = DeviceBench::UnitState::Application;
    });
}
