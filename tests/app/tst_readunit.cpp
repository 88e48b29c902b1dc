// Reading a unit from its page, end to end: the real main window on a page that
// asks for "ReadUnit()", the simulated unit and connector board on pseudo-terminals.
#include "devicebench.h"
#include "lumora.h"
#include "recordingdialogs.h"
#include "sharedvar.h"
#include "webviewwithpopup.h"

#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebFrame>
#include <QtTest>

#include <memory>

using Led = DeviceBench::BoardLed;

namespace {

// Port names shared by every test: the connector board's port and the simulated unit's port. Tests
// that need a third or fourth device use ttySIM2 or ttySIM5 directly.
const QString board = QStringLiteral("ttySIM0");
const QString unit = QStringLiteral("ttySIM1");

// The log lives in the user's Documents location, so it outlives each run. Tests never compare the
// whole file, only the bytes appended during one read.
QString logPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
           + QStringLiteral("/Progamming-Tool-Logfile.txt");
}

// An unopenable or absent log reads as empty. logBefore.size() is then 0, and everything the read
// writes counts as new.
QByteArray logContents()
{
    QFile file(logPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The read page, with an allowed serial number when one is given.
QUrl readPageUrl(const QString &allowedSerial = QString())
{
    // SOURCE_ROOT is joined to the literal at compile time, so the page comes from the source
    // tree, not the build directory.
    QUrl page = QUrl::fromLocalFile(QStringLiteral(SOURCE_ROOT "/tests/app/pages/read.html"));
    // isNull rather than isEmpty: the default QString() means no query at all, while an empty
    // string still adds "allowed=". The serial number is percent-encoded so that characters such
    // as & or = stay inside the one parameter.
    if (!allowedSerial.isNull())
        page.setQuery(QStringLiteral("allowed=") + QString::fromUtf8(QUrl::toPercentEncoding(allowedSerial)));
    return page;
}

// Frames of the VX6 EEPROM block read that a unit has taken in.
int blockReadFrames(const DeviceBench &bench, const QString &port)
{
    // Only frames beginning with an upper-case 'E' count, so the lower-case 'e' frames that write
    // the marker are left out. A complete block read counts 512.
    int frames = 0;
    for (const QByteArray &frame : bench.receivedFrames(port))
        frames += frame.startsWith('E') ? 1 : 0;
    return frames;
}

} // namespace

// One read of the page against a bench of simulated devices.
class ReadRun
{
public:
    // The variable is set before the bench and the window exist, so the application looks for its
    // ports in this run's temporary directory. Unpaced devices answer at once; a test that needs
    // realistic timing changes the pacing afterwards.
    ReadRun()
    {
        qputenv("PROGRAMMING_TOOL_PORTS_DIR", portsDir.path().toLocal8Bit());
        bench = std::make_unique<DeviceBench>(portsDir.path(), Pacing::unpaced());
    }

    // Loads the read page (with an allowed serial number when given) and returns
    // when the page's dispatch has finished.
    void readPage(const QString &allowedSerial = QString())
    {
        // The log is measured before the window exists, so anything the window writes while
        // starting up still lands in newLog.
        logBefore = logContents();
        // The start file is rewritten and truncated before every construction, so a window starts
        // on the blank page regardless of what an earlier run left there.
        QFile startup(QCoreApplication::applicationDirPath() + QStringLiteral("/addInfo.TXT"));
        QVERIFY(startup.open(QIODevice::WriteOnly | QIODevice::Truncate));
        startup.write("about:blank\nBench\n");
        startup.close();

        window = std::make_unique<lumora>();
        if (showWindow)
            window->show();
        view = window->sharedVar()->webView;
        QCoreApplication::processEvents(); // the blank start page has loaded by now
        // The spy is created only after the blank start page has been processed, so its
        // loadFinished is not counted and wait() returns on the read page's load.
        QSignalSpy loaded(view, &QWebView::loadFinished);

        QElapsedTimer clock;
        clock.start();
        view->load(readPageUrl(allowedSerial));
        // The dispatch runs inside the load notification: once it is seen, the read is over.
        QVERIFY(loaded.wait(60000));
        // The time spans from starting the load to its notification, which is the whole read
        // including any time-outs.
        elapsedMs = clock.elapsed();
        // Only the bytes appended during the read are kept. mid() on the old size relies on the
        // log only growing.
        newLog = logContents().mid(logBefore.size());
    }

    QVariant js(const QString &script) const
    {
        return view->page()->mainFrame()->evaluateJavaScript(script);
    }
    QString field(const QString &id) const
    {
        // The id is placed inside a single-quoted script literal, so the ids used here must
        // contain no quote.
        return js(QStringLiteral("document.getElementById('%1').value").arg(id)).toString();
    }
    // A page global that collects the arguments of each after-read call. An empty list means the
    // page was never handed a result; {true} and {false} are the two outcomes the tests expect.
    QVariantList afterReadUnitCalls() const { return js(QStringLiteral("afterReadUnitCalls")).toList(); }
    // Each non-empty line loses everything up to its first tab. For example "X\tA\t250" becomes
    // "A\t250", which leaves serial number, message and code. An empty serial field then shows as
    // a leading tab.
    QStringList logLines() const
    {
        QStringList lines;
        for (const QByteArray &line : newLog.split('\n'))
            if (!line.isEmpty())
                lines << QString::fromUtf8(line).section(QLatin1Char('\t'), 1);
        return lines;
    }
    // Texts of every message box the window opened, in order, as captured by the recording
    // dialogs.
    QStringList boxTexts() const
    {
        QStringList texts;
        for (const auto &box : dialogs.boxes)
            texts << box.text;
        return texts;
    }
    QList<QByteArray> unitFrames() const { return bench->receivedFrames(unit); }

    // Shown windows have a window-system side, which takes close requests of the desktop.
    bool showWindow = false;
    // Members are destroyed in reverse order. The window goes first, then the bench closes its
    // pseudo-terminals, then the temporary directory is removed, and the dialog recorder outlives
    // them all.
    RecordingDialogs dialogs;
    QTemporaryDir portsDir;
    std::unique_ptr<DeviceBench> bench;
    std::unique_ptr<lumora> window;
    WebViewWithPopup *view = nullptr;
    QByteArray logBefore;
    QByteArray newLog;
    qint64 elapsedMs = 0;
};

// Each slot builds its own ReadRun, so no bench, window or port directory is shared between tests.
class ReadUnitTest : public QObject
{
    Q_OBJECT

private slots:
    void classicApplicationWithAutostartMarker();
    void classicBootloaderVariants_data();
    void classicBootloaderVariants();
    void coprocessorUnknown();
    void vx6ApplicationRestartsIntoBootloader();
    void refusedSerialNumber();
    void discoveryFailures_data();
    void discoveryFailures();
    void unitWithoutConnectorBoard();
    void oddCharactersArriveIntact();
    void echoErrorWhileClearingTheMarker();
    void unitStopsAnsweringMidRead();
    void pageLoadedDuringReadIsDispatchedAfterIt();
    void windowStaysAliveDuringVx6BlockRead_data();
    void windowStaysAliveDuringVx6BlockRead();
};

// A classic unit in its application with the autostart marker set, next to a port that never
// answers. The silent port must not disturb discovery.
void ReadUnitTest::classicApplicationWithAutostartMarker()
{
    ReadRun run;
    UnitContents contents = UnitContents::classic("02");
    contents.autostartMarker = true;
    contents.starts = 17;
    // The four counters add up to the hiTime value: 100 + 200 + 300 + 400 = 1000.
    contents.operatingTime = {{100, 200, 300, 400}};
    QVERIFY(run.bench->addConnectorBoard(board));
    QVERIFY(run.bench->addUnit(unit, contents, board));
    QVERIFY(run.bench->addSilentPort(QStringLiteral("ttySIM2")));
    run.readPage();

    QVERIFY2(run.dialogs.boxes.isEmpty(), qPrintable(run.boxTexts().join(QLatin1Char('|'))));
    QCOMPARE(run.field(QStringLiteral("hiSerial")), QStringLiteral("01.02.03-ABCD-0000042"));
    QCOMPARE(run.field(QStringLiteral("hiHardwareSerial")), QStringLiteral("10203"));
    // The page shows only the first six bytes of the bootloader version.
    QCOMPARE(run.field(QStringLiteral("hiBootloader")), QString::fromLatin1(contents.bootloaderVersion.left(6)));
    QCOMPARE(run.field(QStringLiteral("hiStarts")), QStringLiteral("17"));
    QCOMPARE(run.field(QStringLiteral("hiTime")), QStringLiteral("1000"));
    QCOMPARE(run.field(QStringLiteral("hiApplication")), QString::fromLatin1(contents.applicationVersion));
    QCOMPARE(run.afterReadUnitCalls(), QVariantList{true});
    QVERIFY(run.js(QStringLiteral("progressTexts")).toStringList().contains(QStringLiteral("Reading unit data ...")));
    // The page's field and the window's shared unit data must agree, and generation "1" marks a
    // classic unit.
    QCOMPARE(run.field(QStringLiteral("hiSerial")), run.window->sharedVar()->unitData.serialNumber);
    QCOMPARE(run.window->sharedVar()->unitData.generation, QStringLiteral("1"));
    // A successful read appends nothing to the log.
    QVERIFY(run.logLines().isEmpty());

    // The marker was cleared for the read and put back at its end.
    const QList<QByteArray> frames = run.unitFrames();
    // Both marker bytes appear in the frames, once cleared to FF and once written back. The final
    // EEPROM bytes at 0xFF2 and 0xFF3 must equal the values the restoring frames carry.
    const int cleared = frames.indexOf("eFF2FF");
    const int restored = frames.indexOf("eFF2B3");
    QVERIFY(cleared >= 0);
    QVERIFY(restored > cleared);
    QVERIFY(frames.contains("eFF3FF"));
    QVERIFY(frames.contains("eFF398"));
    const QByteArray eeprom = run.bench->eeprom(unit);
    QCOMPARE(eeprom.mid(0xFF2, 2), QByteArray("\xB3\x98"));

    // Released as passed: idle LED, analog output off, power off.
    QCOMPARE(run.bench->led(board), Led::Idle);
    QVERIFY(run.bench->receivedFrames(board).contains(QByteArray("ds\x02" "a0")));
    QCOMPARE(run.bench->powerSwitch(board), false);
    // The power was switched on once for the read and off once at its end.
    QCOMPARE(run.bench->powerHistory(board), (QList<bool>{true, false}));
}

// With a checksum mismatch the application field stays empty. With checksum 482A and a valid
// application, the page gets the name QMR.02.00.
void ReadUnitTest::classicBootloaderVariants_data()
{
    QTest::addColumn<QByteArray>("applicationChecksum");
    QTest::addColumn<bool>("applicationValid");
    QTest::addColumn<QString>("application");

    QTest::newRow("checksums differ") << QByteArray("5A3C") << false << "";
    QTest::newRow("factory firmware 482A") << QByteArray("482A") << true << "QMR.02.00";
}

void ReadUnitTest::classicBootloaderVariants()
{
    QFETCH(QByteArray, applicationChecksum);
    QFETCH(bool, applicationValid);
    QFETCH(QString, application);

    ReadRun run;
    UnitContents contents = UnitContents::classic("02");
    // The unit sits in its bootloader from the start, so the read must not depend on the
    // application running.
    contents.startsInBootloader = true;
    contents.applicationValid = applicationValid;
    contents.applicationChecksum = applicationChecksum;
    QVERIFY(run.bench->addConnectorBoard(board));
    QVERIFY(run.bench->addUnit(unit, contents, board));
    run.readPage();

    QVERIFY2(run.dialogs.boxes.isEmpty(), qPrintable(run.boxTexts().join(QLatin1Char('|'))));
    QCOMPARE(run.field(QStringLiteral("hiApplication")), application);
    QCOMPARE(run.field(QStringLiteral("hiBootloader")), QString::fromLatin1(contents.bootloaderVersion.left(6)));
    QCOMPARE(run.field(QStringLiteral("hiSerial")), QStringLiteral("01.02.03-ABCD-0000042"));
    QCOMPARE(run.afterReadUnitCalls(), QVariantList{true});
    // The application is never started.
    QVERIFY(!run.unitFrames().contains("r"));
    QCOMPARE(run.bench->led(board), Led::Idle);
}

// A classic unit whose coprocessor gives no usable answer. The unit still receives the "fC" frame,
// the shared CRC stays empty, and the read counts as passed with no box.
void ReadUnitTest::coprocessorUnknown()
{
    ReadRun run;
    UnitContents contents = UnitContents::classic("03");
    contents.coprocessor = UnitContents::Coprocessor::Unknown;
    QVERIFY(run.bench->addConnectorBoard(board));
    QVERIFY(run.bench->addUnit(unit, contents, board));
    run.readPage();

    QVERIFY2(run.dialogs.boxes.isEmpty(), qPrintable(run.boxTexts().join(QLatin1Char('|'))));
    QVERIFY(run.unitFrames().contains("fC"));
    QCOMPARE(run.window->sharedVar()->unitData.coprocessorCrc, QString());
    QCOMPARE(run.afterReadUnitCalls(), QVariantList{true});
}

// A VX6 unit running its application is restarted exactly once before it is read. Its serial
// number ends in the sequence number padded to seven digits: 77 becomes 0000077.
void ReadUnitTest::vx6ApplicationRestartsIntoBootloader()
{
    ReadRun run;
    UnitContents contents = UnitContents::vx6("06");
    contents.hardwareSerial = 10203;
    contents.sequenceNumber = 77;
    QVERIFY(run.bench->addConnectorBoard(board));
    QVERIFY(run.bench->addUnit(unit, contents, board));
    run.readPage();

    QVERIFY2(run.dialogs.boxes.isEmpty(), qPrintable(run.boxTexts().join(QLatin1Char('|'))));
    QCOMPARE(run.bench->restartCount(unit), 1);
    QCOMPARE(run.bench->unitState(unit), DeviceBench::UnitState::Unpowered); // released: power off
    SharedVar *shared = run.window->sharedVar();
    QVERIFY(shared->vx6Unit);
    QCOMPARE(shared->unitData.serialNumber, QStringLiteral("01.02.03-ABCD-0000077"));
    // Generation "7" marks a VX6 unit in the shared data, and the page shows zero starts for it.
    QCOMPARE(shared->unitData.generation, QStringLiteral("7"));
    QCOMPARE(run.field(QStringLiteral("hiSerial")), QStringLiteral("01.02.03-ABCD-0000077"));
    QCOMPARE(run.field(QStringLiteral("hiStarts")), QStringLiteral("0"));
    // The application version is the identification answer as received, line end included.
    QCOMPARE(run.field(QStringLiteral("hiApplication")),
             QString::fromLatin1(contents.applicationVersion) + QStringLiteral("\r\n"));
    QCOMPARE(run.afterReadUnitCalls(), QVariantList{true});
    QCOMPARE(run.bench->led(board), Led::Idle);
}

void ReadUnitTest::refusedSerialNumber()
{
    ReadRun run;
    QVERIFY(run.bench->addConnectorBoard(board));
    QVERIFY(run.bench->addUnit(unit, UnitContents::classic("02"), board));
    bool afterReadUnitBeforeBox = true;
    // The hook runs while the box is open. It records whether the page had already been handed a
    // result at that moment, and the test expects that it had not.
    run.dialogs.onBox = [&](const RecordingDialogs::Box &) {
        afterReadUnitBeforeBox = !run.afterReadUnitCalls().isEmpty();
    };
    // Equal but for letter case: refused.
    run.readPage(QStringLiteral("01.02.03-abcd-0000042"));

    QCOMPARE(run.boxTexts(), QStringList{QStringLiteral("Gerät mit dieser Seriennummer nicht zulässig. (250)")});
    QVERIFY(!afterReadUnitBeforeBox);
    // The refusal still reaches the page as a false result, after the box. The log line carries
    // the unit's own serial number in its original case.
    QCOMPARE(run.afterReadUnitCalls(), QVariantList{false});
    QCOMPARE(run.logLines(), QStringList{QStringLiteral("01.02.03-ABCD-0000042\tGerät mit dieser "
                                                        "Seriennummer nicht zulässig.\t250")});
    QCOMPARE(run.window->sharedVar()->resultCode, QStringLiteral("250"));
    // The page decides what follows; the board is released as after any read.
    QCOMPARE(run.bench->led(board), Led::Idle);
    QCOMPARE(run.bench->powerSwitch(board), false);
}

// Each row names a bench layout, the expected message, and whether discovery had already switched
// the board on. When it had, the board is released with a red LED and power off; otherwise the LED
// stays active with power on.
void ReadUnitTest::discoveryFailures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("released");

    QTest::newRow("no unit") << "silent" << "Unit not found." << false;
    QTest::newRow("board without unit") << "board" << "Unit not found." << true;
    QTest::newRow("two connector boards") << "two boards" << "Two connector boards found." << false;
    QTest::newRow("second unit after power-up") << "two units" << "More than one unit connected." << true;
    QTest::newRow("two units after power-up") << "two powered units" << "More than one unit connected."
                                              << true;
}

