#include "silentdevice.h"

namespace {

// Bytes closer together than this belong to one record.
constexpr auto burstGap = std::chrono::milliseconds(20);

} // namespace

SilentDevice::SilentDevice(const QString& portName, DeviceHost* deviceHost)
    : SimulatedDevice(portName, deviceHost)
{
}

void SilentDevice::resetParser()
{
}

void SilentDevice::takeByte(char byte)
{
    const bool sameBurst = heardBefore && now - lastByte <= burstGap;
    recordLoose(byte, sameBurst);
    heardBefore = true;
    lastByte = now;
}
