// bench-seriallink: how close the serial link comes to what the line allows.
//
// Drives SerialPortSync against simulated devices at 115200 baud and prints, for
// three sequences, the measured time next to a lower bound, and the CPU time the
// link's thread used while it waited. It prints figures; it is not a test.

#include "devicebench.h"
#include "serialportsync.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int baudRate = 115200;
// Also the default number of entries in main, and the modulus that wraps entry addresses.
constexpr int classicEepromBytes = 4096;
constexpr int vx6BlockBytes = 512;
// Sent as the eight address digits after "E" in the first block frame.
const QByteArray vx6BlockAddress = "80800000";

// Frame and answer sizes on the wire.
constexpr int writeFrameBytes = 6; // "e" + 3 address digits + 2 value digits, each echoed
constexpr int blockFirstFrame = 9; // "E" + 8 address digits
constexpr int blockFirstAnswer = 11; // the frame repeated + 2 hex digits
constexpr int blockNextFrame = 2; // "E+"
constexpr int blockNextAnswer = 4; // "E+" + 2 hex digits
// The identification of a port with nothing behind it: the link waits 150 ms for a
// first byte, then 25 ms more before it calls the port silent.
constexpr double silentPortWaitMs = 150 + 25;
// Compared in main with the slowest of the silent identifications.
constexpr double silentPortTargetMs = 200;
// Measured time may exceed the lower bound by at most 10 %.
constexpr double ratioTarget = 1.1;
// Share of one core that the link's thread may use during a sequence.
constexpr double cpuTargetPercent = 5;

QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

// CPU time of the calling thread and of the whole process, in milliseconds.
struct CpuTimes {
    double thread = 0;
    double process = 0;

    static CpuTimes now()
    {
        // Adds user and system time, turning seconds and microseconds into milliseconds.
        auto ms = [](const rusage& r) {
            return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3
                + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
        };
        rusage self {};
        rusage thread {};
        getrusage(RUSAGE_SELF, &self);
        getrusage(RUSAGE_THREAD, &thread);
        // Thread first, then process, in the order of the fields.
        return CpuTimes { ms(thread), ms(self) };
    }
};

// The lower bound of a sequence: every byte crosses the line once (ten bit times),
// every round trip waits for the adapter's latency once, plus what the protocol
// itself prescribes to wait.
struct LowerBound {
    qint64 wireBytes = 0;
    qint64 roundTrips = 0;
    double prescribedMs = 0;

    // Ten bit times a byte at 115200 baud is about 0.0868 ms, so 3086 bytes take about 267.9 ms.
    double wireMs() const { return wireBytes * 10.0 * 1000.0 / baudRate; }
    // Latency is applied per round trip, so one bound yields figures for any latency. Example:
    // 3086 wire bytes and 512 round trips give 779.9 ms at 1 ms and 8459.9 ms at 16 ms.
    double totalMs(int latencyMs) const { return wireMs() + roundTrips * latencyMs + prescribedMs; }
};

struct Measurement {
    QString name;
    double referenceMs = 0; // the same bytes through the reference client
    int latencyMs = 0;
    double elapsedMs = 0;
    CpuTimes cpu;
    LowerBound bound;
    bool ok = false;
    QString note;
};

void report(const Measurement& m)
{
    const double boundMs = m.bound.totalMs(m.latencyMs);
    // A zero bound reports a ratio of 0 instead of dividing by it.
    const double ratio = boundMs > 0 ? m.elapsedMs / boundMs : 0;
    const double threadCpu = 100.0 * m.cpu.thread / m.elapsedMs;
    const double processCpu = 100.0 * m.cpu.process / m.elapsedMs;
    out() << QStringLiteral("%1, latency %2 ms%3\n")
                 .arg(m.name)
                 .arg(m.latencyMs)
                 .arg(m.ok ? QString() : QStringLiteral("  [FAILED: %1]").arg(m.note));
    out() << QStringLiteral("  measured %1 ms; lower bound %2 ms = wire %3 ms (%4 bytes) + "
                            "%5 round trips x %6 ms + prescribed waits %7 ms\n")
                 .arg(m.elapsedMs, 0, 'f', 1)
                 .arg(boundMs, 0, 'f', 1)
                 .arg(m.bound.wireMs(), 0, 'f', 1)
                 .arg(m.bound.wireBytes)
                 .arg(m.bound.roundTrips)
                 .arg(m.latencyMs)
                 .arg(m.bound.prescribedMs, 0, 'f', 0);
    out() << QStringLiteral("  ratio %1 (target <= %2)%3; the same sequence at 1 ms latency "
                            "is bounded by %4 ms, at 16 ms by %5 ms\n")
                 .arg(ratio, 0, 'f', 3)
                 .arg(ratioTarget)
                 .arg(ratio <= ratioTarget ? QString() : QStringLiteral("  MISSED"))
                 .arg(m.bound.totalMs(1), 0, 'f', 1)
                 .arg(m.bound.totalMs(16), 0, 'f', 1);
    // Silent identifications never set referenceMs, so they print no reference line.
    if (m.referenceMs > 0)
        out() << QStringLiteral("  reference client (plain poll(), same bytes): %1 ms, ratio %2 "
                                "(what the simulator allows)\n")
                     .arg(m.referenceMs, 0, 'f', 1)
                     .arg(m.referenceMs / boundMs, 0, 'f', 3);
    out() << QStringLiteral("  CPU while waiting: link thread %1 % of a core (target <= %2 %)%3, "
                            "whole process with the simulator's thread %4 %\n")
                 .arg(threadCpu, 0, 'f', 2)
                 .arg(cpuTargetPercent)
                 .arg(threadCpu <= cpuTargetPercent ? QString() : QStringLiteral("  MISSED"))
                 .arg(processCpu, 0, 'f', 2);
    out().flush();
}

