// Programming the unit's coprocessors against the simulated unit: coprocessors 0 and 1
// behind the classic application's in-system programmer, the VX6 coprocessor behind the
// AWIRE programmer. What counts is what the coprocessor holds afterwards, the commands
// the unit received, and what the page, the boxes, the log and the board's LEDs show.
#include "devicebench.h"
#include "heximage.h"
#include "programunit.h"
#include "recordingdialogs.h"
#include "serialportsync.h"
#include "serialprotocol.h"
#include "sharedvar.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWebFrame>
#include <QWebPage>
#include <QtTest>

#include <memory>

using Led = DeviceBench::BoardLed;

namespace {

// Simulated port names: the connector board on one, and the unit added behind that board on the
// other. IspRun switches the board's power on through the first and programs through the second.
const QString board = QStringLiteral("ttySIM0");
const QString unit = QStringLiteral("ttySIM1");
// What the page's checksum fields hold before a run. A check that still reads this value shows
// that the run wrote nothing into that field.
const QString oldValue = QStringLiteral("old");

// Which operation a row drives.
enum class Case { Second, Third, Vx6 };

// Reads the whole tool log from the Documents folder. A missing or unreadable file gives an empty
// array, so IspRun::run counts everything found after the run as new.
QByteArray logContents()
{
    QFile file(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
        + QStringLiteral("/Progamming-Tool-Logfile.txt"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds one Intel HEX record: count, big-endian address, type and data, then the two's-complement
// checksum of those bytes, in upper-case hex with a line feed. For address 0x0010, type 0 and the
// byte 0x33, the body is 01 00 10 00 33, which sums to 0x44, so the checksum is 0xBC and the
// record reads :0100100033BC.
QString record(quint16 address, int type, const QByteArray& data)
{
    QByteArray body;
    body.append(char(data.size()));
    body.append(char(address >> 8));
    body.append(char(address & 0xFF));
    body.append(char(type));
    body.append(data);
    quint8 sum = 0;
    // The sum is kept modulo 256, so the appended negation makes the bytes of the whole record add
    // up to zero.
    for (const char byte : body)
        sum = quint8(sum + quint8(byte));
    body.append(char(quint8(-sum)));
    return QLatin1Char(':') + QString::fromLatin1(body.toHex().toUpper()) + QLatin1Char('\n');
}

// Data records of 16 bytes from address 0, then the end-of-file record.
QString hexImage(const QByteArray& bytes)
{
    QString text;
    // 700 bytes give 43 full records and one of 12 (700 = 43 × 16 + 12), each using its offset as
    // the address. The offset is stored in 16 bits, so only images below 64 KiB get distinct
    // addresses.
    for (int offset = 0; offset < bytes.size(); offset += 16)
        text += record(quint16(offset), 0, bytes.mid(offset, 16));
    return text + record(0, 1, QByteArray());
}

// Deterministic filler. Each step advances a linear congruential state and keeps bits 16 to 23 as
// the byte, so a given seed always yields the same bytes and every run compares the same image.
QByteArray madeUpBytes(int count, quint32 seed)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes.append(char(seed >> 16));
    }
    return bytes;
}

// The image every coprocessor case programs. At 700 bytes it spans several 256-byte and 64-byte
// pages.
const QByteArray coprocessorBytes = madeUpBytes(700, 11);

// The checksum the page would supply: a CRC over 256-byte pages for the second image, over 64-byte
// pages for the third, and the VX6 word checksum otherwise. Case::Vx6 breaks out of the switch so
// the function returns a value on every path.
QString expectedCrcOf(Case which, const QString& text)
{
    switch (which) {
    case Case::Second:
        return HexImage::imageCrc(text, 256);
    case Case::Third:
        return HexImage::imageCrc(text, 64);
    case Case::Vx6:
        break;
    }
    return HexImage::vx6ImageChecksum(text);
}

QList<QByteArray> repeated(const QByteArray& frame, int times)
{
    QList<QByteArray> frames;
    for (int i = 0; i < times; ++i)
        frames << frame;
    return frames;
}

// Which simulated coprocessor memory each case writes: Second goes to 1 and Third to 0, matching
// the fi1 and fi0 commands in the expected lists, and VX6 goes to 2.
int memoryIndexOf(Case which)
{
    return which == Case::Second ? 1 : which == Case::Third ? 0 : 2;
}

} // namespace

// Lets QTest data columns and QFETCH carry these types as QVariant values.
Q_DECLARE_METATYPE(Case)
Q_DECLARE_METATYPE(UnitContents)
Q_DECLARE_METATYPE(QList<Fault>)

// The shared state on the test page, the unit's port opened on a simulated unit that the
// connector board has switched on, and the program-unit operations.
class IspRun {
public:
    // Each step can fail and return early, leaving ready false. The ports variable is set to the
    // bench's temporary directory before the bench is built. Then the page loads so shared.page
    // has a document, the board and the unit are added, the board's power is switched on, the
    // faults are armed, and the unit's port opens last.
    IspRun(const UnitContents& contents, const QString& generation, const QList<Fault>& faults = {},
        const Pacing& pacing = Pacing::unpaced())
    {
        qputenv("PROGRAMMING_TOOL_PORTS_DIR", portsDir.path().toLocal8Bit());
        bench = std::make_unique<DeviceBench>(portsDir.path(), pacing);
        QFile file(QStringLiteral(SOURCE_ROOT "/tests/programming/pages/isp.html"));
        if (!file.open(QIODevice::ReadOnly))
            return;
        webPage.mainFrame()->setHtml(QString::fromUtf8(file.readAll()));
        shared.page = webPage.mainFrame()->documentElement();
        if (!bench->addConnectorBoard(board) || !bench->addUnit(unit, contents, board))
            return;
        // As the discovery leaves it: the ports seen, the board and the unit named.
        shared.scanPorts();
        shared.connectorPortName = board;
        shared.unitPortName = unit;
        if (!shared.connectorPort->openPort(board))
            return;
        // The power goes on over a short-lived opening of the board's port. That port is closed
        // again, so only the unit's port stays open for the run.
        shared.connectorPort->sendCommand(SerialPortSync::powerSwitchOn);
        shared.connectorPort->closePort();
        for (const Fault& fault : faults)
            bench->addFault(unit, fault);
        // The generation set here is what nothingToProgram varies to make a run send nothing at
        // all.
        shared.unitData.generation = generation;
        shared.unitData.sequenceNumber = qint32(contents.sequenceNumber);
        shared.unitData.serialNumber = QStringLiteral("01.02.03-ABCD-0000042");
        // ready holds only when openUnitPort returns false, the same false-means-success
        // convention the program functions follow in run().
        ready = !shared.openUnitPort(unit);
    }

