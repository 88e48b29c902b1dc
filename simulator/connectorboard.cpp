/*
 * Simulates the connector board's side of the serial line. takeByte runs a small state machine
 * over each incoming byte: a lone 'v' is answered with the version text, and 'd', 's', a length
 * byte and that many payload bytes are gathered into one frame. commandKey names a complete
 * payload for records and faults, and execute then carries it out. execute handles the LED, power
 * and supply switches itself and passes pin commands to pinCommand. Pin readings come from the
 * host's solvePins, so they reflect both what the board drives and what an attached unit drives.
 */
#include "connectorboard.h"

#include <QJsonArray>

#include <cmath>

namespace {

// The frame header of the board's commands and the limits of its length byte.
constexpr char frameLead = 'd';
constexpr char frameSecond = 's';
// The length byte counts only payload bytes. 13 is the largest payload: the set-all-pins command's
// lead letter and its 12 pin bytes.
constexpr int minimumPayload = 1;
constexpr int maximumPayload = 13;
// Closes every answer to a command the board understood; a pin setting it could
// not take ends in refusedEnd.
constexpr char answerEnd = '!';
constexpr char refusedEnd = '?';

// Pin commands: "d", label and pin byte; "d" and 12 bytes of two bits per pin
// (pin 4k + j in byte k: bit 2j the level, bit 2j + 1 driven); "a" and a label;
// "a" alone.
constexpr char setLead = 'd';
constexpr char readLead = 'a';
constexpr int setPinLength = 4;
constexpr int setAllLength = 13;
constexpr int readPinLength = 3;
// A pin byte's nibbles are all set or all clear: high nibble driven, low nibble
// the level.
constexpr quint8 nibbleSet = 0x0F;

// The pins' analog-to-digital converter: 14 bits for 0..5 V.
constexpr int readingMaximum = 0x3FFF;
constexpr double readingFullScale = 5.0;

// Accepts only 0 or 0x0F. A mixed value such as 0x5 returns false and leaves *set untouched, and
// the caller then refuses the pin byte.
bool nibble(quint8 value, bool* set)
{
    if (value != 0 && value != nibbleSet)
        return false;
    *set = value == nibbleSet;
    return true;
}

} // namespace

ConnectorBoard::ConnectorBoard(
    const QString& portName, DeviceHost* deviceHost, const QByteArray& versionText)
    : SimulatedDevice(portName, deviceHost)
    , version(versionText)
{
}

// Exact commands are matched first, so their own text is the key. Pin commands are then told apart
// by lead letter and length: "a" plus a two-byte label (3 bytes) gives "readpin", while "a0" (2
// bytes) has already matched the list. Anything else is keyed by its first byte.
QByteArray ConnectorBoard::commandKey(const QByteArray& payload)
{
    static const QList<QByteArray> fixed
        = { "oi", "oa", "oo", "of", "a0", "a1", "ds1", "ds0", "dv1", "dv0", "dg1", "dg0" };
    if (fixed.contains(payload))
        return payload;
    if (payload.startsWith(setLead) && payload.size() == setPinLength)
        return "setpin";
    if (payload.startsWith(setLead) && payload.size() == setAllLength)
        return "setallpins";
    if (payload == QByteArray(1, readLead))
        return "readall";
    if (payload.startsWith(readLead) && payload.size() == readPinLength)
        return "readpin";
    return payload.left(1);
}

// Returns the parser to waiting for a frame's first byte and clears payloadLength, so no stale
// count carries into the next frame.
void ConnectorBoard::resetParser()
{
    stage = Stage::Idle;
    payloadLength = 0;
}

void ConnectorBoard::takeByte(char byte)
{
    switch (stage) {
    case Stage::Idle:
        // Every frame, even a single stray byte, starts a fresh record here.
        beginFrame();
        if (byte == 'v') {
            identify("v");
            // The version query is a one-byte frame. It is answered with "v", the version text and
            // CR LF, and closed at once without entering the framed stages.
            send("v" + version + "\r\n");
            endFrame();
        } else if (byte == frameLead) {
            stage = Stage::SecondLetter;
        } else {
            endFrame(); // a stray byte: recorded, not answered
        }
        return;
    case Stage::SecondLetter:
        if (byte == frameSecond) {
            stage = Stage::Length;
        } else {
            // Anything but 's' after 'd' closes the frame with false and goes back to Idle, so the
            // next byte starts a new frame.
            endFrame(false);
            resetParser();
        }
        return;
    case Stage::Length:
        // The cast through unsigned char makes a byte of 0x80 or more read as 128..255 rather than
        // negative. Zero and anything above 13 are refused; for example, 0x0E closes the frame
        // with false.
        payloadLength = static_cast<unsigned char>(byte);
        if (payloadLength < minimumPayload || payloadLength > maximumPayload) {
            endFrame(false);
            resetParser();
        } else {
            stage = Stage::Payload;
        }
        return;
    case Stage::Payload:
        // The frame holds the two header letters and the length byte before the payload, so it is
        // complete at 3 + payloadLength bytes. With length 4, the last payload byte is the frame's
        // seventh byte.
        if (frame().size() < 3 + payloadLength)
            return;
        const QByteArray payload = frame().mid(3);
        identify(commandKey(payload));
        const QByteArray rest = execute(payload);
        // A null result means the command was not understood: the frame is still recorded, but
        // nothing is sent back. Otherwise the answer repeats the whole frame and appends the
        // result.
        if (!rest.isNull())
            send(frame() + rest);
        endFrame();
        resetParser();
        return;
    }
}

