#pragma once

#include "simulateddevice.h"
#include "unitio.h"

// The connector board's firmware: identifies itself with 'W' as the second
// character of its answer to "v", and carries out framed commands ("ds", a length
// byte, the payload): the LEDs, the analog supply of its pin drivers ("a1"/"a0"),
// the unit's power switch, the supply and ground of the unit's outputs
// ("dv1"/"dv0", "dg1"/"dg0") and its 48 test pins: set one pin ("d", label, pin
// byte), set all pins ("d" and 12 bytes of two bits a pin), measure one pin ("a",
// label) or all of them ("a"). Every command it understands is answered with the
// frame repeated and "!" (a measurement puts its values before the "!", a single
// pin's without it); a pin setting it cannot take ends in "?".
class ConnectorBoard : public SimulatedDevice {
public:
    ConnectorBoard(const QString& portName, DeviceHost* host, const QByteArray& versionText);

    QString kind() const override { return QStringLiteral("connector board"); }

    DeviceBench::BoardLed led() const { return currentLed; }
    QList<DeviceBench::BoardLed> ledHistory() const { return leds; }
    bool powerSwitch() const { return powerOn; }
    const BoardDrives& drives() const { return pinDrives; }
    QList<bool> powerHistory() const { return powers; }

    QJsonObject summary() const override;

    // The key that names the command of a payload for faults and records.
    static QByteArray commandKey(const QByteArray& payload);

protected:
    void takeByte(char byte) override;
    void resetParser() override;

    // Carries out one framed command and returns what follows the repeated frame
    // in the answer; a null array when the command is not understood (no answer).
    // The pin commands of the unit test belong here.
    virtual QByteArray execute(const QByteArray& payload);

private:
    enum class Stage { Idle, SecondLetter, Length, Payload };

    void setLed(DeviceBench::BoardLed led);
    void setPower(bool on);
    QByteArray pinCommand(const QByteArray& key, const QByteArray& payload);
    // The 14-bit reading of a pin (0x3FFF = 5 V), most significant byte first.
    static QByteArray reading(double volts);

    QByteArray version;
    Stage stage = Stage::Idle;
    int payloadLength = 0;
    DeviceBench::BoardLed currentLed = DeviceBench::BoardLed::Off;
    QList<DeviceBench::BoardLed> leds;
    bool powerOn = false;
    QList<bool> powers;
    BoardDrives pinDrives;
};
