#include "ptyport.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace {

QString systemError(const char* what)
{
    return QStringLiteral("%1: %2").arg(
        QLatin1String(what), QString::fromLocal8Bit(strerror(errno)));
}

constexpr int readBufferSize = 4096;

} // namespace

PtyPort::PtyPort(const QString& name, const QString& directory)
    : portName(name)
    , dir(directory)
{
}

PtyPort::~PtyPort()
{
    close();
}

QString PtyPort::linkPath() const
{
    return QDir(dir).filePath(portName);
}

bool PtyPort::open(QString* error)
{
    if (isOpen())
        return true;
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        close();
        return false;
    };

    masterFd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (masterFd < 0)
        return fail(systemError("posix_openpt"));
    if (grantpt(masterFd) != 0 || unlockpt(masterFd) != 0)
        return fail(systemError("grantpt/unlockpt"));
    char name[128];
    if (ptsname_r(masterFd, name, sizeof name) != 0)
        return fail(systemError("ptsname_r"));
    slaveName = QString::fromLocal8Bit(name);

    // Our own slave descriptor: without it the master reads EIO and polls as hung
    // up whenever the program has the port closed.
    slaveFd = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slaveFd < 0)
        return fail(systemError("open slave"));
    // Raw from the start, so a program that does not set termios itself gets the
    // bytes unchanged and no echo comes back from the terminal.
    termios settings {};
    if (tcgetattr(slaveFd, &settings) == 0) {
        cfmakeraw(&settings);
        cfsetispeed(&settings, B115200);
        cfsetospeed(&settings, B115200);
        settings.c_cflag |= CLOCAL | CREAD;
        tcsetattr(slaveFd, TCSANOW, &settings);
    }

    // Publish under the port's name: a link to the slave, replaced atomically.
    QDir().mkpath(dir);
    const QByteArray link = QFile::encodeName(linkPath());
    const QByteArray temporary = link + ".new";
    ::unlink(temporary.constData());
    if (::symlink(name, temporary.constData()) != 0)
        return fail(systemError("symlink"));
    if (::rename(temporary.constData(), link.constData()) != 0) {
        ::unlink(temporary.constData());
        return fail(systemError("rename"));
    }
    lineInFreeAt = lineOutFreeAt = SimClock::now();
    return true;
}

void PtyPort::close()
{
    if (masterFd >= 0 || slaveFd >= 0) {
        // Only our own link goes; a link someone put there after us stays.
        const QByteArray link = QFile::encodeName(linkPath());
        char target[256];
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        if (n > 0 && QString::fromLocal8Bit(target, int(n)) == slaveName)
            ::unlink(link.constData());
    }
    if (slaveFd >= 0)
        ::close(slaveFd);
    if (masterFd >= 0)
        ::close(masterFd);
    slaveFd = masterFd = -1;
    incoming.clear();
    outgoing.clear();
    packetCount = 0;
    blocked = false;
}

void PtyPort::readIncoming(SimTime now, long long byteNs)
{
    if (masterFd < 0)
        return;
    char buffer[readBufferSize];
    for (;;) {
        const ssize_t n = ::read(masterFd, buffer, sizeof buffer);
        if (n <= 0)
            return; // EAGAIN: all taken; EIO cannot happen while our slave is open
        for (ssize_t i = 0; i < n; ++i) {
            const SimTime start = std::max(now, lineInFreeAt);
            lineInFreeAt = start + std::chrono::nanoseconds(byteNs);
            incoming.push_back({ buffer[i], lineInFreeAt });
        }
    }
}

bool PtyPort::takeIncoming(char* byte, SimTime* at)
{
    if (incoming.empty())
        return false;
    *byte = incoming.front().byte;
    *at = incoming.front().at;
    incoming.pop_front();
    return true;
}

void PtyPort::queue(const QByteArray& bytes, SimTime earliest, long long byteNs)
{
    if (masterFd < 0)
        return;
    // The answer crosses the line byte by byte; the adapter hands it to the
    // program as one piece once its last byte is in, as a USB serial adapter
    // sends a short answer in one packet.
    const SimTime start = std::max(earliest, lineOutFreeAt);
    lineOutFreeAt = start + std::chrono::nanoseconds(byteNs * bytes.size());
    for (char byte : bytes)
        outgoing.push_back({ byte, lineOutFreeAt });
    packetCount = 0; // a whole answer closes the adapter's packet
}

void PtyPort::queuePacketised(
    const QByteArray& bytes, SimTime at, long long byteNs, SimClock::duration latency)
{
    if (masterFd < 0)
        return;
    for (char byte : bytes) {
        const SimTime arrival = std::max(at, lineOutFreeAt) + std::chrono::nanoseconds(byteNs);
        lineOutFreeAt = arrival;
        if (packetCount > 0 && arrival > packetDeadline)
            packetCount = 0; // the timer ran out before this byte: that packet has left
        if (packetCount == 0)
            packetDeadline = arrival + latency;
        outgoing.push_back({ byte, packetDeadline });
        if (++packetCount == adapterPacketBytes) {
            // A full packet leaves at once.
            for (int i = 0; i < packetCount; ++i)
                outgoing[outgoing.size() - 1 - size_t(i)].at = arrival;
            packetCount = 0;
        }
    }
}

void PtyPort::dropQueued()
{
    outgoing.clear();
    packetCount = 0;
    lineOutFreeAt = SimClock::now();
    blocked = false;
}

bool PtyPort::nextDue(SimTime* at) const
{
    if (outgoing.empty() || blocked)
        return false;
    *at = outgoing.front().at;
    return true;
}

void PtyPort::writeDue(SimTime now)
{
    blocked = false;
    if (masterFd < 0)
        return;
    char buffer[readBufferSize];
    while (!outgoing.empty() && outgoing.front().at <= now) {
        size_t n = 0;
        while (n < outgoing.size() && n < sizeof buffer && outgoing[n].at <= now)
            buffer[n] = outgoing[n].byte, ++n;
        const ssize_t written = ::write(masterFd, buffer, n);
        if (written <= 0) {
            // The terminal's input queue is full (nobody reads the port): wait
            // until it takes bytes again.
            blocked = errno == EAGAIN || errno == EWOULDBLOCK;
            if (!blocked)
                outgoing.clear();
            return;
        }
        outgoing.erase(outgoing.begin(), outgoing.begin() + written);
    }
}
