#pragma once

#include "devicebench.h"
#include "devicehost.h"
#include "fault.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

// Bytes as readable text for records: printable ASCII as it is, others as \xNN.
QString printableBytes(const QByteArray& bytes);

// The firmware side of one simulated port. The bench hands it every byte once the
// byte has crossed the line; the device's parser collects frames and answers them.
// This base keeps the frame records, applies the named faults to the answers and
// times the answers after the line's latency.
class SimulatedDevice {
public:
    SimulatedDevice(const QString& portName, DeviceHost* host);
    virtual ~SimulatedDevice();
    SimulatedDevice(const SimulatedDevice&) = delete;
    SimulatedDevice& operator=(const SimulatedDevice&) = delete;

    QString portName() const { return name; }
    virtual QString kind() const = 0;

    // A byte has reached the device at time `at`. A device that does not listen
    // (an unpowered unit) loses it.
    void receive(char byte, SimTime at);
    virtual bool listening() const { return true; }

    void addFault(const Fault& fault);
    // Forgets the faults and recovers from a hang they caused.
    void clearFaults();
    QList<DeviceBench::FrameRecord> records() const { return frames; }
    void clearRecords() { frames.clear(); }

    // What the device received and its state, for the bench's summary.
    virtual QJsonObject summary() const;

protected:
    // The parser: takes one byte; the time is `now`.
    virtual void takeByte(char byte) = 0;
    // Forget a half-received frame (it stalled, or the device was reset).
    virtual void resetParser() = 0;

    // Frame bookkeeping for the parsers. beginFrame starts collecting a frame;
    // identify names its command once the parser knows it (selects the faults that
    // hit this frame); endFrame records it.
    void beginFrame(); // the byte being processed is the frame's first
    void identify(const QByteArray& commandKey);
    void endFrame(bool complete = true);
    bool inFrame() const { return collecting; }
    // Records the frame under way as incomplete, without the byte being processed
    // (which broke it off and starts something else).
    void breakOffFrame();
    // Records a byte that belongs to no frame, as a record of its own or appended
    // to the last one (a device that only listens).
    void recordLoose(char byte, bool appendToLast);
    // The byte being processed continues the frame recorded last (its first byte
    // was taken as a frame of its own before the second one told otherwise).
    void continueLastFrame();
    QByteArray frame() const { return frameBytes; }

    // Sends bytes as (part of) the answer to the current frame, after the line's
    // latency plus extraDelayMs. With hold, the bytes wait until the next byte
    // comes in (an echo that lags behind).
    void send(const QByteArray& bytes, int extraDelayMs = 0, bool hold = false);
    // Drops everything held or queued (reset).
    void silence();
    // Whether a fault of this mode hits the current frame (faults that change
    // what the device does rather than the bytes it sends: Refuse, StayAway).
    bool faultHits(Fault::Mode mode) const;
    // A fault made the device hang: it answers nothing until recover().
    bool isHung() const { return hung; }
    void recover() { hung = false; }

    // Streams (the bootloader's records, the coprocessor records): every character
    // is echoed as it arrives, the echo is counted by position from 0 for the
    // stream faults, and what the device sends meanwhile leaves through the USB
    // serial adapter in packets (full at 62 bytes, or when its latency timer runs
    // out) instead of as whole answers.
    void beginStream(const QByteArray& key);
    void endStream() { streaming = false; }
    // The stream that just began was none after all (a command that starts with
    // the stream's first character): it does not count.
    void cancelStream();
    bool inStream() const { return streaming; }
    int streamPosition() const { return streamAt; }
    // Echoes the character at the current stream position and moves on.
    void streamEcho(char byte);

    DeviceHost* host;
    SimTime now {};
    char currentByte = 0;

private:
    void flushOutput();

    QString name;
    QList<Fault> faults;
    QHash<QByteArray, int> frameCounts;
    QList<DeviceBench::FrameRecord> frames;

    bool collecting = false;
    QByteArray frameBytes;
    QByteArray frameKey;
    SimTime frameStart {};
    SimTime lastFrameStart {};
    SimTime lastByteAt {};
    bool frameEnded = false;

    // Faults that hit the current frame, and how many answer bytes it has had.
    QList<Fault> activeFaults;
    int answerIndex = 0;

    // Output of the byte being processed, collected so that a fault can cut the
    // end of an answer before it leaves.
    struct Pending {
        QByteArray bytes;
        int extraDelayMs;
        bool hold;
        bool packetised;
    };
    QList<Pending> pending;
    QByteArray held;

    bool hung = false;
    bool streaming = false;
    QByteArray streamKey;
    int streamAt = 0;
    QList<Fault> streamFaults;
};