QByteArray ConnectorBoard::execute(const QByteArray& payload)
{
    using Led = DeviceBench::BoardLed;
    const QByteArray done(1, answerEnd);
    if (payload == "oi")
        setLed(Led::Idle);
    else if (payload == "oa")
        setLed(Led::Active);
    else if (payload == "oo")
        setLed(Led::Green);
    else if (payload == "of")
        setLed(Led::Red);
    else if (payload == "ds1")
        setPower(true);
    else if (payload == "ds0")
        setPower(false);
    else if (payload == "a0" || payload == "a1")
        pinDrives.analogSupply = payload == "a1";
    else if (payload == "dv1" || payload == "dv0")
        pinDrives.outputSupply = payload == "dv1";
    else if (payload == "dg1" || payload == "dg0")
        pinDrives.outputGround = payload == "dg1";
    else
        return pinCommand(commandKey(payload), payload);
    // Every switch command that gets here is answered with the frame and "!" alone.
    return done;
}

QByteArray ConnectorBoard::pinCommand(const QByteArray& key, const QByteArray& payload)
{
    const QByteArray done(1, answerEnd);
    const QByteArray refused(1, refusedEnd);
    // A single pin's label is payload bytes 1 and 2, and its pin byte is byte 3. An unknown label,
    // a pin byte with mixed nibbles or a Refuse fault leaves the pin unchanged and answers "?".
    // For example, 0xF0 drives the pin low, 0xFF drives it high and 0x00 releases it.
    if (key == "setpin") {
        const int index = UnitIo::pinIndex(payload.mid(1, 2));
        const auto byte = quint8(payload.at(3));
        PinDrive drive;
        if (index < 0 || !nibble(byte >> 4, &drive.driven) || !nibble(byte & nibbleSet, &drive.high)
            || faultHits(Fault::Refuse))
            return refused;
        pinDrives.pins[size_t(index)] = drive;
        return done;
    }
    if (key == "setallpins") {
        // Pin i sits in payload byte 1 + i / 4, shifted right by 2 * (i % 4). For example, pin 6
        // is in byte 2 shifted by 4, so its driven flag is bit 5 and its level is bit 4 of that
        // byte.
        for (int i = 0; i < UnitIo::pinCount; ++i) {
            const auto bits = quint8(payload.at(1 + i / 4)) >> (2 * (i % 4));
            pinDrives.pins[size_t(i)] = PinDrive { (bits & 2) != 0, (bits & 1) != 0 };
        }
        return done;
    }
    if (key == "readpin") {
        const int index = UnitIo::pinIndex(payload.mid(1, 2));
        if (index < 0)
            return refused;
        // Each reading comes from a fresh solution of the whole pin network. A single pin's two
        // bytes are returned without the closing "!".
        return reading(host->solvePins(this).pinVolts[size_t(index)]);
    }
    if (key == "readall") {
        QByteArray values;
        // Two bytes per pin, in the order of pinVolts, followed by "!".
        for (double volts : host->solvePins(this).pinVolts)
            values += reading(volts);
        return values + done;
    }
    // Null rather than empty, so takeByte sends no answer at all.
    return QByteArray();
}

QByteArray ConnectorBoard::reading(double volts)
{
    // Scales 0..5 V onto 0..0x3FFF and clamps. 2.5 V gives lround(8191.5) = 8192 = 0x2000, sent as
    // 0x20 0x00; negative voltages give 0, and anything above 5 V gives 0x3FFF.
    const long counts
        = qBound(0L, std::lround(volts / readingFullScale * readingMaximum), long(readingMaximum));
    QByteArray bytes(2, 0);
    bytes[0] = char(counts >> 8);
    bytes[1] = char(counts & 0xFF);
    return bytes;
}

void ConnectorBoard::setLed(DeviceBench::BoardLed led)
{
    currentLed = led;
    // Every command is appended to the history, even one that repeats the current LED state.
    leds.append(led);
}

void ConnectorBoard::setPower(bool on)
{
    powerOn = on;
    powers.append(on);
    // Switching the board's power also switches every unit the bench has attached to this board.
    host->switchAttachedUnits(this, on, now);
}

QJsonObject ConnectorBoard::summary() const
{
    QJsonObject object = SimulatedDevice::summary();
    QJsonArray ledList;
    for (DeviceBench::BoardLed l : leds)
        ledList.append(DeviceBench::ledName(l));
    QJsonArray powerList;
    for (bool on : powers)
        powerList.append(on);
    object.insert("version", printableBytes(version));
    object.insert("led", DeviceBench::ledName(currentLed));
    object.insert("ledHistory", ledList);
    object.insert("power", powerOn);
    object.insert("powerHistory", powerList);
    // The pins the board drives ("H1": "low"), and its supplies.
    QJsonObject driven;
    // Only driven pins are listed, keyed by their label; released pins are left out.
    for (int i = 0; i < UnitIo::pinCount; ++i) {
        const PinDrive& drive = pinDrives.pins[size_t(i)];
        if (drive.driven)
            driven.insert(QString::fromLatin1(UnitIo::pinLabel(i)), drive.high ? "high" : "low");
    }
    object.insert("pins", driven);
    object.insert("analogSupply", pinDrives.analogSupply);
    object.insert("outputSupply", pinDrives.outputSupply);
    object.insert("outputGround", pinDrives.outputGround);
    return object;
}
