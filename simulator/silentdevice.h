#pragma once

#include "simulateddevice.h"

// A serial port with nothing behind it that answers: it takes every byte and never
// sends one. What it received is recorded in bursts (bytes less than 20 ms apart).
class SilentDevice : public SimulatedDevice {
public:
    SilentDevice(const QString& portName, DeviceHost* host);

    QString kind() const override { return QStringLiteral("silent port"); }

protected:
    void takeByte(char byte) override;
    void resetParser() override;

private:
    SimTime lastByte {};
    bool heardBefore = false;
};