// Times one call of body, which fills the note on failure and returns whether the sequence
// succeeded.
template <typename Body>
Measurement measure(const QString& name, int latencyMs, const LowerBound& bound, Body body)
{
    Measurement m;
    m.name = name;
    m.latencyMs = latencyMs;
    m.bound = bound;
    const CpuTimes before = CpuTimes::now();
    QElapsedTimer timer;
    timer.start();
    m.ok = body(&m.note);
    m.elapsedMs = timer.nsecsElapsed() / 1e6;
    const CpuTimes after = CpuTimes::now();
    // Only CPU time spent during body counts; the process figure includes the simulator's thread.
    m.cpu = CpuTimes { after.thread - before.thread, after.process - before.process };
    return m;
}

// The floor the simulator allows: the same bytes exchanged by a client that does
// nothing but write and block in poll() until the answer is complete.
class ReferenceClient {
public:
    explicit ReferenceClient(const QString& path)
    {
        // Non-blocking, so read returns at once and poll alone does the waiting; O_NOCTTY keeps
        // the device from becoming the controlling terminal.
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios settings {};
        tcgetattr(fd, &settings);
        cfmakeraw(&settings);
        tcsetattr(fd, TCSANOW, &settings);
        // Discards bytes left over from earlier use, so they do not count toward an answer.
        tcflush(fd, TCIOFLUSH);
    }
    ~ReferenceClient() { ::close(fd); }

    // Writes the bytes and reads until `count` bytes came or timeoutMs passed.
    QByteArray exchange(const QByteArray& bytes, int count, int timeoutMs = 1000)
    {
        // A short or failed write returns an empty answer, which callers see as a mismatch.
        if (::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size())
            return {};
        QByteArray answer;
        while (answer.size() < count) {
            pollfd p { fd, POLLIN, 0 };
            // The timeout applies to each wait for data, not to the whole exchange, so a slow
            // trickle can take longer than timeoutMs.
            if (::poll(&p, 1, timeoutMs) <= 0)
                break;
            char buffer[256];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            // End of file or a read error ends the loop, and the answer may be shorter than count.
            if (n <= 0)
                break;
            answer.append(buffer, int(n));
        }
        return answer;
    }

private:
    int fd = -1;
};

QByteArray hex(int value, int digits)
{
    // Pads with leading zeros but never truncates; for example hex(255, 3) gives "0FF".
    return QByteArray::number(value, 16).toUpper().rightJustified(digits, '0');
}