void ReadUnitTest::discoveryFailures()
{
    QFETCH(QString, setup);
    QFETCH(QString, message);
    QFETCH(bool, released);

    ReadRun run;
    DeviceBench &bench = *run.bench;
    if (setup == QLatin1String("silent")) {
        QVERIFY(bench.addSilentPort(QStringLiteral("ttySIM5")));
    } else if (setup == QLatin1String("board")) {
        QVERIFY(bench.addConnectorBoard(board));
    } else if (setup == QLatin1String("two boards")) {
        QVERIFY(bench.addConnectorBoard(board));
        QVERIFY(bench.addConnectorBoard(QStringLiteral("ttySIM2")));
        QVERIFY(bench.addUnit(unit, UnitContents::classic("02"), board));
    } else if (setup == QLatin1String("two units")) {
        // One unit has power of its own and answers at once; the other one only
        // wakes up when the board switches its power on.
        QVERIFY(bench.addConnectorBoard(board));
        // Added without a board, this unit has power of its own and answers before the board
        // powers the second one.
        QVERIFY(bench.addUnit(unit, UnitContents::classic("02")));
        QVERIFY(bench.addUnit(QStringLiteral("ttySIM2"), UnitContents::classic("02"), board));
    } else if (setup == QLatin1String("two powered units")) {
        QVERIFY(bench.addConnectorBoard(board));
        QVERIFY(bench.addUnit(unit, UnitContents::classic("02"), board));
        QVERIFY(bench.addUnit(QStringLiteral("ttySIM2"), UnitContents::classic("01"), board));
    }
    run.readPage();

    // The box text is the message with its code in parentheses. The log line has an empty serial
    // field because no unit was identified.
    QCOMPARE(run.boxTexts(), QStringList{message + QStringLiteral(" (010)")});
    QCOMPARE(run.logLines(), QStringList{QStringLiteral("\t") + message + QStringLiteral("\t010")});
    QCOMPARE(run.js(QStringLiteral("document.getElementById('statusLabelSpan').innerText")).toString(),
             message);
    QVERIFY(run.afterReadUnitCalls().isEmpty());
    // A failed discovery leaves the page's fields as they were, so the field keeps the page's
    // "old" value.
    QCOMPARE(run.field(QStringLiteral("hiSerial")), QStringLiteral("old"));
    // The silent layout has no board port, so its LED and power cannot be checked.
    if (bench.portNames().contains(board)) {
        QCOMPARE(bench.led(board), released ? Led::Red : Led::Active);
        QCOMPARE(bench.powerSwitch(board), !released);
    }
}

