#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

class QTemporaryDir;

// A device on the far side of a pseudo-terminal, for tests of the serial link. The
// link finds and opens it like a real port: the pty's device is published as a link
// named portName in a ports directory, and PROGRAMMING_TOOL_PORTS_DIR points there.
// It answers by script on a thread of its own, because the link blocks the test's
// thread while it waits. Without a script it stays silent. Everything that arrives is
// recorded.
class PtyPeer {
public:
    // directory: a ports directory shared with other peers; by default one of its own.
    explicit PtyPeer(
        const QString& portName = QStringLiteral("unit"), const QString& directory = QString());
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    bool isValid() const { return master >= 0; }
    QString portName() const { return name; }
    QString portsDirectory() const { return directory; }

    // Sends reply, delayMs later, every time the bytes of when have just arrived.
    void answer(const QByteArray& when, const QByteArray& reply, int delayMs = 0);
    // Repeats every arriving byte. With a lag, a byte goes back only once lag more
    // bytes have arrived (an echo that trails the frames).
    void echo(bool on, int lag = 0);
    // The echo repeats the byte from as to (a line fault).
    void corruptEcho(char from, char to);
    // Sends bytes without a line end, without pause, until switched off.
    void sendGarbage(bool on);
    // Forgets answers, echo and garbage.
    void silence();

    QByteArray received() const;
    void clearReceived();

    // Removes the port's link: the port disappears, as a unit's USB port does on restart.
    void unpublish();

private:
    using Clock = std::chrono::steady_clock;
    struct Rule {
        QByteArray when;
        QByteArray reply;
        int delayMs;
    };
    struct Pending {
        Clock::time_point due;
        QByteArray bytes;
    };

    void run();
    void take(char byte, QByteArray& out);
    void send(const QByteArray& bytes);
    void wake();

    QString name;
    QString directory;
    std::unique_ptr<QTemporaryDir> ownDirectory;
    int master = -1;
    int slave = -1;
    int wakePipe[2] = { -1, -1 };

    mutable std::mutex mutex;
    QList<Rule> rules;
    QList<Pending> pendingReplies;
    bool echoing = false;
    int echoLag = 0;
    QByteArray heldEcho;
    char corruptFrom = 0;
    char corruptTo = 0;
    bool garbage = false;
    QByteArray sinceAnswer;
    QByteArray arrived;

    std::atomic<bool> stopping { false };
    std::thread worker;
};
