// bench-programming: figures of the program-unit operation next to bounds measured in
// the same run.
//
// Each figure is one function that measures, works out its bound and prints both with
// their ratio (at most 1 meets the target). Figures named on the command line run alone;
// without names all run. It prints figures; it is not a test.

#include "devicebench.h"
#include "heximage.h"
#include "programunit.h"
#include "sharedvar.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QWebFrame>
#include <QWebView>

#include <algorithm>
#include <functional>
#include <vector>

#include <sys/resource.h>

namespace {

// Timings are the best of this many runs, for the tool and for the tools it is compared
// with alike: the machine is shared, and the best run is the one least disturbed.
constexpr int runs = 5;
constexpr int processMs = 120000;

// Image operations on a large image given as HEX text.
constexpr int imageBytes = 1024 * 1024;
constexpr int recordBytes = 16;
constexpr double parseShareOfConverter = 1.0 / 3.0;

// An image with a gap of filler between two records.
constexpr quint64 gapBytes = 256ull * 1024 * 1024;
constexpr double gapChecksumBoundMs = 20;
constexpr double gapPeakGrowthBoundMiB = 16;

QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

void printFigure(const QString& name, double measured, double bound, const QString& unit)
{
    out() << "  " << name << ": " << QString::number(measured, 'f', 3) << ' ' << unit << ", bound "
          << QString::number(bound, 'f', 3) << ' ' << unit << ", ratio "
          << QString::number(measured / bound, 'f', 3) << (measured <= bound ? "" : "  ABOVE BOUND")
          << '\n';
    out().flush();
}

// Best wall time of runs calls, in milliseconds.
double bestMs(const std::function<void()>& work)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

QString record(quint32 address, quint32 type, const QByteArray& data)
{
    QByteArray bytes;
    bytes.append(char(data.size()));
    bytes.append(char(address >> 8));
    bytes.append(char(address & 0xFF));
    bytes.append(char(type));
    bytes.append(data);
    quint32 sum = 0;
    for (const char c : bytes)
        sum += quint8(c);
    bytes.append(char(-sum & 0xFF));
    return QLatin1Char(':') + QString::fromLatin1(bytes.toHex().toUpper()) + QStringLiteral("\r\n");
}

// The extended linear address record that makes the following record addresses count
// from address (a multiple of 64 KiB).
QString extendedLinear(quint64 address)
{
    QByteArray upper;
    upper.append(char(address >> 24));
    upper.append(char((address >> 16) & 0xFF));
    return record(0, 4, upper);
}

// A HEX text of size bytes of pseudo-random data from address 0, in records of 16 bytes
// with an extended linear address record at every 64 KiB.
QString hexText(int size)
{
    QString text;
    quint32 state = 0x9E3779B9u;
    for (int address = 0; address < size; address += recordBytes) {
        if (address % 0x10000 == 0)
            text += extendedLinear(quint64(address));
        QByteArray data(recordBytes, Qt::Uninitialized);
        for (char& c : data) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            c = char(state >> 24);
        }
        text += record(quint32(address) & 0xFFFF, 0, data);
    }
    return text + QStringLiteral(":00000001FF\r\n");
}

// Peak resident memory since the last reset, in bytes; -1 when unknown.
qint64 peakMemory()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// Lets the kernel count the peak resident memory from now on.
bool resetPeakMemory()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// Parse plus imageCrc of a 1 MiB image from its HEX text, against a mature converter
// reading the same file and writing it as binary to /dev/null.
bool imageFromHexText()
{
    const QString text = hexText(imageBytes);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("image.hex"));
    QFile file(path);
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(text.toLatin1()) < 0)
        return false;
    file.close();

    bool converterOk = true;
    const double converterMs = bestMs([&] {
        QProcess converter;
        converter.start(QStringLiteral("srec_cat"),
            { path, QStringLiteral("-intel"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                QStringLiteral("-binary") });
        const bool finished = converter.waitForFinished(processMs);
        if (!finished || converter.exitCode() != 0)
            out() << converter.readAllStandardError();
        converterOk = converterOk && finished && converter.exitStatus() == QProcess::NormalExit
            && converter.exitCode() == 0;
    });
    if (!converterOk) {
        out() << "srec_cat failed (Debian package srecord; scripts/install-deps.sh installs it)\n";
        return false;
    }
    QString crc;
    const double toolMs = bestMs([&] { crc = HexImage::imageCrc(text, 256); });
    const HexImage::Image image = HexImage::buildImage(text);

    out() << "Image of " << imageBytes << " bytes from " << text.size()
          << " characters of HEX text (imageCrc " << crc << ", " << image.segments.size()
          << " segment(s), " << image.length << " bytes):\n";
    out() << "  srec_cat to binary: " << QString::number(converterMs, 'f', 2) << " ms\n";
    printFigure(QStringLiteral("parse + imageCrc (bound: a third of srec_cat)"), toolMs,
        converterMs * parseShareOfConverter, QStringLiteral("ms"));
    return image.length == quint64(imageBytes);
}

