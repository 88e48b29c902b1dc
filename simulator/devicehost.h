#pragma once

#include "unitio.h"

#include <QByteArray>
#include <chrono>
#include <functional>

class SimulatedDevice;

using SimClock = std::chrono::steady_clock;
using SimTime = SimClock::time_point;

// What a device may ask of the bench it runs on. Devices are called on the bench's
// thread with the bench locked, and call back into it the same way.
class DeviceHost {
public:
    virtual ~DeviceHost() = default;

    // Queues bytes on the device's line; the first starts no earlier than `earliest`.
    virtual void transmit(SimulatedDevice* device, const QByteArray& bytes, SimTime earliest) = 0;
    // Queues bytes that leave the device from `at` on, one after the other at the
    // line's rate, into the USB serial adapter, which hands them on in packets:
    // when it holds 62 bytes, or when its latency timer runs out (the latency after
    // the first byte of the packet came in).
    virtual void transmitPacketised(SimulatedDevice* device, const QByteArray& bytes, SimTime at)
        = 0;
    // Forgets what the device queued but has not sent yet (power went off).
    virtual void cancelTransmission(SimulatedDevice* device) = 0;
    // Runs the action on the bench's thread at the given time.
    virtual void schedule(SimTime at, std::function<void()> action) = 0;
    // Takes the device's port away (link removed, pseudo-terminal closed) or
    // publishes it anew, like a USB serial port that goes and comes back.
    virtual void setPortPresent(SimulatedDevice* device, bool present) = 0;
    // Switches the power of the units attached to this connector board.
    virtual void switchAttachedUnits(SimulatedDevice* board, bool on, SimTime at) = 0;
    // The circuit of a connector board and the unit attached to it, solved now;
    // `device` is either of them (a board without a unit, or a unit without a
    // board: the other side drives nothing).
    virtual IoSolution solvePins(SimulatedDevice* device) = 0;
    // The answer latency of the lines (the USB adapter's latency timer).
    virtual SimClock::duration latency() const = 0;
    // Milliseconds since the bench was created, for records.
    virtual qint64 benchMs(SimTime at) const = 0;
};