// A unit with its own power and no connector board is still found and read without a box.
void ReadUnitTest::unitWithoutConnectorBoard()
{
    ReadRun run;
    QVERIFY(run.bench->addUnit(unit, UnitContents::classic("01")));
    run.readPage();
    QVERIFY2(run.dialogs.boxes.isEmpty(), qPrintable(run.boxTexts().join(QLatin1Char('|'))));
    QCOMPARE(run.field(QStringLiteral("hiSerial")), QStringLiteral("01.02.03-ABCD-0000042"));
    QCOMPARE(run.afterReadUnitCalls(), QVariantList{true});
}

// Quotes, backslashes and line ends in the unit's answers must reach the page's fields byte for
// byte.
void ReadUnitTest::oddCharactersArriveIntact()
{
    ReadRun run;
    UnitContents contents = UnitContents::classic("02");
    // A quote, a backslash and a double quote in the version, a quote and a line
    // end in the serial number's middle characters.
    contents.applicationVersion = QByteArray("A'\\\".21.02.x");
    contents.middleCharacters = QByteArray("A'\nB");
    QVERIFY(run.bench->addConnectorBoard(board));
    QVERIFY(run.bench->addUnit(unit, contents, board));
    run.readPage();

    QVERIFY2(run.dialogs.boxes.isEmpty(), qPrintable(run.boxTexts().join(QLatin1Char('|'))));
    QCOMPARE(run.field(QStringLiteral("hiApplication")), QStringLiteral("A'\\\".21.02.x"));
    QCOMPARE(run.field(QStringLiteral("hiSerial")), QStringLiteral("01.02.03-A'\nB-0000042"));
    QCOMPARE(run.afterReadUnitCalls(), QVariantList{true});
}