    // Runs one case; the progress bar is set up as if these records were the whole run.
    bool run(Case which, const QString& text, const QString& expectedCrc)
    {
        // Recording the log's length before the run lets newLog keep only the lines this run
        // appends.
        logBefore = logContents();
        shared.progressDone = 0;
        // The total counts every character except line feeds. A full 16-byte record is 43
        // characters (a colon plus 2 × 21 digits). The progress checks in programsTheCoprocessor
        // rely on this total to end at exactly 100%.
        shared.progressTotal = text.size() - text.count(QLatin1Char('\n'));
        QElapsedTimer clock;
        clock.start();
        bool failed = false;
        // Each program function returns true on failure, and run passes that result straight
        // through.
        switch (which) {
        case Case::Second:
            failed = program.programSecondImage(text, expectedCrc);
            break;
        case Case::Third:
            failed = program.programThirdImage(text, expectedCrc);
            break;
        case Case::Vx6:
            failed = program.programCoprocessorVx6(text, expectedCrc);
            break;
        }
        elapsedMs = clock.elapsed();
        // Only the bytes past the earlier length are taken as new, which assumes the tool only
        // ever appends to the log.
        newLog = logContents().mid(logBefore.size());
        return failed;
    }

    // Evaluates a script in the test page's main frame; field() uses it to read an input's current
    // value by its id.
    QVariant js(const QString& script) { return webPage.mainFrame()->evaluateJavaScript(script); }
    QString field(const QString& id)
    {
        return js(QStringLiteral("document.getElementById('%1').value").arg(id)).toString();
    }
    // The commands the unit took, without the records of the image.
    QList<QByteArray> commands() const
    {
        QList<QByteArray> frames;
        // Record frames start with ':', so what remains is the command sequence that the expected
        // lists describe.
        for (const QByteArray& frame : bench->receivedFrames(unit))
            if (!frame.startsWith(':'))
                frames << frame;
        return frames;
    }
    QStringList boxTexts() const
    {
        QStringList texts;
        for (const auto& box : dialogs.boxes)
            texts << box.text;
        return texts;
    }
    QStringList logLines() const
    {
        QStringList lines;
        // Blank lines from the trailing line feed are skipped. section(tab, 2) drops the first two
        // tab-separated fields, so a message and a code in the third and fourth fields come back
        // as "message<TAB>code", the form checkReportedFailure expects.
        for (const QByteArray& line : newLog.split('\n'))
            if (!line.isEmpty())
                lines << QString::fromUtf8(line).section(QLatin1Char('\t'), 2);
        return lines;
    }

