/*
 * Runs a scripted device behind a pseudo-terminal. The constructor opens the pty pair and
 * publishes the device as a symlink in the ports directory. It points the environment variable
 * there and starts the worker. The worker polls the master side and a wake pipe, passes each
 * arriving byte to take under the mutex, releases delayed replies when due, and writes what was
 * collected with send outside the lock. The setters change the shared script under the same mutex.
 * sendGarbage and the destructor write to the pipe so that a poll with no timeout returns at once.
 */
#include "ptypeer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

// Garbage goes out in blocks of this size every tick, a little faster than 115200 baud.
constexpr int garbageBlock = 64;
// 64 bytes every 5 ms is 12800 bytes a second; at ten bits per byte, 115200 baud carries 11520.
constexpr int garbageTickMs = 5;

} // namespace

PtyPeer::PtyPeer(const QString& portName, const QString& sharedDirectory)
    : name(portName)
    , directory(sharedDirectory)
{
    // With no directory given, the peer owns a temporary one, which is removed when ownDirectory
    // is destroyed.
    if (directory.isEmpty()) {
        ownDirectory = std::make_unique<QTemporaryDir>();
        directory = ownDirectory->path();
    }
    master = posix_openpt(O_RDWR | O_NOCTTY);
    // On failure master stays -1, so isValid() is false, no thread starts and the destructor's
    // join is skipped.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        if (master >= 0)
            ::close(master);
        master = -1;
        return;
    }
    const QString device = QString::fromLocal8Bit(ptsname(master));
    // The peer keeps the device side open too, so the pty survives the link closing
    // and opening its port; raw mode, so no byte is turned into another.
    slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
    termios settings;
    if (slave >= 0 && tcgetattr(slave, &settings) == 0) {
        cfmakeraw(&settings);
        tcsetattr(slave, TCSANOW, &settings);
    }
    // Non-blocking writes let send notice a full pty and wait in poll, so it can check stopping
    // between writes.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // Without the pipe, wake does nothing and a poll with timeout -1 returns only on incoming
    // data.
    if (pipe(wakePipe) != 0)
        wakePipe[0] = wakePipe[1] = -1;
    // QFile::link fails when an entry of that name already exists, and leaves that entry as it is.
    QFile::link(device, QDir(directory).filePath(name));
    // Each peer sets the variable, so the most recently constructed peer decides which directory
    // is searched.
    qputenv("PROGRAMMING_TOOL_PORTS_DIR", QFile::encodeName(directory));
    worker = std::thread([this] { run(); });
}

PtyPeer::~PtyPeer()
{
    // stopping is set before the wake so the loop sees it when poll returns; the descriptors are
    // closed only after the join.
    stopping = true;
    wake();
    if (worker.joinable())
        worker.join();
    unpublish();
    for (int fd : { master, slave, wakePipe[0], wakePipe[1] }) {
        if (fd >= 0)
            ::close(fd);
    }
    // The variable is cleared only when it still names this peer's own temporary directory, so a
    // shared directory stays set for other peers.
    if (qgetenv("PROGRAMMING_TOOL_PORTS_DIR") == QFile::encodeName(directory) && ownDirectory)
        qunsetenv("PROGRAMMING_TOOL_PORTS_DIR");
}

void PtyPeer::answer(const QByteArray& when, const QByteArray& reply, int delayMs)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Rules are tried in the order added, and only the first whose trigger ends the bytes since
    // the last answer fires.
    rules.append({ when, reply, delayMs });
}

void PtyPeer::echo(bool on, int lag)
{
    std::lock_guard<std::mutex> lock(mutex);
    echoing = on;
    echoLag = lag;
    // Held echo bytes are dropped, so a new lag starts from an empty window.
    heldEcho.clear();
}

void PtyPeer::corruptEcho(char from, char to)
{
    std::lock_guard<std::mutex> lock(mutex);
    corruptFrom = from;
    corruptTo = to;
}

void PtyPeer::sendGarbage(bool on)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        garbage = on;
    }
    // Wakes the worker so a poll waiting with no timeout picks up the garbage tick.
    wake();
}

void PtyPeer::silence()
{
    std::lock_guard<std::mutex> lock(mutex);
    rules.clear();
    pendingReplies.clear();
    echoing = false;
    heldEcho.clear();
    corruptFrom = corruptTo = 0;
    garbage = false;
    // Clearing sinceAnswer stops bytes that arrived before silence from completing a trigger added
    // later.
    sinceAnswer.clear();
}

