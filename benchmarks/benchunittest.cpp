// bench-unittest: how close a whole passing unit test comes to what its pauses and the
// line allow.
//
// Runs the test of a simulated product-33 unit on its connector board, discovery and
// read included, at 115200 baud with 1 ms and with 16 ms latency, and prints the
// measured time next to a bound computed from what the devices received in the same
// run, and the CPU time of the thread that ran the test. It prints figures; it is not
// a test.

#include "devicebench.h"
#include "heximage.h"
#include "modaldialogs.h"
#include "readunit.h"
#include "serialportsync.h"
#include "sharedvar.h"
#include "testunit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QWebFrame>
#include <QWebPage>

#include <sys/resource.h>

namespace {

constexpr int baudRate = 115200;
// Ten bit times a byte (8N1).
constexpr double byteMs = 10.0 * 1000.0 / baudRate;
constexpr double ratioTarget = 1.05;
constexpr double cpuTargetPercent = 5;
// The pins the connector board drives are set after a pause of the link's own.
constexpr double pinPauseMs = 50;

const QString boardPort = QStringLiteral("ttySIM0");
const QString unitPort = QStringLiteral("ttySIM1");
const QByteArray application = QByteArray::fromHex("0C945C000C946E000C946E000C946E00");

QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

double threadCpuMs()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

QString hexRecord(int address, const QByteArray& data)
{
    QByteArray record;
    record += char(data.size());
    record += char(address >> 8);
    record += char(address & 0xFF);
    record += char(0);
    record += data;
    int sum = 0;
    for (const char c : record)
        sum += quint8(c);
    record += char((0x100 - (sum & 0xFF)) & 0xFF);
    return QLatin1Char(':') + QString::fromLatin1(record.toHex().toUpper()) + QStringLiteral("\n");
}

// Every box is answered at once with its default button.
class AnsweringDialogs : public ModalDialogs {
public:
    QMessageBox::StandardButton messageBox(QWidget*, QMessageBox::Icon, const QString&,
        const QString& text, QMessageBox::StandardButtons,
        QMessageBox::StandardButton defaultButton) override
    {
        boxes << text;
        return defaultButton;
    }
    QString saveFileName(QWidget*, const QString&, const QString&) override { return QString(); }
    bool print(QPrinter*, QWidget*) override { return false; }
    QStringList boxes;
};

// What the devices received, turned into the time the run cannot be faster than.
struct Bound {
    double wireMs = 0;
    int roundTrips = 0;
    double pausesMs = 0;
    double simulatorMs = 0;
    double totalMs(int latencyMs) const
    {
        return wireMs + roundTrips * latencyMs + pausesMs + simulatorMs;
    }
};

// Bytes of the answer to a unit frame, echo included; how many round trips it takes
// (an echoed frame waits for the echo of each byte).
void addUnitFrame(
    const QByteArray& frame, bool* markerSet, const UnitContents& contents, Bound* bound)
{
    int answer = 0;
    int trips = 1;
    const int versionAnswer = 1 + 12 + 2; // letter, version text, line end
    switch (frame.at(0)) {
    case 'v':
    case 'r':
        answer = versionAnswer;
        break;
    case 'b':
        answer = versionAnswer;
        // With the marker set the application starts again by itself and announces it.
        if (*markerSet) {
            answer += versionAnswer;
            bound->simulatorMs += contents.autostartDelayMs;
        }
        break;
    case 'A':
    case 'B':
    case 'R':
        answer = 9;
        break;
    case 'f': // fC: echo and eight checksum characters
        answer = frame.size() + 8;
        trips = frame.size();
        break;
    case 'E': // echo and the value
        answer = frame.size() + 2;
        trips = frame.size();
        break;
    case 'e':
        if (frame.startsWith("eFF2"))
            *markerSet = frame.mid(4) == "B3";
        answer = frame.size();
        trips = frame.size();
        break;
    case 'L':
    case 'w':
    case 'N':
        answer = frame.size();
        trips = frame.size();
        break;
    case 'O': // echo and two digits per byte
        answer = frame.size() + 2 * frame.mid(4).toInt(nullptr, 16);
        trips = frame.size();
        break;
    case 'm': // header and four bytes per entry
        answer = 3 + 4 * 18;
        break;
    case 'c':
        answer = 1 + 25;
        break;
    case 'd':
        answer = 1 + 26;
        break;
    default:
        break;
    }
    bound->wireMs += (frame.size() + answer) * byteMs;
    bound->roundTrips += trips;
}

void addBoardFrame(const QByteArray& frame, Bound* bound)
{
    int answer = frame.size() + 1; // the frame repeated and "!"
    if (frame == "v")
        answer = 15;
    else if (frame.size() > 3 && frame.at(3) == 'a' && frame.at(2) == 1) // all pins
        answer = 2 * 48 + 5;
    else if (frame.size() > 3 && frame.at(3) == 'a' && frame.at(2) == 3) // one pin
        answer = 8;
    if (frame.size() > 3 && frame.at(2) == 4 && frame.at(3) == 'd')
        bound->pausesMs += pinPauseMs;
    bound->wireMs += (frame.size() + answer) * byteMs;
    bound->roundTrips += 1;
}

struct Result {
    bool passed = false;
    double elapsedMs = 0;
    double cpuMs = 0;
    Bound bound;
    QStringList boxes;
};

Result runTest(int latencyMs)
{
    Result result;
    QTemporaryDir ports;
    qputenv("PROGRAMMING_TOOL_PORTS_DIR", ports.path().toLocal8Bit());
    DeviceBench bench(ports.path(), Pacing { baudRate, latencyMs });
    UnitContents contents = UnitContents::product33();
    contents.flash.write(0, application);
    bench.addConnectorBoard(boardPort);
    bench.addUnit(unitPort, contents, boardPort);

    AnsweringDialogs dialogs;
    ModalDialogs::install(&dialogs);
    QWebPage page;
    const quint16 checksum = contents.eepromChecksum.toUShort(nullptr, 16);
    page.mainFrame()->setHtml(
        QStringLiteral(
            "<html><body><input id='strOutputF' value='%1'><input id='strOutputF3' value=''>"
            "<input id='strOutputE' value='%2'><input id='hiFlash2Version'>"
            "<img id='progbarImg'><span id='percDoneSpan'></span></body></html>")
            .arg(hexRecord(0, application),
                hexRecord(0xFE8, QByteArray(1, char(checksum & 0xFF)) + char(checksum >> 8))));
    SharedVar shared;
    shared.page = page.mainFrame()->documentElement();
    ReadUnit read(nullptr, &shared);
    TestUnit test(&shared, nullptr);

    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = threadCpuMs();

    // The sequence of the main window's test handler, for attempt 0.
    bool failed = shared.findUnitAndConnector(1) || read.readUnit(QStringLiteral("TestUnit"))
        || shared.unitData.generation != QLatin1String("2");
    if (!failed) {
        const auto field = [&shared](const char* id) {
            return shared
                .evaluate(
                    QStringLiteral("document.getElementById('%1').value").arg(QLatin1String(id)))
                .toString();
        };
        const QString flash = field("strOutputF");
        const QString eeprom = field("strOutputE");
        const QString eepromChecksum = HexImage::storedEepromCrc(eeprom);
        test.beginTest(0, eepromChecksum);
        failed = test.openConnector(shared.connectorPortName)
            || test.checkSoftwareVersions(HexImage::imageCrc(flash, 256), QString(), eepromChecksum)
            || test.startUnit(0, shared.unitData.eepromSize) || test.setupTestAlgorithm()
            || test.testDigitalInputs() || test.testDigitalOutputs() || test.testAnalogInputs()
            || test.testAnalogOutputs() || test.endTest();
    }

    result.elapsedMs = clock.nsecsElapsed() / 1e6;
    result.cpuMs = threadCpuMs() - cpuBefore;
    result.passed = !failed;
    result.boxes = dialogs.boxes;
    ModalDialogs::install(nullptr);

    // The pauses the run takes whatever the line does: the unit's power-up after the
    // board switched it on, and the settling waits of the stages (six for the digital
    // inputs, three per digital output, two for the analog inputs, one per analog
    // output level).
    Bound& bound = result.bound;
    bound.pausesMs += SharedVar::powerUpMs;
    const int settles = 6 + 3 * test.digitalOutputPins.size() + 2 + test.analogOutputSteps.size();
    bound.pausesMs += settles * TestUnit::settleMs;
    bool markerSet = contents.autostartMarker;
    for (const QByteArray& frame : bench.receivedFrames(unitPort))
        if (!frame.isEmpty())
            addUnitFrame(frame, &markerSet, contents, &bound);
    for (const QByteArray& frame : bench.receivedFrames(boardPort))
        if (!frame.isEmpty())
            addBoardFrame(frame, &bound);
    return result;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    out() << "bench-unittest: a whole passing test of a product-33 unit, discovery and read "
             "included\n";
    out() << "latency  measured      bound  (wire   trips x latency  pauses  simulator)  ratio   "
             "thread CPU\n";
    bool allPassed = true;
    for (const int latencyMs : { 1, 16 }) {
        const Result r = runTest(latencyMs);
        const double bound = r.bound.totalMs(latencyMs);
        const double ratio = r.elapsedMs / bound;
        const double cpu = 100.0 * r.cpuMs / r.elapsedMs;
        out() << QStringLiteral("%1 ms  %2 ms  %3 ms  (%4  %5 x %1  %6  %7)  %8%9  %10 %%11%12\n")
                     .arg(latencyMs, 2)
                     .arg(r.elapsedMs, 9, 'f', 1)
                     .arg(bound, 9, 'f', 1)
                     .arg(r.bound.wireMs, 6, 'f', 1)
                     .arg(r.bound.roundTrips)
                     .arg(r.bound.pausesMs, 6, 'f', 0)
                     .arg(r.bound.simulatorMs, 4, 'f', 0)
                     .arg(ratio, 5, 'f', 3)
                     .arg(ratio <= ratioTarget ? QString() : QStringLiteral(" MISSED"))
                     .arg(cpu, 5, 'f', 2)
                     .arg(cpu <= cpuTargetPercent ? QString() : QStringLiteral(" MISSED"))
                     .arg(r.passed ? QString()
                                   : QStringLiteral("  TEST FAILED: ")
                                 + r.boxes.join(QLatin1String(" | ")));
        out().flush();
        allPassed = allPassed && r.passed;
    }
    out() << QStringLiteral("targets: ratio at most %1, thread CPU at most %2 % of the run\n")
                 .arg(ratioTarget)
                 .arg(cpuTargetPercent);
    return allPassed ? 0 : 1;
}