// A corrupted echo while the marker is being cleared ends the read with code 2e1. The page gets no
// result, one line is logged, and the board is released red with power off.
void ReadUnitTest::echoErrorWhileClearingTheMarker()
{
    ReadRun run;
    UnitContents contents = UnitContents::classic("02");
    contents.autostartMarker = true;
    QVERIFY(run.bench->addConnectorBoard(board));
    QVERIFY(run.bench->addUnit(unit, contents, board));
    run.bench->addFault(unit, Fault::corruptedEcho(1, true));
    run.readPage();

    QCOMPARE(run.boxTexts(), QStringList{QStringLiteral("Character transmission failed. (2e1)")});
    QCOMPARE(run.logLines().size(), 1);
    QVERIFY(run.afterReadUnitCalls().isEmpty());
    QCOMPARE(run.bench->led(board), Led::Red);
    QCOMPARE(run.bench->powerSwitch(board), false);
}

// The unit answers five EEPROM reads and then stays silent. The code 2E1 differs from the echo
// failure's 2e1 only in letter case, so the comparison is exact.
void ReadUnitTest::unitStopsAnsweringMidRead()
{
    ReadRun run;
    QVERIFY(run.bench->addConnectorBoard(board));
    QVERIFY(run.bench->addUnit(unit, UnitContents::classic("02"), board));
    // Answers the first EEPROM reads, then falls silent.
    run.bench->addFault(unit, Fault::stopAnswering("E", 5));
    run.readPage();

    QCOMPARE(run.boxTexts().join(QLatin1Char('|')), QStringLiteral("Time-out while talking to the unit. (2E1)"));
    QCOMPARE(run.logLines().size(), 1);
    QVERIFY(run.logLines().first().endsWith(QStringLiteral("\tTime-out while talking to the unit.\t2E1")));
    QVERIFY(run.afterReadUnitCalls().isEmpty());
    QCOMPARE(run.bench->led(board), Led::Red);
    QCOMPARE(run.bench->powerSwitch(board), false);
    // One answer deadline, not one per remaining byte.
    QVERIFY2(run.elapsedMs < 15000, qPrintable(QString::number(run.elapsedMs)));
}

