// Reading a unit from its page, end to end: the real main window on a page that
// asks for "ReadUnit()", the simulated unit and connector board on pseudo-terminals;
// and the same read as the program and test operations start it.
#include "devicebench.h"
#include "lumora.h"
#include "readunit.h"
#include "recordingdialogs.h"
#include "serialportsync.h"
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

#include <algorithm>
#include <functional>
#include <memory>

using Led = DeviceBench::BoardLed;
Q_DECLARE_METATYPE(UnitContents)
Q_DECLARE_METATYPE(Fault)

namespace {

const QString board = QStringLiteral("ttySIM0");
const QString unit = QStringLiteral("ttySIM1");

QString logPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
           + QStringLiteral("/Progamming-Tool-Logfile.txt");
}

QByteArray logContents()
{
    QFile file(logPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool isVx6(const UnitContents &contents)
{
    return contents.family == UnitContents::Family::Vx6;
}

// Where a unit keeps the bytes that a read may change: the autostart marker of a
// classic unit (FF2, FF3), the four marker bytes of a VX6 unit's block (480 to 483).
int markerOffset(const UnitContents &contents)
{
    return isVx6(contents) ? 480 : 0xFF2;
}

int markerLength(const UnitContents &contents)
{
    return isVx6(contents) ? 4 : 2;
}

// The record of a complete read against what the simulated unit holds: the unit
// reports each 4-digit checksum twice, a coprocessor checksum of 8 characters (classic
// hardware codes 02 and 03 only), and keeps sizes and serial number in its EEPROM.
void compareRecord(const UnitData &record, const UnitContents &contents, const QByteArray &eeprom)
{
    QCOMPARE(record.applicationCrc, QString::fromLatin1(contents.applicationChecksum.repeated(2)));
    QCOMPARE(record.bootloaderCrc, QString::fromLatin1(contents.bootloaderChecksum.repeated(2)));
    if (isVx6(contents)) {
        // The block holds the EEPROM checksum as a 32-bit value from offset 456.
        QCOMPARE(eeprom.mid(456, 4), QByteArray(2, '\0') + QByteArray::fromHex(contents.eepromChecksum));
        QCOMPARE(record.eepromCrc, QString::fromLatin1(contents.eepromChecksum));
        QCOMPARE(record.coprocessorCrc, QString());
    } else {
        QCOMPARE(record.eepromCrc, QString::fromLatin1(contents.eepromChecksum.repeated(2)));
        const QByteArray code = contents.identityCode();
        const bool coprocessor = (code == "02" || code == "03")
                                 && contents.coprocessor == UnitContents::Coprocessor::Present;
        QCOMPARE(record.coprocessorCrc,
                 coprocessor ? QString::fromLatin1(contents.coprocessorChecksum) : QString());
    }
    QCOMPARE(record.applicationPages, qint32(contents.applicationPages));
    QCOMPARE(record.eepromSize, qint32(contents.eepromSize));
    QCOMPARE(record.hardwareSerial, qint32(contents.hardwareSerial));
    QCOMPARE(record.sequenceNumber, qint32(contents.sequenceNumber));
}

// The read page, with an allowed serial number when one is given.
QUrl readPageUrl(const QString &allowedSerial = QString())
{
    QUrl page = QUrl::fromLocalFile(QStringLiteral(SOURCE_ROOT "/tests/app/pages/read.html"));
    if (!allowedSerial.isNull())
        page.setQuery(QStringLiteral("allowed=") + QString::fromUtf8(QUrl::toPercentEncoding(allowedSerial)));
    return page;
}

// Frames of the VX6 EEPROM block read that a unit has taken in.
int blockReadFrames(const DeviceBench &bench, const QString &port)
{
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
    ReadRun()
    {
        qputenv("PROGRAMMING_TOOL_PORTS_DIR", portsDir.path().toLocal8Bit());
        bench = std::make_unique<DeviceBench>(portsDir.path(), Pacing::unpaced());
    }

    // The main window on a blank start page.
    void openWindow()
    {
        if (window)
            return;
        QFile startup(QCoreApplication::applicationDirPath() + QStringLiteral("/addInfo.TXT"));
        QVERIFY(startup.open(QIODevice::WriteOnly | QIODevice::Truncate));
        startup.write("about:blank\nBench\n");
        startup.close();

        window = std::make_unique<lumora>();
        if (showWindow)
            window->show();
        view = window->sharedVar()->webView;
        QCoreApplication::processEvents(); // the blank start page has loaded by now
    }

    // Loads the read page (with an allowed serial number when given) and returns
    // when the page's dispatch has finished.
    void readPage(const QString &allowedSerial = QString())
    {
        logBefore = logContents();
        openWindow();
        QSignalSpy loaded(view, &QWebView::loadFinished);

        QElapsedTimer clock;
        clock.start();
        view->load(readPageUrl(allowedSerial));
        // The dispatch runs inside the load notification: once it is seen, the read is over.
        QVERIFY(loaded.wait(60000));
        elapsedMs = clock.elapsed();
        newLog = logContents().mid(logBefore.size());
    }

    // The read as the program and test operations start it: discovery, then the read
    // for the operation, on the read page without its marker (its message keys stay).
    // beforeRead runs between the two; the outcome is in `failed`.
    void readFor(const QString &operation, const std::function<void()> &beforeRead = {})
    {
        logBefore = logContents();
        dialogs.boxes.clear();
        openWindow();
        QFile file(QStringLiteral(SOURCE_ROOT "/tests/app/pages/read.html"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(file.readAll()).remove(QStringLiteral("ReadUnit()"));
        QSignalSpy loaded(view, &QWebView::loadFinished);
        view->setHtml(html, QUrl::fromLocalFile(file.fileName()));
        QTRY_VERIFY(!loaded.isEmpty());

        SharedVar *shared = window->sharedVar();
        shared->page = view->page()->mainFrame()->documentElement();
        QVERIFY(!shared->findUnitAndConnector(1));
        if (beforeRead)
            beforeRead();
        failed = window->findChild<ReadUnit *>()->readUnit(operation);
        newLog = logContents().mid(logBefore.size());
    }

    QVariant js(const QString &script) const
    {
        return view->page()->mainFrame()->evaluateJavaScript(script);
    }
    QString field(const QString &id) const
    {
        return js(QStringLiteral("document.getElementById('%1').value").arg(id)).toString();
    }
    QVariantList afterReadUnitCalls() const { return js(QStringLiteral("afterReadUnitCalls")).toList(); }
    QStringList logLines() const
    {
        QStringList lines;
        for (const QByteArray &line : newLog.split('\n'))
            if (!line.isEmpty())
                lines << QString::fromUtf8(line).section(QLatin1Char('\t'), 1);
        return lines;
    }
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
    RecordingDialogs dialogs;
    QTemporaryDir portsDir;
    std::unique_ptr<DeviceBench> bench;
    std::unique_ptr<lumora> window;
    WebViewWithPopup *view = nullptr;
    QByteArray logBefore;
    QByteArray newLog;
    qint64 elapsedMs = 0;
    bool failed = false;
};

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
    void unitOfNoKnownFamilyReadsNothing();
    void readForOperation_data();
    void readForOperation();
    void nothingOfAnEarlierUnitRemains_data();
    void nothingOfAnEarlierUnitRemains();
    void echoErrorWhileClearingTheMarker();
    void unitStopsAnsweringMidRead();
    void pageLoadedDuringReadIsDispatchedAfterIt();
    void windowStaysAliveDuringVx6BlockRead_data();
    void windowStaysAliveDuringVx6BlockRead();
};

void ReadUnitTest::classicApplicationWithAutostartMarker()
{
    ReadRun run;
    UnitContents contents = UnitContents::classic("02");
    contents.autostartMarker = true;
    contents.starts = 17;
    contents.operatingTime = {{100, 200, 300, 400}};
    QVERIFY(run.bench->addConnectorBoard(board));
    QVERIFY(run.bench->addUnit(unit, contents, board));
    QVERIFY(run.bench->addSilentPort(QStringLiteral("ttySIM2")));
    run.readPage();

    QVERIFY2(run.dialogs.boxes.isEmpty(), qPrintable(run.boxTexts().join(QLatin1Char('|'))));
    QCOMPARE(run.field(QStringLiteral("hiSerial")), QStringLiteral("01.02.03-ABCD-0000042"));
    QCOMPARE(run.field(QStringLiteral("hiHardwareSerial")), QStringLiteral("10203"));
    QCOMPARE(run.field(QStringLiteral("hiBootloader")), QString::fromLatin1(contents.bootloaderVersion.left(6)));
    QCOMPARE(run.field(QStringLiteral("hiStarts")), QStringLiteral("17"));
    QCOMPARE(run.field(QStringLiteral("hiTime")), QStringLiteral("1000"));
    QCOMPARE(run.field(QStringLiteral("hiApplication")), QString::fromLatin1(contents.applicationVersion));
    QCOMPARE(run.afterReadUnitCalls(), QVariantList{true});
    QVERIFY(run.js(QStringLiteral("progressTexts")).toStringList().contains(QStringLiteral("Reading unit data ...")));
    QCOMPARE(run.field(QStringLiteral("hiSerial")), run.window->sharedVar()->unitData.serialNumber);
    QCOMPARE(run.window->sharedVar()->unitData.generation, QStringLiteral("1"));
    compareRecord(run.window->sharedVar()->unitData, contents, run.bench->eeprom(unit));
    QVERIFY(run.logLines().isEmpty());

    // The marker was cleared for the read and put back at its end.
    const QList<QByteArray> frames = run.unitFrames();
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
    QCOMPARE(run.bench->powerHistory(board), (QList<bool>{true, false}));
}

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

void ReadUnitTest::vx6ApplicationRestartsIntoBootloader()
{
    ReadRun run;
    UnitContents contents = UnitContents::vx6("06");
    contents.hardwareSerial = 10203;
    contents.sequenceNumber = 77;
    contents.eepromChecksum = "0C4F"; // reported with its leading zero
    QVERIFY(run.bench->addConnectorBoard(board));
    QVERIFY(run.bench->addUnit(unit, contents, board));
    run.readPage();

    QVERIFY2(run.dialogs.boxes.isEmpty(), qPrintable(run.boxTexts().join(QLatin1Char('|'))));
    QCOMPARE(run.bench->restartCount(unit), 1);
    QCOMPARE(run.bench->unitState(unit), DeviceBench::UnitState::Unpowered); // released: power off
    SharedVar *shared = run.window->sharedVar();
    QVERIFY(shared->vx6Unit);
    QCOMPARE(shared->unitData.serialNumber, QStringLiteral("01.02.03-ABCD-0000077"));
    QCOMPARE(shared->unitData.generation, QStringLiteral("7"));
    compareRecord(shared->unitData, contents, run.bench->eeprom(unit));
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
    run.dialogs.onBox = [&](const RecordingDialogs::Box &) {
        afterReadUnitBeforeBox = !run.afterReadUnitCalls().isEmpty();
    };
    // Equal but for letter case: refused.
    run.readPage(QStringLiteral("01.02.03-abcd-0000042"));

    QCOMPARE(run.boxTexts(), QStringList{QStringLiteral("Gerät mit dieser Seriennummer nicht zulässig. (250)")});
    QVERIFY(!afterReadUnitBeforeBox);
    QCOMPARE(run.afterReadUnitCalls(), QVariantList{false});
    QCOMPARE(run.logLines(), QStringList{QStringLiteral("01.02.03-ABCD-0000042\tGerät mit dieser "
                                                        "Seriennummer nicht zulässig.\t250")});
    QCOMPARE(run.window->sharedVar()->resultCode, QStringLiteral("250"));
    // The page decides what follows; the board is released as after any read.
    QCOMPARE(run.bench->led(board), Led::Idle);
    QCOMPARE(run.bench->powerSwitch(board), false);
}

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
        QVERIFY(bench.addUnit(unit, UnitContents::classic("02")));
        QVERIFY(bench.addUnit(QStringLiteral("ttySIM2"), UnitContents::classic("02"), board));
    } else if (setup == QLatin1String("two powered units")) {
        QVERIFY(bench.addConnectorBoard(board));
        QVERIFY(bench.addUnit(unit, UnitContents::classic("02"), board));
        QVERIFY(bench.addUnit(QStringLiteral("ttySIM2"), UnitContents::classic("01"), board));
    }
    run.readPage();

    QCOMPARE(run.boxTexts(), QStringList{message + QStringLiteral(" (010)")});
    QCOMPARE(run.logLines(), QStringList{QStringLiteral("\t") + message + QStringLiteral("\t010")});
    QCOMPARE(run.js(QStringLiteral("document.getElementById('statusLabelSpan').innerText")).toString(),
             message);
    QVERIFY(run.afterReadUnitCalls().isEmpty());
    QCOMPARE(run.field(QStringLiteral("hiSerial")), QStringLiteral("old"));
    if (bench.portNames().contains(board)) {
        QCOMPARE(bench.led(board), released ? Led::Red : Led::Active);
        QCOMPARE(bench.powerSwitch(board), !released);
    }
}

void ReadUnitTest::unitWithoutConnectorBoard()
{
    ReadRun run;
    QVERIFY(run.bench->addUnit(unit, UnitContents::classic("01")));
    run.readPage();
    QVERIFY2(run.dialogs.boxes.isEmpty(), qPrintable(run.boxTexts().join(QLatin1Char('|'))));
    QCOMPARE(run.field(QStringLiteral("hiSerial")), QStringLiteral("01.02.03-ABCD-0000042"));
    QCOMPARE(run.afterReadUnitCalls(), QVariantList{true});
}

void ReadUnitTest::oddCharactersArriveIntact()
{
    ReadRun run;
    UnitContents contents = UnitContents::classic("02");
    // A quote, a backslash and a double quote in the version, a quote and a line
    // end in the serial number's middle characters.
    contents.applicationVersion = QByteArray("A'\\\".2.02.x'");
    contents.middleCharacters = QByteArray("A'\nB");
    QVERIFY(run.bench->addConnectorBoard(board));
    QVERIFY(run.bench->addUnit(unit, contents, board));
    run.readPage();

    QVERIFY2(run.dialogs.boxes.isEmpty(), qPrintable(run.boxTexts().join(QLatin1Char('|'))));
    QCOMPARE(run.field(QStringLiteral("hiApplication")), QStringLiteral("A'\\\".2.02.x'"));
    QCOMPARE(run.field(QStringLiteral("hiSerial")), QStringLiteral("01.02.03-A'\nB-0000042"));
    QCOMPARE(run.afterReadUnitCalls(), QVariantList{true});
}

// A unit whose identity code belongs to no family known to the tool: nothing is read,
// and the page is told the read succeeded, with empty fields.
void ReadUnitTest::unitOfNoKnownFamilyReadsNothing()
{
    ReadRun run;
    QVERIFY(run.bench->addUnit(unit, UnitContents::classic("05")));
    run.readPage();

    QVERIFY2(run.dialogs.boxes.isEmpty(), qPrintable(run.boxTexts().join(QLatin1Char('|'))));
    QCOMPARE(run.afterReadUnitCalls(), QVariantList{true});
    QCOMPARE(run.field(QStringLiteral("hiSerial")), QString());
    QCOMPARE(run.field(QStringLiteral("hiApplication")), QString());
    // Only the identification of the discovery reached the unit.
    QCOMPARE(run.unitFrames(), QList<QByteArray>{"v"});
}

void ReadUnitTest::readForOperation_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<UnitContents>("contents");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("hold"); // when another program takes the unit's port
    QTest::addColumn<QString>("code"); // "" for success
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("marker"); // the unit's marker bytes afterwards
    QTest::addColumn<bool>("written"); // the unit was sent EEPROM writes
    QTest::addColumn<int>("restarts");

    const UnitContents classic = UnitContents::classic("02"); // autostart marker set
    const UnitContents vx6 = UnitContents::vx6("06"); // application running
    UnitContents vx6Bootloader = vx6;
    vx6Bootloader.startsInBootloader = true;
    UnitContents vx6Slow = vx6;
    vx6Slow.restartPauseMs = 9000;
    const Fault none;
    const Fault garbledBlock{Fault::CorruptByte, "E+", 200, false, 2};
    const Fault writeEchoWrong{Fault::CorruptByte, "e+", 2, false, 2};

    const QByteArray markerSet("\xB3\x98");
    const QByteArray markerCleared("\xFF\xFF");
    const QByteArray vx6Marker("\x00\x00\x98\xB3", 4);
    const QByteArray vx6Programming("\x00\x00\xFF\xFF", 4);
    const QString timeout = QStringLiteral("Time-out while talking to the unit.");
    const QString transmission = QStringLiteral("Character transmission failed.");
    const QString portError = QStringLiteral("The serial port cannot be opened.");
    const QString notFound = QStringLiteral("Unit not found.");

    QTest::newRow("classic, program: marker stays cleared")
        << "ProgramUnit" << classic << none << "" << "" << "" << markerCleared << true << 0;
    QTest::newRow("classic, test: marker put back")
        << "TestUnit" << classic << none << "" << "" << "" << markerSet << true << 0;
    QTest::newRow("VX6 application, program: marker bytes written")
        << "ProgramUnit" << vx6 << none << "" << "" << "" << vx6Programming << true << 1;
    QTest::newRow("VX6 application, test: restarted, nothing written")
        << "TestUnit" << vx6 << none << "" << "" << "" << vx6Marker << false << 1;
    QTest::newRow("VX6 bootloader, program: no restart")
        << "ProgramUnit" << vx6Bootloader << none << "" << "" << "" << vx6Programming << true << 0;
    QTest::newRow("identity code 05, program: nothing read")
        << "ProgramUnit" << UnitContents::classic("05") << none << "" << "" << "" << markerSet
        << false << 0;

    QTest::newRow("classic, test: version unanswered")
        << "TestUnit" << classic << Fault::stopAnswering("v", 2) << "" << "4V1" << timeout
        << markerSet << false << 0;
    QTest::newRow("classic, program: EEPROM read stops")
        << "ProgramUnit" << classic << Fault::stopAnswering("E", 5) << "" << "3E1" << timeout
        << markerCleared << true << 0;
    QTest::newRow("VX6, read: port held by another program")
        << "ReadUnit" << vx6 << none << "before read" << "222" << portError << vx6Marker << false << 0;
    QTest::newRow("VX6, read: port not back after the restart")
        << "ReadUnit" << vx6Slow << none << "" << "232" << notFound << vx6Marker << false << 1;
    QTest::newRow("VX6, read: silent after the restart")
        << "ReadUnit" << vx6 << Fault::stopAnswering("v", 2) << "" << "242" << notFound << vx6Marker
        << false << 1;
    QTest::newRow("VX6, program: port held after the rediscovery")
        << "ProgramUnit" << vx6 << none << "after rediscovery" << "322" << notFound << vx6Marker
        << false << 1;
    QTest::newRow("VX6, program: block write fails")
        << "ProgramUnit" << vx6 << writeEchoWrong << "" << "352" << transmission << vx6Marker << true
        << 1;
    QTest::newRow("VX6, program: garbled value digit in the block")
        << "ProgramUnit" << vx6 << garbledBlock << "" << "3E2" << transmission << vx6Marker << false
        << 0;
    QTest::newRow("VX6, test: late stray byte in the block")
        << "TestUnit" << vx6 << Fault::strayByte("E+", 100, 5) << "" << "4E2" << transmission
        << vx6Marker << false << 0;
}

