#pragma once

#include "devicehost.h"

#include <QByteArray>
#include <QString>
#include <deque>

// One published serial port: a pseudo-terminal pair in raw mode whose slave is
// reachable through a link named after the port in the ports directory. The bench
// keeps a slave descriptor of its own open, so the master never sees a hang-up when
// the program closes the port, and whatever termios the program sets stays on the
// same terminal. Bytes are paced both ways: an incoming byte counts as received
// once it has crossed the line, an outgoing answer is written when it has.
class PtyPort {
public:
    PtyPort(const QString& name, const QString& directory);
    ~PtyPort();
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    // Creates the pseudo-terminal and its link; on failure, error says why.
    bool open(QString* error = nullptr);
    // Removes the link and closes both ends; queued bytes are forgotten.
    void close();
    bool isOpen() const { return masterFd >= 0; }

    QString name() const { return portName; }
    QString linkPath() const;
    QString slavePath() const { return slaveName; }
    int master() const { return masterFd; }

    // Reads what the program wrote; each byte is stamped with the time it will
    // have crossed the line (byteNs per byte, one after the other). The device
    // takes it at once with that time: what it does in answer is timed from there.
    void readIncoming(SimTime now, long long byteNs);
    bool takeIncoming(char* byte, SimTime* at);

    // Queues an answer; it starts on the line when the line is free and `earliest`
    // has come, and is written once its last byte has crossed the line.
    void queue(const QByteArray& bytes, SimTime earliest, long long byteNs);
    // Queues bytes that leave the device from `at` on and cross the line into the
    // USB serial adapter, which passes them on in packets: when it holds
    // adapterPacketBytes, or `latency` after the first byte of the packet came in.
    void queuePacketised(
        const QByteArray& bytes, SimTime at, long long byteNs, SimClock::duration latency);
    void dropQueued();
    static constexpr int adapterPacketBytes = 62;
    bool nextDue(SimTime* at) const;
    // Writes the bytes that are due; stops when the terminal takes no more.
    void writeDue(SimTime now);
    bool writeBlocked() const { return blocked; }

private:
    struct Timed {
        char byte;
        SimTime at;
    };

    QString portName;
    QString dir;
    QString slaveName;
    int masterFd = -1;
    int slaveFd = -1;
    std::deque<Timed> incoming;
    std::deque<Timed> outgoing;
    SimTime lineInFreeAt {};
    SimTime lineOutFreeAt {};
    bool blocked = false;
    // The adapter's packet being filled: its bytes are the last packetCount of
    // `outgoing`, all stamped with the time the packet leaves.
    int packetCount = 0;
    SimTime packetDeadline {};
};
