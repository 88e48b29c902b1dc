#include "connectorboard.h"

#include <QJsonArray>

namespace {

// The frame header of the board's commands and the limits of its length byte.
constexpr char frameLead = 'd';
constexpr char frameSecond = 's';
constexpr int minimumPayload = 1;
constexpr int maximumPayload = 13;
// Closes every answer to a command the board understood.
constexpr char answerEnd = '!';

} // namespace

ConnectorBoard::ConnectorBoard(
    const QString& portName, DeviceHost* deviceHost, const QByteArray& versionText)
    : SimulatedDevice(portName, deviceHost)
    , version(versionText)
{
}

QByteArray ConnectorBoard::commandKey(const QByteArray& payload)
{
    static const QList<QByteArray> fixed
        = { "oi", "oa", "oo", "of", "a0", "a1", "ds1", "ds0", "dv1", "dv0", "dg1", "dg0" };
    if (fixed.contains(payload))
        return payload;
    return payload.left(1);
}

void ConnectorBoard::resetParser()
{
    stage = Stage::Idle;
    payloadLength = 0;
}

void ConnectorBoard::takeByte(char byte)
{
    switch (stage) {
    case Stage::Idle:
        beginFrame();
        if (byte == 'v') {
            identify("v");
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
            endFrame(false);
            resetParser();
        }
        return;
    case Stage::Length:
        payloadLength = static_cast<unsigned char>(byte);
        if (payloadLength < minimumPayload || payloadLength > maximumPayload) {
            endFrame(false);
            resetParser();
        } else {
            stage = Stage::Payload;
        }
        return;
    case Stage::Payload:
        if (frame().size() < 3 + payloadLength)
            return;
        const QByteArray payload = frame().mid(3);
        identify(commandKey(payload));
        const QByteArray rest = execute(payload);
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
    else if (payload == "a0")
        ; // analog output to zero: nothing to show
    else
        return QByteArray();
    return done;
}

void ConnectorBoard::setLed(DeviceBench::BoardLed led)
{
    currentLed = led;
    leds.append(led);
}

void ConnectorBoard::setPower(bool on)
{
    powerOn = on;
    powers.append(on);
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
    return object;
}