// The read as each operation runs it: what it leaves in the unit, in the record and
// in the result code, and the one message of a failure.
void ReadUnitTest::readForOperation()
{
    QFETCH(QString, operation);
    QFETCH(UnitContents, contents);
    QFETCH(Fault, fault);
    QFETCH(QString, hold);
    QFETCH(QString, code);
    QFETCH(QString, message);
    QFETCH(QByteArray, marker);
    QFETCH(bool, written);
    QFETCH(int, restarts);

    ReadRun run;
    QVERIFY(run.bench->addUnit(unit, contents));
    // Another port of the machine, probed after the unit's.
    QVERIFY(run.bench->addSilentPort(QStringLiteral("ttySIM2")));
    if (!fault.command.isEmpty())
        run.bench->addFault(unit, fault);

    // Another program that takes the unit's port, the way the tool opens it.
    SerialPortSync otherProgram;
    QTimer watch;
    watch.setInterval(0);
    connect(&watch, &QTimer::timeout, [&] {
        // The restarted unit answered the rediscovery; the tool probes the next port.
        if (run.bench->receivedFrames(unit).count("v") == 2 && otherProgram.openPort(unit))
            watch.stop();
    });
    std::function<void()> beforeRead;
    if (hold == QLatin1String("before read"))
        beforeRead = [&] { QVERIFY(otherProgram.openPort(unit)); };
    else if (hold == QLatin1String("after rediscovery"))
        beforeRead = [&] { watch.start(); };

    run.readFor(operation, beforeRead);
    SharedVar *shared = run.window->sharedVar();

    QByteArray eeprom = contents.eepromImage();
    eeprom.replace(markerOffset(contents), markerLength(contents), marker);
    QCOMPARE(run.bench->eeprom(unit), eeprom);
    const QList<QByteArray> frames = run.bench->receivedFrames(unit);
    QCOMPARE(std::any_of(frames.cbegin(), frames.cend(),
                         [](const QByteArray &frame) { return frame.startsWith('e'); }),
             written);
    QCOMPARE(run.bench->restartCount(unit), restarts);

    if (code.isEmpty()) {
        QVERIFY2(run.dialogs.boxes.isEmpty(), qPrintable(run.boxTexts().join(QLatin1Char('|'))));
        QVERIFY(!run.failed);
        QVERIFY(run.logLines().isEmpty());
        if (contents.identityCode() == "05") {
            // No family: only the discovery's identification reached the unit.
            QCOMPARE(frames, QList<QByteArray>{"v"});
            QCOMPARE(shared->unitData.serialNumber, QString());
            QCOMPARE(shared->unitData.applicationCrc, QString());
            return;
        }
        compareRecord(shared->unitData, contents, run.bench->eeprom(unit));
        QCOMPARE(shared->unitData.serialNumber, QStringLiteral("01.02.03-ABCD-0000042"));
        QCOMPARE(shared->unitData.generation, isVx6(contents) ? QStringLiteral("7") : QStringLiteral("1"));
        return;
    }
    QVERIFY(run.failed);
    QCOMPARE(shared->resultCode, code);
    QCOMPARE(run.boxTexts(), QStringList{message + QStringLiteral(" (") + code + QLatin1Char(')')});
    QCOMPARE(run.logLines().size(), 1);
}

