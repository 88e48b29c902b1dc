#include "classicunit.h"

namespace {

// Frame lengths of the echoed commands: "E" and three address digits; "e", three
// address digits and two value digits; "f" and the letter of the coprocessor command.
constexpr int readFrameLength = 4;
constexpr int writeFrameLength = 6;
constexpr int coprocessorFrameLength = 2;
// "fi" and the index of the coprocessor; "pc10"/"pc20"; "N" and a digit.
constexpr int initializeFrameLength = 3;
constexpr int resultFrameLength = 4;
constexpr int codingFrameLength = 2;

// EEPROM addresses of the EEPROM checksum (low byte first) and the running number.
constexpr int eepromChecksumAddress = 0xFE8;
constexpr int sequenceAddress = 0xFFC;

// Checksums over flash and coprocessor memory are taken in pages of this size.
constexpr int flashPageSize = 256;
constexpr int coprocessor0PageSize = 64;

// EEPROM addresses of the autostart marker and its two bytes.
constexpr int markerAddress = 0xFF2;
constexpr quint8 markerFirst = 0xB3;
constexpr quint8 markerSecond = 0x98;

// A value that cannot be read is reported as an erased cell.
const QByteArray unreadableValue = "FF";

// The product code's cell.
constexpr int productCodeAddress = 0xFC2;

// The I/O commands: "L" and "w" with four hex digits (the output register; the
// analog output's channel and level), "O" with three address and three count
// digits.
constexpr int outputFrameLength = 5;
constexpr int readBackFrameLength = 7;
// setAOut's channel for every analog output at once.
constexpr int allAnalogOutputs = 0xFF;

// The calculation cycle's answers.
const QByteArray calculationStarted = "Rechenmaschine gestartet!";
const QByteArray calculationStopped = "Rechenmaschine angehalten!";

// The input snapshot: the letter, the entry count (16 bits, low byte first), then
// four bytes per entry: value, kind ('A' analog, 'D' digital), channel, status (0).
constexpr int snapshotAnalogEntries = 10;
constexpr int snapshotDigitalEntries = 8;
constexpr int wiredDigitalFirst = 4;
constexpr char analogKind = 'A';
constexpr char digitalKind = 'D';
// Readings 8 and 9 measure the supply and the 5 V rail through dividers of 23:1
// and 5.7:1 against the 1.1 V internal reference.
constexpr double internalReference = 1.1;
constexpr double supplyDivider = 23.0;
constexpr double railDivider = 5.7;

int parseAddress(const QByteArray& digits, int size)
{
    bool ok = false;
    const int address = digits.toInt(&ok, 16);
    return ok && address >= 0 && address < size ? address : -1;
}

} // namespace

ClassicUnit::ClassicUnit(const QString& portName, DeviceHost* deviceHost,
    const UnitContents& contents, bool attachedToBoard)
    : SimulatedUnit(portName, deviceHost, contents, attachedToBoard)
{
    if (application())
        applicationStarted();
}

void ClassicUnit::powerSwitched()
{
    calculating = false;
    if (application())
        applicationStarted();
}

void ClassicUnit::applicationStarted()
{
    loadMask = quint8(memory.at(UnitIo::loadMaskOffset)) & 0x0F;
    activeMask = quint8(memory.at(UnitIo::activeMaskOffset)) & 0x0F;
    outputRegister = 0;
    analogLevels.fill(0);
    calculating = true;
    heldEntries.clear();
}

UnitIoState ClassicUnit::ioState() const
{
    UnitIoState state = SimulatedUnit::ioState();
    state.calculating = state.running && calculating;
    state.digitalOutputs = outputRegister;
    state.analogLevels = analogLevels;
    state.loadMask = loadMask;
    state.activeMask = activeMask;
    return state;
}

void ClassicUnit::resetParser()
{
    frameLength = 0;
    streamOnlyP = false;
    abortStreamFrame();
}

void ClassicUnit::resetSession()
{
    SimulatedUnit::resetSession();
    streamOnlyP = false;
    linesEnabled = false;
    ispTarget = -1;
    ispProgramming = false;
}