// The checksums of an image whose two records are 256 MiB apart: time, and peak memory
// against the same calls on an empty text.
bool largeGap()
{
    const QByteArray data(recordBytes, char(0x5A));
    const QString gapText = record(0, 0, data) + extendedLinear(recordBytes + gapBytes)
        + record(quint32((recordBytes + gapBytes) & 0xFFFF), 0, data)
        + QStringLiteral(":00000001FF\r\n");
    const auto checksums = [](const QString& text) {
        qint32 length = 0;
        const QString crcs = HexImage::imageCrc(text, 256) + QLatin1Char(' ')
            + HexImage::imageCrc(text, 64) + QLatin1Char(' ');
        const QString wordSum = HexImage::vx6ImageChecksum(text, &length);
        return crcs + wordSum + QStringLiteral(", length ") + QString::number(length);
    };

    if (!resetPeakMemory()) {
        out() << "cannot reset the peak memory count (/proc/self/clear_refs)\n";
        return false;
    }
    const QString empty = checksums(QString());
    const qint64 emptyPeak = peakMemory();
    resetPeakMemory();
    QString result;
    const double gapMs = bestMs([&] { result = checksums(gapText); });
    const qint64 gapPeak = peakMemory();
    const double growthMiB = double(gapPeak - emptyPeak) / (1024.0 * 1024.0);

    out() << "Image with a gap of " << gapBytes << " bytes between two records (checksums "
          << result << ", empty text " << empty << "):\n";
    printFigure(QStringLiteral("imageCrc 256 and 64 + vx6ImageChecksum"), gapMs, gapChecksumBoundMs,
        QStringLiteral("ms"));
    out() << "  peak memory: " << QString::number(emptyPeak / 1024.0 / 1024.0, 'f', 2)
          << " MiB empty, " << QString::number(gapPeak / 1024.0 / 1024.0, 'f', 2)
          << " MiB with the gap\n";
    printFigure(QStringLiteral("peak memory growth"), std::max(0.0, growthMiB),
        gapPeakGrowthBoundMiB, QStringLiteral("MiB"));
    return true;
}

// --- Main flash stream ------------------------------------------------------------------
//
// The main flash of a unit through its bootloader, at 115200 baud against the simulated
// unit, with a loaded page whose progress bar the stream drives. The bound: every
// character the tool sends and the 14 the unit adds at the end cross the line once (the
// echo overlaps the sending), plus one adapter latency for each wait the protocol forces
// (classic: the final echo; VX6: the echo before the last 14 characters and theirs) and
// the VX6 pause before those last characters.

constexpr int streamImageBytes = 64 * 1024;
constexpr int streamExtraCharacters = 14;
constexpr double vx6TailPauseMs = 50;
constexpr double streamRatioTarget = 1.05;

// CPU time of the calling thread (the one that runs the stream), in milliseconds.
double threadCpuMs()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

const char streamPage[] = "<html><body><img id=\"progbarImg\" width=\"8\" height=\"8\">"
                          "<span id=\"percDoneSpan\"></span></body></html>";

struct StreamFigure
{
    bool ok = false;
    double ms = 0;
    double boundMs = 0;
    double threadCpuMs = 0;
    int characters = 0;
};