void ReadUnitTest::nothingOfAnEarlierUnitRemains_data()
{
    QTest::addColumn<UnitContents>("earlier");
    QTest::addColumn<UnitContents>("later");
    QTest::addColumn<QString>("operation");

    UnitContents vx6 = UnitContents::vx6("06");
    vx6.startsInBootloader = true;
    QTest::newRow("VX6, then classic of generation 1, for programming")
        << vx6 << UnitContents::classic("01") << "ProgramUnit";
    QTest::newRow("coprocessor, then none, for testing")
        << UnitContents::classic("02") << UnitContents::classic("01") << "TestUnit";
}

// Two units read one after the other by the same window: the later unit's record holds
// nothing of the earlier one.
void ReadUnitTest::nothingOfAnEarlierUnitRemains()
{
    QFETCH(UnitContents, earlier);
    QFETCH(UnitContents, later);
    QFETCH(QString, operation);

    ReadRun run;
    QVERIFY(run.bench->addUnit(unit, earlier));
    run.readFor(operation);
    QVERIFY(!run.failed);
    SharedVar *shared = run.window->sharedVar();
    // The earlier unit left something that the later unit's read does not set.
    QVERIFY(shared->vx6Unit || !shared->unitData.coprocessorCrc.isEmpty());
    shared->releaseConnectorBoard(true, false); // the operation ends

    // The earlier unit is unplugged, the later one takes its port.
    run.bench.reset();
    run.bench = std::make_unique<DeviceBench>(run.portsDir.path(), Pacing::unpaced());
    QVERIFY(run.bench->addUnit(unit, later));
    run.readFor(operation);
    QVERIFY(!run.failed);
    QVERIFY(!shared->vx6Unit);
    QCOMPARE(shared->unitData.generation, QStringLiteral("1"));
    QCOMPARE(shared->vx6Eeprom, QByteArray(SharedVar::vx6EepromSize, '\0'));
    compareRecord(shared->unitData, later, run.bench->eeprom(unit));
}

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