// The first read refuses the unit and opens a box. Pages that finish loading during that box start
// nothing, and only the page loaded last is read afterwards, once.
void ReadUnitTest::pageLoadedDuringReadIsDispatchedAfterIt()
{
    ReadRun run;
    QVERIFY(run.bench->addConnectorBoard(board));
    QVERIFY(run.bench->addUnit(unit, UnitContents::classic("02"), board));
    // While the box of the refused serial number is open, two more pages finish
    // loading, the last one allowing this unit. Neither starts an operation then;
    // the page loaded when the read ends is read once, after it.
    run.dialogs.onBox = [&](const RecordingDialogs::Box &) {
        // Only the first box triggers the nested loads. A second box would come from a second
        // refusal, which the final check rules out.
        if (run.dialogs.boxes.size() > 1)
            return;
        const QStringList allowedSerials{QStringLiteral("other"),
                                         QStringLiteral("01.02.03-ABCD-0000042")};
        for (const QString &allowed : allowedSerials) {
            QSignalSpy loaded(run.view, &QWebView::loadFinished);
            run.view->load(readPageUrl(allowed));
            QVERIFY(loaded.wait(10000));
        }
        // While the box is still open, the board has only been switched on once, so neither nested
        // page started a read.
        QCOMPARE(run.bench->powerHistory(board), QList<bool>{true});
    };
    run.readPage(QStringLiteral("someone-else"));
    QCOMPARE(run.bench->powerHistory(board), (QList<bool>{true, false}));

    QTRY_COMPARE_WITH_TIMEOUT(run.afterReadUnitCalls(), QVariantList{true}, 30000);
    QCOMPARE(run.field(QStringLiteral("hiSerial")), QStringLiteral("01.02.03-ABCD-0000042"));
    // The wait gives any surplus read time to switch the board on before the power history is
    // checked for exactly two on/off pairs.
    QTest::qWait(500);
    // One read after the first one had released the board, and no more.
    QCOMPARE(run.bench->powerHistory(board), (QList<bool>{true, false, true, false}));
    QCOMPARE(run.boxTexts(), QStringList{QStringLiteral("Gerät mit dieser Seriennummer nicht zulässig. (250)")});
}

