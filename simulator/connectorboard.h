#pragma once

#include "simulateddevice.h"

// The connector board's firmware: identifies itself with 'W' as the second
// character of its answer to "v", and carries out framed commands ("ds", a length
// byte, the payload): the LEDs, the analog output and the unit's power switch.
// Every command it understands is answered with the frame repeated and "!".
class ConnectorBoard : public SimulatedDevice {
public:
    ConnectorBoard(const QString& portName, DeviceHost* host, const QByteArray& versionText);

    QString kind() const override { return QStringLiteral("connector board"); }

    DeviceBench::BoardLed led() const { return currentLed; }
    QList<DeviceBench::BoardLed> ledHistory() const { return leds; }
    bool powerSwitch() const { return powerOn; }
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

    QByteArray version;
    Stage stage = Stage::Idle;
    int payloadLength = 0;
    DeviceBench::BoardLed currentLed = DeviceBench::BoardLed::Off;
    QList<DeviceBench::BoardLed> leds;
    bool powerOn = false;
    QList<bool> powers;
};