void ReadUnitTest::pageLoadedDuringReadIsDispatchedAfterIt()
{
    ReadRun run;
    QVERIFY(run.bench->addConnectorBoard(board));
    QVERIFY(run.bench->addUnit(unit, UnitContents::classic("02"), board));
    // While the box of the refused serial number is open, two more pages finish
    // loading, the last one allowing this unit. Neither starts an operation then;
    // the page loaded when the read ends is read once, after it.
    run.dialogs.onBox = [&](const RecordingDialogs::Box &) {
        if (run.dialogs.boxes.size() > 1)
            return;
        const QStringList allowedSerials{QStringLiteral("other"),
                                         QStringLiteral("01.02.03-ABCD-0000042")};
        for (const QString &allowed : allowedSerials) {
            QSignalSpy loaded(run.view, &QWebView::loadFinished);
            run.view->load(readPageUrl(allowed));
            QVERIFY(loaded.wait(10000));
        }
        QCOMPARE(run.bench->powerHistory(board), QList<bool>{true});
    };
    run.readPage(QStringLiteral("someone-else"));
    QCOMPARE(run.bench->powerHistory(board), (QList<bool>{true, false}));

    QTRY_COMPARE_WITH_TIMEOUT(run.afterReadUnitCalls(), QVariantList{true}, 30000);
    QCOMPARE(run.field(QStringLiteral("hiSerial")), QStringLiteral("01.02.03-ABCD-0000042"));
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
    for (int i = 1; i < ticks.size(); ++i) {
        if (ticks.at(i).frames == 0 || ticks.at(i - 1).frames == 512)
            continue;
        longestGap = qMax(longestGap, ticks.at(i).atMs - ticks.at(i - 1).atMs);
        ++gaps;
    }
    QVERIFY(gaps > 0);
    QVERIFY2(longestGap <= 150, qPrintable(QStringLiteral("%1 ms without the timer").arg(longestGap)));

    // The close request came during the read and was ignored; afterwards the
    // window closes as usual.
    QVERIFY(framesAtCloseRequest > 0 && framesAtCloseRequest < 512);
    QVERIFY(!closeAccepted);
    QVERIFY(run.window->isVisible());
    QVERIFY(run.window->close());
    QVERIFY(!run.window->isVisible());
}

QTEST_MAIN(ReadUnitTest)
#include "tst_readunit.moc"