void ReadUnitTest::windowStaysAliveDuringVx6BlockRead_data()
{
    QTest::addColumn<bool>("fromDesktop");
    QTest::newRow("close() called") << false;
    QTest::newRow("close request of the desktop") << true;
}

// A VX6 block read paced like a real adapter, with a window close requested halfway through. The
// event loop must keep running during the read, and the close must be refused until the read is
// over.
void ReadUnitTest::windowStaysAliveDuringVx6BlockRead()
{
    QFETCH(bool, fromDesktop);

    ReadRun run;
    run.showWindow = true;
    QVERIFY(run.bench->addConnectorBoard(board));
    QVERIFY(run.bench->addUnit(unit, UnitContents::vx6("06"), board));
    // The factory latency of the USB serial adapters: the block's 512 exchanges
    // take seconds.
    run.bench->setPacing(Pacing{115200, 16});

    // A 20 ms timer of the window notes when it fires and how far the block read
    // has come; once it is well under way, the window is asked to close.
    struct Tick
    {
        qint64 atMs;
        int frames;
    };
    QList<Tick> ticks;
    QElapsedTimer clock;
    clock.start();
    int framesAtCloseRequest = -1;
    bool closeAccepted = false;
    QTimer timer;
    timer.setInterval(20);
    // The window is created inside readPage, so early ticks find no window and only record. The
    // first tick that sees 100 or more frames asks for the close, and framesAtCloseRequest keeps
    // it to that one request.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const int frames = blockReadFrames(*run.bench, unit);
        ticks.append({clock.elapsed(), frames});
        if (framesAtCloseRequest >= 0 || frames < 100 || !run.window)
            return;
        framesAtCloseRequest = frames;
        if (fromDesktop)
            QCoreApplication::postEvent(run.window->windowHandle(), new QCloseEvent);
        else
            closeAccepted = run.window->close();
    });
    timer.start();
    run.readPage();
    timer.stop();

    QVERIFY2(run.dialogs.boxes.isEmpty(), qPrintable(run.boxTexts().join(QLatin1Char('|'))));
    QCOMPARE(blockReadFrames(*run.bench, unit), 512);
    QCOMPARE(run.afterReadUnitCalls(), QVariantList{true});

    // Every gap between two ticks that overlaps the block read.
    qint64 longestGap = 0;
    int gaps = 0;
    // Gaps ending before the first block frame or starting after the 512th are skipped, so only
    // gaps during the read count. For example, ticks at 1000 ms with 300 frames and at 1130 ms
    // with 320 frames give a 130 ms gap.
    for (int i = 1; i < ticks.size(); ++i) {
        if (ticks.at(i).frames == 0 || ticks.at(i - 1).frames == 512)
            continue;
        longestGap = qMax(longestGap, ticks.at(i).atMs - ticks.at(i - 1).atMs);
        ++gaps;
    }
    QVERIFY(gaps > 0);
    // With a 20 ms interval, 150 ms allows about seven missed ticks before the read counts as
    // having blocked the event loop.
    QVERIFY2(longestGap <= 150, qPrintable(QStringLiteral("%1 ms without the timer").arg(longestGap)));

    // The close request came during the read and was ignored; afterwards the
    // window closes as usual.
    QVERIFY(framesAtCloseRequest > 0 && framesAtCloseRequest < 512);
    QVERIFY(!closeAccepted);
    QVERIFY(run.window->isVisible());
    // Once the read is over, the same window accepts a close.
    QVERIFY(run.window->close());
    QVERIFY(!run.window->isVisible());
}

QTEST_MAIN(ReadUnitTest)
#include "tst_readunit.moc"