QByteArray PtyPeer::received() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return arrived;
}

void PtyPeer::clearReceived()
{
    std::lock_guard<std::mutex> lock(mutex);
    arrived.clear();
}

void PtyPeer::unpublish()
{
    QFile::remove(QDir(directory).filePath(name));
}

void PtyPeer::wake()
{
    if (wakePipe[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const auto written = ::write(wakePipe[1], &byte, 1);
    }
}

// One arriving byte: record it, echo it, and fire the answers it completes.
// Runs on the worker with the mutex held; what is to be sent now is added to out.
void PtyPeer::take(char byte, QByteArray& out)
{
    arrived += byte;
    if (echoing) {
        // A corruptFrom of 0 turns corruption off, so a zero byte is always echoed as it is.
        heldEcho += byte == corruptFrom && corruptFrom ? corruptTo : byte;
        // With lag 2 and bytes a, b, c: a goes out when c arrives, and b and c stay held.
        while (heldEcho.size() > echoLag) {
            out += heldEcho.at(0);
            heldEcho.remove(0, 1);
        }
    }
    sinceAnswer += byte;
    for (const Rule& rule : qAsConst(rules)) {
        if (!sinceAnswer.endsWith(rule.when))
            continue;
        if (rule.delayMs > 0)
            pendingReplies.append(
                { Clock::now() + std::chrono::milliseconds(rule.delayMs), rule.reply });
        else
            out += rule.reply;
        // The tail is cleared after a match, so with trigger "v" the input "vv" fires twice, but
        // overlapping triggers cannot share bytes.
        sinceAnswer.clear();
        break;
    }
}

void PtyPeer::send(const QByteArray& bytes)
{
    int sent = 0;
    // Stops when shutting down; any write error other than EAGAIN or EINTR drops the remaining
    // bytes.
    while (sent < bytes.size() && !stopping) {
        const ssize_t n = ::write(master, bytes.constData() + sent, size_t(bytes.size() - sent));
        if (n > 0) {
            sent += int(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
        // The link is not reading and the pty is full: wait for room, a little.
        pollfd room { master, POLLOUT, 0 };
        // The 100 ms limit makes each wait short, so stopping is checked again.
        poll(&room, 1, 100);
    }
}

void PtyPeer::run()
{
    // Thirty-two characters repeated twice give exactly 64 bytes, none of them a line end.
    const QByteArray garbageBytes
        = QByteArray("0123456789ABCDEFGHJKLMNOPQRSTUVW").repeated(2).left(garbageBlock);
    while (!stopping) {
        // -1 waits for data or a wake. A garbage tick or the nearest pending reply shortens it:
        // with garbage on and a reply due in 3 ms, the wait is 3.
        int timeoutMs = -1;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (garbage)
                timeoutMs = garbageTickMs;
            for (const Pending& p : qAsConst(pendingReplies)) {
                const auto left
                    = std::chrono::duration_cast<std::chrono::milliseconds>(p.due - Clock::now())
                          .count();
                const int wait = int(std::max<long long>(0, left));
                timeoutMs = timeoutMs < 0 ? wait : std::min(timeoutMs, wait);
            }
        }
        pollfd fds[2] = { { master, POLLIN, 0 }, { wakePipe[0], POLLIN, 0 } };
        poll(fds, 2, timeoutMs);
        if (fds[1].revents & POLLIN) {
            char drain[64];
            [[maybe_unused]] const auto n = ::read(wakePipe[0], drain, sizeof drain);
        }
        QByteArray out;
        char buffer[512];
        // One read of at most 512 bytes per turn; poll reports any remainder on the next turn.
        const ssize_t n = (fds[0].revents & POLLIN) ? ::read(master, buffer, sizeof buffer) : 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (ssize_t i = 0; i < n; ++i)
                take(buffer[i], out);
            const auto now = Clock::now();
            for (int i = 0; i < pendingReplies.size();) {
                if (pendingReplies.at(i).due <= now) {
                    out += pendingReplies.at(i).bytes;
                    pendingReplies.removeAt(i);
                } else {
                    ++i;
                }
            }
            // A block goes out on every turn while garbage is on, so arriving data also brings an
            // extra block besides the tick.
            if (garbage)
                out += garbageBytes;
        }
        if (!out.isEmpty())
            send(out);
    }
}