// (1) The classic EEPROM written entry by entry through the echo pipeline.
Measurement classicEepromWrite(DeviceBench& bench, const QString& port, int entries, int latencyMs)
{
    LowerBound bound;
    bound.wireBytes = qint64(entries) * writeFrameBytes * 2; // each byte and its echo
    bound.roundTrips = qint64(entries) * writeFrameBytes; // one per echoed byte
    // Starts from the unit's current EEPROM, so addresses the sequence does not touch still
    // compare equal afterwards.
    QByteArray expected = bench.eeprom(port);
    QList<QByteArray> list;
    for (int i = 0; i < entries; ++i) {
        // With more than 4096 entries, addresses wrap and are written again; expected keeps the
        // last value written to each address.
        const int address = i % classicEepromBytes;
        // For example i = 1 gives 48 (0x30), so the entry is "001" + "30" = "00130".
        const int value = (i * 37 + 11) & 0xFF;
        list.append(hex(address, 3) + hex(value, 2));
        expected[address] = char(value);
    }
    SerialPortSync link;
    if (!link.openPort(port)) {
        Measurement m;
        m.name = QStringLiteral("EEPROM write");
        m.note = QStringLiteral("port does not open");
        return m;
    }
    Measurement m
        = measure(QStringLiteral("(1) classic EEPROM write, %1 writeEEPROM entries").arg(entries),
            latencyMs, bound, [&](QString* note) {
                // The echo state is reset once for the whole batch, before the first entry is
                // sent.
                link.echoLog.clear();
                link.echoPosition = 0;
                link.frameCount = entries;
                for (const QByteArray& entry : qAsConst(list)) {
                    link.sendCommand(SerialPortSync::writeEEPROM, entry);
                    // Stops at the first entry that timed out or had its echo mismatch, and names
                    // that entry in the note.
                    if (link.timedOut || link.echoMismatch) {
                        *note = QStringLiteral("entry %1: %2")
                                    .arg(QString::fromLatin1(entry),
                                        link.timedOut ? "timed out" : "echo mismatch");
                        return false;
                    }
                }
                return true;
            });
    link.closePort();
    // Checked only after every send succeeded, so an earlier failure keeps its own note.
    if (m.ok && bench.eeprom(port) != expected) {
        m.ok = false;
        m.note = QStringLiteral("the unit's EEPROM differs from what was written");
    }
    // Opened only after the link has closed the port, and measured against the same bound so its
    // time can stand next to the link's.
    ReferenceClient client(bench.linkPath(port));
    m.referenceMs = measure(QString(), latencyMs, bound, [&](QString*) {
        for (const QByteArray& entry : qAsConst(list)) {
            // Sends the "e" command and each digit one byte at a time, waiting for each echo. That
            // gives one round trip per byte, as the bound counts: 4096 entries make 24576 round
            // trips and 49152 wire bytes, about 28.8 s at 1 ms latency.
            for (char byte : "e" + entry) {
                const QByteArray one(1, byte);
                // Each echo must equal the byte just sent.
                if (client.exchange(one, 1) != one)
                    return false;
            }
        }
        return true;
    }).elapsedMs;
    return m;
}

// (2) The VX6 EEPROM block read, one exchange per byte.
Measurement vx6BlockRead(DeviceBench& bench, const QString& port, int latencyMs)
{
    LowerBound bound;
    // A 512-byte block gives 9 + 11 + 511 × (2 + 4) = 3086 wire bytes.
    bound.wireBytes = blockFirstFrame + blockFirstAnswer
        + qint64(vx6BlockBytes - 1) * (blockNextFrame + blockNextAnswer);
    bound.roundTrips = vx6BlockBytes;
    SerialPortSync link;
    link.openPort(port);
    QByteArray answer;
    Measurement m = measure(QStringLiteral("(2) VX6 block read, %1 bytes").arg(vx6BlockBytes),
        latencyMs, bound, [&](QString* note) {
            answer = link.sendCommand(
                SerialPortSync::VX6ReadEEPROMBlock, vx6BlockAddress, vx6BlockBytes);
            if (link.timedOut || link.echoMismatch) {
                *note = link.timedOut ? "timed out" : "echo mismatch";
                return false;
            }
            return true;
        });
    link.closePort();
    // The answer is hex text. After decoding, it must equal the unit's whole EEPROM, so the two
    // are equal only if that EEPROM is exactly the 512 bytes read.
    if (m.ok && QByteArray::fromHex(answer) != bench.eeprom(port)) {
        m.ok = false;
        m.note = QStringLiteral("the block read differs from the unit's EEPROM");
    }
    ReferenceClient client(bench.linkPath(port));
    m.referenceMs = measure(QString(), latencyMs, bound, [&](QString*) {
        // The first frame is "E" plus eight address digits, and its answer repeats those nine
        // characters plus two hex digits.
        if (client.exchange("E" + vx6BlockAddress, blockFirstAnswer).size() != blockFirstAnswer)
            return false;
        for (int i = 1; i < vx6BlockBytes; ++i) {
            if (client.exchange("E+", blockNextAnswer).size() != blockNextAnswer)
                return false;
        }
        return true;
    }).elapsedMs;
    return m;
}