    // Member order matters: portsDir is built before bench and outlives it, and shared is built
    // before program, which holds a pointer to it.
    RecordingDialogs dialogs;
    QTemporaryDir portsDir;
    // Created in the constructor, after the ports variable is set, rather than at declaration.
    std::unique_ptr<DeviceBench> bench;
    QWebPage webPage;
    SharedVar shared;
    ProgramUnit program { &shared };
    bool ready = false;
    QByteArray logBefore;
    QByteArray newLog;
    qint64 elapsedMs = 0;
};

// Each slot pair is a data table and its test. Every row builds a fresh IspRun, so no simulated
// port, page, log offset or fault carries over between rows.
class CoprocessorIspTest : public QObject {
    Q_OBJECT

private slots:
    void programsTheCoprocessor_data();
    void programsTheCoprocessor();
    void nothingToProgram_data();
    void nothingToProgram();
    void classicFailures_data();
    void classicFailures();
    void vx6Failures_data();
    void vx6Failures();

private:
    // Checks everything a reported failure must leave behind: the result code, exactly one message
    // box and one log line carrying the message and code, the board's red LED with the power off,
    // and both checksum fields unchanged.
    static void checkReportedFailure(IspRun& run, const QString& key, const QString& code);
};

// Texts of the message keys on the test page.
static const QString flashFailed = QStringLiteral("Programming the coprocessor failed.");
static const QString notStarting = QStringLiteral("The unit did not start.");
static const QString notFound = QStringLiteral("Unit not found.");

void CoprocessorIspTest::checkReportedFailure(IspRun& run, const QString& text, const QString& code)
{
    QCOMPARE(run.shared.resultCode, code);
    // The box text reads "message (code)", for example "Programming the coprocessor failed.
    // (3fsK1)".
    QCOMPARE(run.boxTexts(), QStringList { text + QStringLiteral(" (") + code + QLatin1Char(')') });
    QCOMPARE(run.logLines(), QStringList { text + QLatin1Char('\t') + code });
    QCOMPARE(run.bench->led(board), Led::Red);
    QCOMPARE(run.bench->powerSwitch(board), false);
    // No checksum of a failed coprocessor reaches the page.
    QCOMPARE(run.field(QStringLiteral("hiFlash2CRC")), oldValue);
    QCOMPARE(run.field(QStringLiteral("hiFlash3CRC")), oldValue);
}

// Each row names the operation, the unit's generation and contents, the armed faults, whether the
// bench paces the link, and the exact command sequence the unit must receive, records excluded.
void CoprocessorIspTest::programsTheCoprocessor_data()
{
    QTest::addColumn<Case>("which");
    QTest::addColumn<QString>("generation");
    QTest::addColumn<UnitContents>("contents");
    QTest::addColumn<QList<Fault>>("faults");
    QTest::addColumn<bool>("paced");
    QTest::addColumn<QList<QByteArray>>("commands");

    const UnitContents classic = UnitContents::classic("02");
    // Coprocessor 1's sequence. Coprocessor 0's sequence adds "fo" before the programmer commands
    // and "fp" after them.
    const QList<QByteArray> one { "v", "N1", "fi1", "fs", "fu", "fe", "fh", "fc", "fl", "fd",
        "N0" };
    const QList<QByteArray> zero { "v", "N1", "fo", "fi0", "fs", "fu", "fe", "fh", "fc", "fl", "fd",
        "fp", "N0" };
    QTest::newRow("coprocessor 1, generation 3")
        << Case::Second << "3" << classic << QList<Fault>() << false << one;
    QTest::newRow("coprocessor 1 at 16 ms latency")
        << Case::Second << "3" << classic << QList<Fault>() << true << one;
    QTest::newRow("coprocessor 0, generation 3")
        << Case::Third << "3" << classic << QList<Fault>() << false << zero;
    QTest::newRow("coprocessor 0, generation 2")
        << Case::Third << "2" << classic << QList<Fault>() << false << zero;
    QList<QByteArray> fifth = zero;
    // Four insertions at index 3, just after "fo", give five "fi0" in a row: four refused and the
    // fifth accepted.
    for (int refused = 0; refused < 4; ++refused)
        fifth.insert(3, "fi0");
    QTest::newRow("initializeISP accepted on the fifth attempt")
        << Case::Third << "2" << classic << QList<Fault> { Fault::refusedInitialization(4) }
        << false << fifth;

    UnitContents inBootloader = classic;
    inBootloader.startsInBootloader = true;
    // The unit is asked its version once, then sent "r", and the rest follows without a second
    // "v".
    QTest::newRow("classic unit in its bootloader starts the application first")
        << Case::Second << "3" << inBootloader << QList<Fault>() << false
        << QList<QByteArray> { "v", "r" } + one.mid(1);

    UnitContents vx6 = UnitContents::vx6("06");
    // The VX6 sequence up to the checksum read; each row appends its own "pC" reads.
    const QList<QByteArray> awire { "v", "pa", "pe", "N1", "pf", "N0", "pu", "pl", "pA" };
    QTest::newRow("VX6 coprocessor, checksum ready at the third read")
        << Case::Vx6 << "6" << vx6 << QList<Fault>() << false
        << awire + QList<QByteArray> { "pC", "pC", "pC" };
    // Nine busy reads push the ready checksum to the tenth read, the most the programmer makes.
    vx6.vx6CoprocessorBusyReads = 9;
    QTest::newRow("VX6 coprocessor, checksum ready at the last read")
        << Case::Vx6 << "6" << vx6 << QList<Fault>() << false << awire + repeated("pC", 10);
    vx6.vx6CoprocessorBusyReads = 0;
    vx6.startsInBootloader = true;
    // After the restart the search for the unit asks it for its version, then the
    // programming does.
    QTest::newRow("VX6 unit restarted into its application first")
        << Case::Vx6 << "6" << vx6 << QList<Fault>() << false
        << QList<QByteArray> { "v", "r", "v", "v" } + awire.mid(1) + QList<QByteArray> { "pC" };
}

void CoprocessorIspTest::programsTheCoprocessor()
{
    QFETCH(Case, which);
    QFETCH(QString, generation);
    QFETCH(UnitContents, contents);
    QFETCH(QList<Fault>, faults);
    QFETCH(bool, paced);
    QFETCH(QList<QByteArray>, commands);

    // Paced rows run the bench at 115200 with 16 ms latency, as the row name says.
    IspRun run(contents, generation, faults, paced ? Pacing { 115200, 16 } : Pacing::unpaced());
    QVERIFY(run.ready);
    const QString text = hexImage(coprocessorBytes);
    const QString crc = expectedCrcOf(which, text);
    QVERIFY(!run.run(which, text, crc));

    QVERIFY2(run.dialogs.boxes.isEmpty(), qPrintable(run.boxTexts().join(QLatin1Char('|'))));
    QVERIFY(run.newLog.isEmpty());
    QVERIFY(run.shared.resultCode.isEmpty());
    // The board is never released (a restart's search for the unit may show its LEDs).
    QVERIFY(!run.bench->ledHistory(board).contains(Led::Red));
    QVERIFY(run.bench->powerSwitch(board));
    QCOMPARE(run.commands(), commands);
    // The coprocessor holds the image, descrambled by the unit with its own number.
    const UnitMemory memory = run.bench->coprocessorMemory(unit, memoryIndexOf(which));
    // The first 700 bytes must match and the byte just past them must still be 0xFF, so nothing
    // was written beyond the image.
    QCOMPARE(memory.read(0, coprocessorBytes.size()), coprocessorBytes);
    QCOMPARE(memory.at(quint32(coprocessorBytes.size())), quint8(0xFF));

    // The checksum the unit reported goes into the field of its image; the VX6
    // coprocessor has none.
    QCOMPARE(run.field(QStringLiteral("hiFlash2CRC")), which == Case::Second ? crc : oldValue);
    QCOMPARE(run.field(QStringLiteral("hiFlash3CRC")), which == Case::Third ? crc : oldValue);

    // Every record's characters count: the bar ends full, never beyond.
    const QStringList texts = run.js(QStringLiteral("progressTexts")).toStringList();
    QVERIFY(!texts.isEmpty());
    QCOMPARE(texts.last(), QStringLiteral(" 100%"));
    for (const QString& percent : texts)
        QVERIFY2(percent.trimmed().chopped(1).toInt() <= 100, qPrintable(percent));
    for (const QVariant& width : run.js(QStringLiteral("progressWidths")).toList())
        QVERIFY(width.toInt() <= 200);
}

// Rows where the operation does not apply to the generation, or the image is empty or blank. Each
// must end without a single frame reaching the unit.
void CoprocessorIspTest::nothingToProgram_data()
{
    QTest::addColumn<Case>("which");
    QTest::addColumn<QString>("generation");
    QTest::addColumn<QString>("text");

    const QString image = hexImage(coprocessorBytes);
    QTest::newRow("second image on generation 2") << Case::Second << "2" << image;
    QTest::newRow("third image on generation 1") << Case::Third << "1" << image;
    QTest::newRow("second image on generation 6") << Case::Second << "6" << image;
    QTest::newRow("empty third image") << Case::Third << "3" << QString();
    // A field with only line ends and blanks carries no image: the coprocessor keeps
    // what it holds instead of being erased and compared with the checksum of nothing.
    QTest::newRow("blank second image") << Case::Second << "3"
                                        << " \r\n\t\r\n";
    QTest::newRow("VX6 coprocessor on generation 7") << Case::Vx6 << "7" << image;
    QTest::newRow("empty VX6 image") << Case::Vx6 << "6" << QString();
}

void CoprocessorIspTest::nothingToProgram()
{
    QFETCH(Case, which);
    QFETCH(QString, generation);
    QFETCH(QString, text);

    // Generations 6 and 7 get a VX6 unit; all others get a classic one.
    const bool vx6 = generation == QLatin1String("6") || generation == QLatin1String("7");
    IspRun run(vx6 ? UnitContents::vx6(generation == QLatin1String("7") ? "07" : "06")
                   : UnitContents::classic("02"),
        generation);
    QVERIFY(run.ready);
    // The checksum "1234" is never compared, since nothing is sent, yet the run still reports
    // success.
    QVERIFY(!run.run(which, text, QStringLiteral("1234")));
    QVERIFY(run.bench->receivedFrames(unit).isEmpty());
    QVERIFY(run.dialogs.boxes.isEmpty());
    QVERIFY(run.shared.resultCode.isEmpty());
    QCOMPARE(run.field(QStringLiteral("hiFlash2CRC")), oldValue);
    QCOMPARE(run.field(QStringLiteral("hiFlash3CRC")), oldValue);
}

// Every code here is "3", then the failing command or a number, then K for the second image or S
// for the third, then 1. lastCommand and repeats say which command went out last and how often.
void CoprocessorIspTest::classicFailures_data()
{
    QTest::addColumn<Case>("which");
    QTest::addColumn<UnitContents>("contents");
    QTest::addColumn<QList<Fault>>("faults");
    QTest::addColumn<bool>("wrongCrc");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QByteArray>("lastCommand");
    QTest::addColumn<int>("repeats");

    const UnitContents classic = UnitContents::classic("02");
    const QList<Fault> none;
    auto with = [](const Fault& fault) { return QList<Fault> { fault }; };

    UnitContents swapped = classic;
    swapped.ispCoprocessors[1].signature = QByteArray::fromHex("1E9205");
    // A signature mismatch and a refused initialisation both end after six sends of the command.
    // The confirmation failures further down go out only once.
    QTest::newRow("coprocessor 1 shows another signature")
        << Case::Second << swapped << none << false << "3fsK1" << QByteArray("fs") << 6;
    swapped = classic;
    swapped.ispCoprocessors[0].signature = QByteArray::fromHex("1E9781");
    QTest::newRow("coprocessor 0 shows another signature")
        << Case::Third << swapped << none << false << "3fsS1" << QByteArray("fs") << 6;
    QTest::newRow("initializeISP refused six times")
        << Case::Second << classic << with(Fault::refusedInitialization(6)) << false << "3fiK1"
        << QByteArray("fi1") << 6;
    UnitContents missing = classic;
    missing.ispCoprocessors[0].fitted = false;
    QTest::newRow("coprocessor 0 not fitted")
        << Case::Third << missing << none << false << "3fiS1" << QByteArray("fi0") << 6;
    QTest::newRow("readCRC without \"!\", coprocessor 1")
        << Case::Second << classic << with(Fault::missingConfirmation("fc")) << false << "3fcK1"
        << QByteArray("fc") << 1;
    QTest::newRow("readCRC without \"!\", coprocessor 0")
        << Case::Third << classic << with(Fault::missingConfirmation("fc")) << false << "3fcS1"
        << QByteArray("fc") << 1;
    QTest::newRow("checksum copies differ")
        << Case::Second << classic << with(Fault::differingCopies("fc")) << false << "3fcK1"
        << QByteArray("fc") << 1;
    QTest::newRow("checksum differs from the page's")
        << Case::Third << classic << none << true << "3fcS1" << QByteArray("fc") << 1;
    // Stream faults count in record characters. "fh" is the last command before the records, so it
    // is the last command seen when the stream breaks.
    QTest::newRow("record echo corrupted")
        << Case::Second << classic << with(Fault::streamEchoCorrupted(200, "records")) << false
        << "310K1" << QByteArray("fh") << 1;
    QTest::newRow("coprocessor falls silent mid-stream")
        << Case::Third << classic << with(Fault::silentFrom(300, "records")) << false << "310S1"
        << QByteArray("fh") << 1;
    UnitContents inBootloader = classic;
    inBootloader.startsInBootloader = true;
    QTest::newRow("application not started")
        << Case::Third << inBootloader << with(Fault::stopAnswering("r")) << false << "39S1"
        << QByteArray("r") << 1;
    QTest::newRow("version not answered")
        << Case::Second << classic << with(Fault::stopAnswering("v")) << false << "38K1"
        << QByteArray("v") << 1;
    QTest::newRow("coding not switched on")
        << Case::Third << classic << with(Fault::stopAnswering("N")) << false << "3N1S1"
        << QByteArray("N1") << 1;
    QTest::newRow("programming lines not taken over")
        << Case::Third << classic << with(Fault::cutShort("fo")) << false << "3foS1"
        << QByteArray("fo") << 1;
    QTest::newRow("fuses not confirmed") << Case::Second << classic << with(Fault::garbage("fu"))
                                         << false << "3fuK1" << QByteArray("fu") << 1;
    QTest::newRow("lock bits not confirmed")
        << Case::Third << classic << with(Fault::cutShort("fl")) << false << "3flS1"
        << QByteArray("fl") << 1;
    QTest::newRow("programming lines not released")
        << Case::Third << classic << with(Fault::garbage("fp")) << false << "3fpS1"
        << QByteArray("fp") << 1;
    // The count 2 makes the fault hit the second "N" command, N0, as the expected code shows.
    QTest::newRow("coding not switched off")
        << Case::Second << classic << with(Fault::stopAnswering("N", 2)) << false << "3N0K1"
        << QByteArray("N0") << 1;
}

void CoprocessorIspTest::classicFailures()
{
    QFETCH(Case, which);
    QFETCH(UnitContents, contents);
    QFETCH(QList<Fault>, faults);
    QFETCH(bool, wrongCrc);
    QFETCH(QString, code);
    QFETCH(QByteArray, lastCommand);
    QFETCH(int, repeats);

    // Every row runs on generation 3, where both classic coprocessors are programmed.
    IspRun run(contents, QStringLiteral("3"), faults);
    QVERIFY(run.ready);
    const QString text = hexImage(coprocessorBytes);
    // wrongCrc rows pass "0000" as the page's checksum, which the unit's reported CRC does not
    // equal.
    const QString crc = wrongCrc ? QStringLiteral("0000") : expectedCrcOf(which, text);
    QVERIFY(run.run(which, text, crc));
    checkReportedFailure(run, flashFailed, code);

    // The failing command was the last one sent, repeated only where the programmer
    // allows it; an echo error ends the records at once.
    const QList<QByteArray> commands = run.commands();
    QVERIFY(!commands.isEmpty());
    QCOMPARE(commands.last(), lastCommand);
    QCOMPARE(commands.count(lastCommand), repeats);
    // Record-stream failures ("310" codes) must also leave the image incomplete and stop early.
    // Frames minus commands counts the records sent, which must be fewer than the 43 full records
    // of the image.
    if (code.startsWith(QLatin1String("310"))) {
        const UnitMemory memory = run.bench->coprocessorMemory(unit, memoryIndexOf(which));
        QVERIFY(memory.read(0, coprocessorBytes.size()) != coprocessorBytes);
        const int records = run.bench->receivedFrames(unit).size() - commands.size();
        QVERIFY2(records < coprocessorBytes.size() / 16, qPrintable(QString::number(records)));
        // A silent coprocessor costs one answer deadline, not one per record.
        QVERIFY2(run.elapsedMs < SerialProtocol::answerDeadlineMs + 3000,
            qPrintable(QString::number(run.elapsedMs)));
    }
}

// Row names are the expected codes, all ending in K2. Only the restart rows at the end expect a
// message other than the flash failure.
void CoprocessorIspTest::vx6Failures_data()
{
    QTest::addColumn<UnitContents>("contents");
    QTest::addColumn<QList<Fault>>("faults");
    QTest::addColumn<bool>("wrongCrc");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("code");

    const UnitContents vx6 = UnitContents::vx6("06");
    const QList<Fault> none;
    auto with = [](const Fault& fault) { return QList<Fault> { fault }; };

    QTest::newRow("38K2") << vx6 << with(Fault::stopAnswering("v")) << false << flashFailed
                          << "38K2";
    QTest::newRow("3paK2") << vx6 << with(Fault::garbage("pa")) << false << flashFailed << "3paK2";
    QTest::newRow("3peK2") << vx6 << with(Fault::cutShort("pe")) << false << flashFailed << "3peK2";
    QTest::newRow("3N1K2") << vx6 << with(Fault::stopAnswering("N")) << false << flashFailed
                           << "3N1K2";
    QTest::newRow("3pfK2") << vx6 << with(Fault::garbage("pf")) << false << flashFailed << "3pfK2";
    QTest::newRow("310K2") << vx6 << with(Fault::streamEchoCorrupted(500, "records")) << false
                           << flashFailed << "310K2";
    QTest::newRow("310K2 silent") << vx6 << with(Fault::silentFrom(100, "records")) << false
                                  << flashFailed << "310K2";
    // The programmer takes "N0" right after the records, as part of their stream.
    const QString image = hexImage(coprocessorBytes);
    // This is the same character count IspRun::run uses for progress. A fault starting there lets
    // every record through and silences what follows, which shows up as N0 failing.
    const int recordCharacters = image.size() - image.count(QLatin1Char('\n'));
    QTest::newRow("3N0K2") << vx6 << with(Fault::silentFrom(recordCharacters, "records")) << false
                           << flashFailed << "3N0K2";
    QTest::newRow("3puK2") << vx6 << with(Fault::garbage("pu")) << false << flashFailed << "3puK2";
    QTest::newRow("3plK2") << vx6 << with(Fault::cutShort("pl")) << false << flashFailed << "3plK2";
    QTest::newRow("3pAK2") << vx6 << with(Fault::garbage("pA")) << false << flashFailed << "3pAK2";
    QTest::newRow("3pCK2 wrong checksum") << vx6 << none << true << flashFailed << "3pCK2";
    QTest::newRow("3pCK2 copies differ")
        << vx6 << with(Fault::differingCopies("pC", 3)) << false << flashFailed << "3pCK2";
    // Ten busy reads outlast the ten reads the programmer makes, so the checksum is never ready.
    UnitContents busy = vx6;
    busy.vx6CoprocessorBusyReads = 10;
    QTest::newRow("3pCK2 never ready") << busy << none << false << flashFailed << "3pCK2";

    UnitContents inBootloader = vx6;
    inBootloader.startsInBootloader = true;
    // Restart failures: the port not coming back after "r", the second "v" after the restart going
    // unanswered, and a unit without its autostart marker.
    QTest::newRow("39K2") << inBootloader << with(Fault::portStaysAway("r")) << false << notStarting
                          << "39K2";
    QTest::newRow("311K2") << inBootloader << with(Fault::stopAnswering("v", 2)) << false
                           << notFound << "311K2";
    UnitContents noMarker = inBootloader;
    noMarker.autostartMarker = false;
    QTest::newRow("312K2") << noMarker << none << false << notStarting << "312K2";
}

void CoprocessorIspTest::vx6Failures()
{
    QFETCH(UnitContents, contents);
    QFETCH(QList<Fault>, faults);
    QFETCH(bool, wrongCrc);
    QFETCH(QString, message);
    QFETCH(QString, code);

    // Every row runs on generation 6.
    IspRun run(contents, QStringLiteral("6"), faults);
    QVERIFY(run.ready);
    const QString text = hexImage(coprocessorBytes);
    QVERIFY(run.run(
        Case::Vx6, text, wrongCrc ? QStringLiteral("0000") : expectedCrcOf(Case::Vx6, text)));
    checkReportedFailure(run, message, code);
    // The checksum is read ten times at most, 100 ms apart.
    QVERIFY(run.commands().count("pC") <= 10);
    // After a record-stream failure the programmer stops before "pu", the first command after N0
    // in the VX6 sequence.
    if (code == QLatin1String("310K2"))
        QVERIFY(!run.commands().contains("pu"));
}

QTEST_MAIN(CoprocessorIspTest)
#include "tst_coprocessorisp.moc"