quint32 ClassicUnit::ownSequenceNumber() const
{
    quint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | quint8(memory.at(sequenceAddress + i));
    return value;
}

void ClassicUnit::takeByte(char byte)
{
    if (inStream()) {
        if (streamOnlyP) {
            streamOnlyP = false;
            if (byte == 'c') {
                // "pc10" or "pc20", not a stream.
                cancelStream();
                continueLastFrame();
                identify("pc");
                frameLength = resultFrameLength;
                echo(byte);
                return;
            }
        }
        if (takeStreamByte(byte))
            return;
    } else if (byte == ':' && ispProgramming && runState == DeviceBench::UnitState::Application) {
        // The records of the coprocessor image, after "fh".
        startStream(ispTarget == 0 ? Target::Coprocessor0 : Target::Coprocessor1, "records");
        takeStreamByte(byte);
        return;
    }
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
        resetSession();
        if (config.applicationValid) {
            runState = DeviceBench::UnitState::Application;
            applicationStarted();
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
        send(checksumAnswer('A', applicationChecksumText(), config.applicationValid));
        break;
    case 'B':
        identify("B");
        send(checksumAnswer('B', config.bootloaderChecksum));
        break;
    case 'R':
        identify("R");
        send(checksumAnswer('R',
            hex4(quint16(quint8(memory.at(eepromChecksumAddress))
                | quint8(memory.at(eepromChecksumAddress + 1)) << 8))));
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
    case 'N':
        identify("N");
        frameLength = codingFrameLength;
        echo(letter);
        return;
    case 'p':
        if (runState == DeviceBench::UnitState::Bootloader) {
            // The flash stream starts (unless a "c" follows).
            startStream(Target::Flash, "stream");
            streamEcho(letter);
            streamOnlyP = true;
            break;
        }
        identify("pc");
        frameLength = resultFrameLength;
        echo(letter);
        return;
    default:
        if (application() && ioCommand(letter))
            return;
        break; // not a command of the unit: recorded, not answered
    }
    endFrame();
}

bool ClassicUnit::ioCommand(char letter)
{
    switch (letter) {
    case 'c':
        identify("c");
        calculating = true;
        heldEntries.clear();
        send("c" + calculationStarted);
        break;
    case 'd':
        identify("d");
        if (calculating)
            heldEntries = sampleInputs();
        calculating = false;
        send("d" + calculationStopped);
        break;
    case 'm':
        identify("m");
        send(snapshotAnswer());
        break;
    case 'l':
        identify("l");
        send("l" + hex4(digitalInputWord()));
        break;
    case 'a':
        identify("a");
        send("a" + analogReadings());
        break;
    case 'L':
    case 'w':
        identify(QByteArray(1, letter));
        frameLength = outputFrameLength;
        echo(letter);
        return true;
    case 'O':
        identify("O");
        frameLength = readBackFrameLength;
        echo(letter);
        return true;
    default:
        return false;
    }
    endFrame();
    return true;
}

void ClassicUnit::finishIoFrame(const QByteArray& bytes)
{
    bool ok = false;
    switch (bytes.at(0)) {
    case 'L': {
        const uint value = bytes.mid(1, 4).toUInt(&ok, 16);
        if (ok)
            outputRegister = quint16(value);
        break;
    }
    case 'w': {
        quint8 channel = 0;
        quint8 level = 0;
        if (!parseHexByte(bytes.mid(1, 2), &channel) || !parseHexByte(bytes.mid(3, 2), &level))
            break;
        if (channel == allAnalogOutputs)
            analogLevels.fill(level);
        else if (channel < analogLevels.size())
            analogLevels[channel] = level;
        break;
    }
    case 'O': {
        const int address = bytes.mid(1, 3).toInt(&ok, 16);
        bool countOk = false;
        const int count = bytes.mid(4, 3).toInt(&countOk, 16);
        if (!ok || !countOk)
            break;
        QByteArray digits;
        for (int i = 0; i < count; ++i) {
            const int at = address + i;
            digits += at < memory.size() ? hexByte(quint8(memory.at(at))) : unreadableValue;
        }
        send(digits);
        break;
    }
    default:
        break;
    }
}