// (3) whoIsThere on a port with nothing behind it that answers.
Measurement silentIdentification(const QString& port, int latencyMs, int repeats)
{
    LowerBound bound;
    bound.wireBytes = 1; // "v"
    // No round trips are counted, so the bound is about 175.1 ms at any latency: 175 ms of
    // prescribed wait plus one byte.
    bound.prescribedMs = silentPortWaitMs;
    QList<Measurement> runs;
    // Each repeat opens a new link, so every identification starts on a freshly opened port.
    for (int i = 0; i < repeats; ++i) {
        SerialPortSync link;
        link.openPort(port);
        runs.append(
            measure(QStringLiteral("(3) silent port identification (slowest of %1)").arg(repeats),
                latencyMs, bound, [&](QString* note) {
                    const QByteArray answer = link.sendCommand(SerialPortSync::whoIsThere);
                    // Silence must come back as an empty answer without a timeout; either an
                    // answer or a timeout counts as failure.
                    if (!answer.isEmpty() || link.timedOut) {
                        *note = QStringLiteral("answer %1, timedOut %2")
                                    .arg(QString::fromLatin1(answer.toHex()))
                                    .arg(link.timedOut);
                        return false;
                    }
                    return true;
                }));
        link.closePort();
    }
    // All runs share one name and bound, so the slowest of the five from main stands for the
    // figure.
    return *std::max_element(runs.cbegin(), runs.cend(),
        [](const auto& a, const auto& b) { return a.elapsedMs < b.elapsedMs; });
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.contains("--help") || args.contains("-h")) {
        out() << "Usage: bench-seriallink [--eeprom-entries N] [--eeprom-at-16ms]\n"
                 "Measures the serial link against the device simulator at 115200 baud:\n"
                 "(1) a classic EEPROM write sequence (4096 entries by default; at 1 ms\n"
                 "latency, and at 16 ms too with --eeprom-at-16ms, which takes ~7 minutes),\n"
                 "(2) a 512-byte VX6 block read and (3) a silent-port identification, both\n"
                 "at 1 and 16 ms latency.\n";
        return 0;
    }
    int entries = classicEepromBytes;
    const int entriesAt = args.indexOf("--eeprom-entries");
    // Index 0 is the program name, so the flag counts only as a later argument. A missing or
    // non-numeric value leaves 4096 or gives at least 1.
    if (entriesAt > 0 && entriesAt + 1 < args.size())
        entries = qMax(1, args.at(entriesAt + 1).toInt());
    const bool eepromAt16 = args.contains("--eeprom-at-16ms");

    QTemporaryDir dir;
    qputenv("PROGRAMMING_TOOL_PORTS_DIR", QFile::encodeName(dir.path()));
    // The initial 1 ms pacing is replaced by setPacing at the start of each latency pass.
    DeviceBench bench(dir.path(), Pacing { baudRate, 1 });
    bench.addUnit("ttySIM1", UnitContents::classic("02"));
    bench.addUnit("ttySIM2", UnitContents::vx6("06"));
    bench.addSilentPort("ttySIM3");

    out() << "Serial link against the device simulator, " << baudRate
          << " baud (8N1: 86.8 us a byte).\n"
             "Lower bound of a sequence = wire time of every byte it sends and receives\n"
             "+ one adapter latency per round trip the protocol needs (a request whose\n"
             "answer must come back before the next request goes out) + the waits the\n"
             "protocol prescribes. Ratio = measured / lower bound. The reference client\n"
             "exchanges the same bytes with nothing but write() and poll(): what the\n"
             "simulator and this machine allow, so the rest is the link's own.\n\n";
    out().flush();

    bool allOk = true;
    for (int latency : { 1, 16 }) {
        bench.setPacing(Pacing { baudRate, latency });
        // The EEPROM write at 16 ms takes about 397 s with the default entries, so it runs only
        // when asked for.
        if (latency == 1 || eepromAt16) {
            const Measurement m = classicEepromWrite(bench, "ttySIM1", entries, latency);
            report(m);
            allOk = allOk && m.ok;
        }
        const Measurement block = vx6BlockRead(bench, "ttySIM2", latency);
        report(block);
        const Measurement silent = silentIdentification("ttySIM3", latency, 5);
        report(silent);
        out() << QStringLiteral("  silent port identified in %1 ms (target <= %2 ms)%3\n\n")
                     .arg(silent.elapsedMs, 0, 'f', 1)
                     .arg(silentPortTargetMs)
                     .arg(silent.elapsedMs <= silentPortTargetMs ? QString()
                                                                 : QStringLiteral("  MISSED"));
        out().flush();
        // The EEPROM result is already included in allOk above, when that sequence ran.
        allOk = allOk && block.ok && silent.ok;
    }
    return allOk ? 0 : 1;
}
