// bench-programming: figures of the program-unit operation next to bounds measured in
// the same run.
//
// Each figure is one function that measures, works out its bound and prints both with
// their ratio (at most 1 meets the target). Figures named on the command line run alone;
// without names all run. It prints figures; it is not a test.

#include "heximage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <functional>
#include <vector>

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

struct Figure {
    const char* name;
    std::function<bool()> run;
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const std::vector<Figure> figures = {
        { "image-from-hex-text", imageFromHexText },
        { "large-gap", largeGap },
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