void ClassicUnit::writeCell(int address, quint8 value)
{
    if (config.writeOnceCells.contains(address)) {
        // A worn cell: it kept the first value written to it.
        if (writtenOnce.contains(address))
            return;
        writtenOnce.insert(address);
    }
    memory[address] = char(value);
}

QByteArray ClassicUnit::sampleInputs()
{
    if (!config.io.fitted)
        return QByteArray();
    const IoSolution solution = host->solvePins(this);
    QByteArray entries;
    auto entry = [&](quint8 value, char kind, int channel) {
        entries += char(value);
        entries += kind;
        entries += char(channel);
        entries += char(0);
    };
    for (int ch = 0; ch < snapshotAnalogEntries; ++ch) {
        quint8 value = 0;
        if (ch < int(config.io.analogInputs.size())) {
            value = byteReading(solution.analogNodeVolts[size_t(ch)]
                + config.io.analogInputs[size_t(ch)].offsetVolts);
        } else if (ch == int(config.io.analogInputs.size())) {
            value = byteReading(config.io.supplyVolts / supplyDivider, internalReference);
        } else {
            value = byteReading(config.io.railVolts / railDivider, internalReference);
        }
        entry(value, analogKind, ch);
    }
    for (int i = 0; i < snapshotDigitalEntries; ++i) {
        const int wired = i - wiredDigitalFirst;
        const bool state = wired >= 0 && wired < int(solution.digitalStates.size())
            && solution.digitalStates[size_t(wired)];
        entry(state ? 1 : 0, digitalKind, i);
    }
    return entries;
}

QByteArray ClassicUnit::snapshotAnswer()
{
    // While the calculation is stopped the unit reports what it sampled last.
    QByteArray entries = calculating ? sampleInputs() : heldEntries;
    if (config.io.snapshotEntries >= 0)
        entries = entries.left(4 * config.io.snapshotEntries);
    const int count = entries.size() / 4;
    QByteArray answer = "m";
    answer += char(count & 0xFF);
    answer += char(count >> 8);
    return answer + entries;
}

QByteArray ClassicUnit::analogReadings()
{
    const QByteArray entries = calculating ? sampleInputs() : heldEntries;
    QByteArray digits;
    for (int ch = 0; ch < snapshotAnalogEntries; ++ch)
        digits += hexByte(4 * ch < entries.size() ? quint8(entries.at(4 * ch)) : 0);
    return digits;
}

quint8 ClassicUnit::digitalInputWord()
{
    const QByteArray entries = calculating ? sampleInputs() : heldEntries;
    quint8 word = 0;
    for (int i = 0; i < snapshotDigitalEntries; ++i) {
        const int at = 4 * (snapshotAnalogEntries + i);
        if (at < entries.size() && entries.at(at) != 0)
            word |= quint8(1u << i);
    }
    return word;
}

void ClassicUnit::continueFrame(char byte)
{
    const QByteArray bytes = frame();
    if (bytes.startsWith('f')) {
        if (bytes.size() == coprocessorFrameLength) {
            identify(bytes);
            echo(byte);
            if (bytes == "fi") {
                frameLength = initializeFrameLength;
                return;
            }
        } else {
            echo(byte);
        }
        coprocessorCommand(bytes);
        endFrame();
        resetParser();
        return;
    }
    echo(byte);
    if (bytes.size() < frameLength)
        return;
    if (bytes.at(0) == 'L' || bytes.at(0) == 'w' || bytes.at(0) == 'O') {
        finishIoFrame(bytes);
        endFrame();
        resetParser();
        return;
    }
    const int address = parseAddress(bytes.mid(1, 3), memory.size());
    quint8 value = 0;
    switch (bytes.at(0)) {
    case 'E':
        // A product code cell that cannot be read gives nothing beyond the echo.
        if (address == productCodeAddress && !config.productCodeReadable)
            break;
        send(address < 0 ? unreadableValue : hexByte(quint8(memory.at(address))));
        break;
    case 'e':
        if (address >= 0 && parseHexByte(bytes.mid(4, 2), &value))
            writeCell(address, value);
        break;
    case 'N':
        setCoding(bytes.at(1));
        break;
    default:
        break; // "pc10", "pc20": the programming's result, only echoed
    }
    endFrame();
    resetParser();
}