StreamFigure measureMainFlashStream(bool vx6, int latencyMs)
{
    StreamFigure figure;
    QTemporaryDir dir;
    qputenv("PROGRAMMING_TOOL_PORTS_DIR", QFile::encodeName(dir.path()));
    DeviceBench bench(dir.path(), Pacing{115200, latencyMs});
    UnitContents contents = vx6 ? UnitContents::vx6("06") : UnitContents::classic("02");
    contents.startsInBootloader = true;
    bench.addUnit(QStringLiteral("ttySIM1"), contents);

    QWebView view;
    view.setHtml(QString::fromLatin1(streamPage));
    QCoreApplication::processEvents();
    SharedVar shared;
    shared.page = view.page()->mainFrame()->documentElement();
    shared.unitData.generation = vx6 ? QStringLiteral("6") : QStringLiteral("1");
    shared.unitData.sequenceNumber = qint32(contents.sequenceNumber);
    if (shared.openUnitPort(QStringLiteral("ttySIM1")))
        return figure;
    ProgramUnit program(&shared);

    const QString image = hexText(streamImageBytes);
    const QString text = ProgramUnit::flashCommandText(image, shared.unitData.generation,
                                                       contents.sequenceNumber);
    // The bar counts the characters echoed: it ends at " 100%" exactly when all came back.
    shared.progressTotal = text.size();
    figure.characters = text.size();

    const double cpuBefore = threadCpuMs();
    QElapsedTimer clock;
    clock.start();
    const bool failed = program.programMainFlash(image);
    figure.ms = clock.nsecsElapsed() / 1e6;
    figure.threadCpuMs = threadCpuMs() - cpuBefore;
    shared.closeUnitPort();

    const double characterMs = 10.0 * 1000.0 / 115200;
    const int waits = vx6 ? 2 : 1;
    figure.boundMs = (text.size() + streamExtraCharacters) * characterMs + waits * latencyMs
                     + (vx6 ? vx6TailPauseMs : 0);
    const QString percent = view.page()->mainFrame()->evaluateJavaScript(
        QStringLiteral("document.getElementById('percDoneSpan').textContent")).toString();
    // The unit holds the image: its flash gives the checksum the image gives.
    const UnitMemory flash = bench.flash(QStringLiteral("ttySIM1"));
    const QString held = QString::number(vx6 ? flash.wordSum() : flash.pageCrc(256), 16)
                             .toUpper()
                             .rightJustified(4, QLatin1Char('0'));
    const QString expected = vx6 ? HexImage::vx6ImageChecksum(image) : HexImage::imageCrc(image, 256);
    figure.ok = !failed && percent == QStringLiteral(" 100%") && held == expected;
    return figure;
}

// One stream figure: time against 1.05 x its bound, the stream thread's CPU share
// against its target.
bool mainFlashStream(bool vx6, int latencyMs)
{
    const StreamFigure f = measureMainFlashStream(vx6, latencyMs);
    const double cpuTargetPercent = latencyMs >= 16 ? 5 : 10;
    out() << (vx6 ? "VX6" : "classic") << " unit, " << latencyMs << " ms latency, "
          << streamImageBytes / 1024 << " KiB image, " << f.characters
          << " characters sent (bound " << QString::number(f.boundMs, 'f', 1) << " ms):\n";
    if (!f.ok) {
        out() << "  the stream failed\n";
        return false;
    }
    printFigure(QStringLiteral("stream time against 1.05 x the line bound"), f.ms,
        streamRatioTarget * f.boundMs,
        QStringLiteral("ms"));
    printFigure(QStringLiteral("stream thread CPU"), f.ms > 0 ? 100.0 * f.threadCpuMs / f.ms : 0,
        cpuTargetPercent, QStringLiteral("% of a core"));
    return true;
}

struct Figure {
    const char* name;
    std::function<bool()> run;
};

} // namespace

int main(int argc, char* argv[])
{
    // The stream figures drive a page in a web view; without a display it is drawn off screen.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::vector<Figure> figures = {
        { "image-from-hex-text", imageFromHexText },
        { "large-gap", largeGap },
        { "stream-classic-16ms", [] { return mainFlashStream(false, 16); } },
        { "stream-classic-1ms", [] { return mainFlashStream(false, 1); } },
        { "stream-vx6-16ms", [] { return mainFlashStream(true, 16); } },
        { "stream-vx6-1ms", [] { return mainFlashStream(true, 1); } },
    };
    const QStringList chosen = app.arguments().mid(1);
    QStringList unknown = chosen;
    bool ok = true;
    for (const Figure& figure : figures) {
        unknown.removeAll(QLatin1String(figure.name));
        if (!chosen.isEmpty() && !chosen.contains(QLatin1String(figure.name)))
            continue;
        out() << "[" << figure.name << "]\n";
        ok = figure.run() && ok;
    }
    for (const QString& name : unknown) {
        out() << "unknown figure " << name << "; figures:";
        for (const Figure& figure : figures)
            out() << ' ' << figure.name;
        out() << '\n';
        ok = false;
    }
    return ok ? 0 : 1;
}