UnitContents::IspCoprocessor* ClassicUnit::selected()
{
    return ispTarget >= 0 ? &config.ispCoprocessors[size_t(ispTarget)] : nullptr;
}

void ClassicUnit::coprocessorCommand(const QByteArray& bytes)
{
    const QByteArray key = bytes.left(coprocessorFrameLength);
    if (key == "fC") {
        switch (config.coprocessor) {
        case UnitContents::Coprocessor::Present:
            send(coprocessorChecksumText());
            break;
        case UnitContents::Coprocessor::Unknown:
            send("Unknown\r\n");
            break;
        case UnitContents::Coprocessor::EchoOnly:
            break;
        }
        return;
    }
    // The in-system programmer is part of the application: the bootloader only
    // echoes these commands.
    if (runState != DeviceBench::UnitState::Application)
        return;
    UnitContents::IspCoprocessor* target = selected();
    const QByteArray done = target ? "!" : "-";
    if (key == "fo") {
        linesEnabled = true;
        send("!");
    } else if (key == "fi") {
        // The coprocessor answers its programming-enable instruction (coprocessor
        // 0 only over the lines "fo" enabled); the index again confirms it.
        const char digit = bytes.at(2);
        const int index = digit - '0';
        const bool answers = (index == 0 || index == 1)
            && config.ispCoprocessors[size_t(index)].fitted && (index == 1 || linesEnabled)
            && !faultHits(Fault::Refuse);
        ispTarget = answers ? index : -1;
        ispProgramming = false;
        send(QByteArray(1, answers ? digit : '-'));
    } else if (key == "fs") {
        send(target ? target->signature.toHex().toUpper() : QByteArray("FFFFFF"));
    } else if (key == "fu" || key == "fl") {
        send(done);
    } else if (key == "fe") {
        if (target) {
            target->memory.erase();
            coprocessor0Programmed = coprocessor0Programmed || ispTarget == 0;
        }
        send(done);
    } else if (key == "fh") {
        // Records follow; the echo of "fh" is the whole answer.
        if (target) {
            ispProgramming = true;
            target->memory.startProgramming();
        }
    } else if (key == "fc") {
        const QByteArray crc = target ? hex4(target->memory.pageCrc(target->pageSize)) : "0000";
        send(crc + crc + done);
    } else if (key == "fd") {
        send(done);
        ispTarget = -1;
        ispProgramming = false;
    } else if (key == "fp") {
        linesEnabled = false;
        send("!");
    }
}

QByteArray ClassicUnit::applicationChecksumText() const
{
    return flashProgrammed ? hex4(config.flash.pageCrc(flashPageSize)) : config.applicationChecksum;
}

QByteArray ClassicUnit::coprocessorChecksumText() const
{
    if (!coprocessor0Programmed)
        return config.coprocessorChecksum;
    const QByteArray crc = hex4(config.ispCoprocessors[0].memory.pageCrc(coprocessor0PageSize));
    return crc + crc;
}

bool ClassicUnit::autostartMarkerSet() const
{
    return quint8(memory.at(markerAddress)) == markerFirst
        && quint8(memory.at(markerAddress + 1)) == markerSecond;
}

void ClassicUnit::startBootloader()
{
    // The unit resets into its bootloader, which reports itself with LF CR.
    resetSession();
    runState = DeviceBench::UnitState::Bootloader;
    calculating = false;
    send("b" + config.bootloaderVersion + "\n\r");
    if (!autostartMarkerSet() || !config.applicationValid)
        return;
    // The marker tells the bootloader to start the application by itself after a
    // short pause; the application reports itself as after "r".
    send("r" + config.applicationVersion + "\r\n", config.autostartDelayMs);
    const int current = run();
    host->schedule(now + std::chrono::milliseconds(config.autostartDelayMs), [this, current] {
        if (current == run() && runState == DeviceBench::UnitState::Bootloader) {
            runState = DeviceBench::UnitState::Application;
            applicationStarted();
        }
    });
}
