// Testing a unit from its page, end to end: the real main window on a page that asks
// for "TestUnit()", a simulated unit of product 33 on a simulated connector board with
// measured pins, on pseudo-terminals. Every run states what the devices received, what
// the unit holds afterwards, what the board showed, which boxes the user saw and what
// the page was told.
#include "devicebench.h"
#include "lumora.h"
#include "recordingdialogs.h"
#include "sharedvar.h"
#include "testunit.h"
#include "webviewwithpopup.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebFrame>
#include <QtTest>

#include <memory>

using Led = DeviceBench::BoardLed;

namespace {

const QString board = QStringLiteral("ttySIM0");
const QString unit = QStringLiteral("ttySIM1");

// The page's texts of the message keys the test shows.
const QString warningText
    = QStringLiteral("The unit is tested now: plug it into the connector board.");
const QString checkSetupText = QStringLiteral("Test failed: check the setup and try again.");
const QString consultText = QStringLiteral("Please consult your distributor.");
const QString digitalText = QStringLiteral("Digital inputs or outputs may be defect.");
const QString analogText = QStringLiteral("Analogue inputs or outputs may be defect.");
const QString newSoftwareText = QStringLiteral("The unit has other software than this page.");
const QString deletedText = QStringLiteral("The unit's software may be deleted.");

// One Intel HEX data record.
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
    return QLatin1Char(':') + QString::fromLatin1(record.toHex().toUpper())
        + QStringLiteral("\r\n");
}

const QString endOfFile = QStringLiteral(":00000001FF\r\n");

// The application of the simulated unit: a few bytes from address 0.
const QByteArray application = QByteArray::fromHex("0C945C000C946E000C946E000C946E00");

} // namespace

// One test of the page against a bench of simulated devices.
class TestRun {
public:
    TestRun()
    {
        qputenv("PROGRAMMING_TOOL_PORTS_DIR", portsDir.path().toLocal8Bit());
        bench = std::make_unique<DeviceBench>(portsDir.path(), Pacing::unpaced());
        contents = UnitContents::product33();
        contents.flash.write(0, application);
    }

    // The unit on the board (and the board), with the contents as set by the test.
    void addDevices(bool withBoard = true)
    {
        if (withBoard)
            QVERIFY(bench->addConnectorBoard(board));
        QVERIFY(bench->addUnit(unit, contents, withBoard ? board : QString()));
        eepromBefore = bench->eeprom(unit);
    }

    // The page's images: the unit's application, and an EEPROM image whose checksum at
    // FE8/FE9 is the one the unit holds (or the one given).
    QString applicationImage() const { return hexRecord(0, application) + endOfFile; }
    QString eepromImage(const QByteArray& checksum = QByteArray()) const
    {
        const quint16 value
            = (checksum.isEmpty() ? contents.eepromChecksum : checksum).toUShort(nullptr, 16);
        QByteArray bytes;
        bytes += char(value & 0xFF);
        bytes += char(value >> 8);
        return hexRecord(0xFE8, bytes) + endOfFile;
    }

    // Loads the test page and returns when its dispatch has finished.
    void testPage(const QString& flash, const QString& eeprom)
    {
        QFile startup(QCoreApplication::applicationDirPath() + QStringLiteral("/addInfo.TXT"));
        QVERIFY(startup.open(QIODevice::WriteOnly | QIODevice::Truncate));
        startup.write("about:blank\nBench\n");
        startup.close();

        window = std::make_unique<lumora>();
        view = window->sharedVar()->webView;
        QCoreApplication::processEvents();
        QSignalSpy loaded(view, &QWebView::loadFinished);

        QUrl page = QUrl::fromLocalFile(QStringLiteral(SOURCE_ROOT "/tests/app/pages/test.html"));
        QUrlQuery query;
        query.addQueryItem(
            QStringLiteral("F"), QString::fromLatin1(QUrl::toPercentEncoding(flash)));
        query.addQueryItem(
            QStringLiteral("E"), QString::fromLatin1(QUrl::toPercentEncoding(eeprom)));
        page.setQuery(query);
        view->load(page);
        QVERIFY(loaded.wait(180000));
    }
    void testPage() { testPage(applicationImage(), eepromImage()); }

    QVariant js(const QString& script) const
    {
        return view->page()->mainFrame()->evaluateJavaScript(script);
    }
    QString field(const QString& id) const
    {
        return js(QStringLiteral("document.getElementById('%1').value").arg(id)).toString();
    }
    QVariantList afterTestUnitCalls() const
    {
        return js(QStringLiteral("afterTestUnitCalls")).toList();
    }
    QStringList progressTexts() const { return js(QStringLiteral("progressTexts")).toStringList(); }
    QStringList boxTexts() const
    {
        QStringList texts;
        for (const auto& box : dialogs.boxes)
            texts << box.text;
        return texts;
    }
    // The boxes after the warning that opens every test.
    QStringList boxesAfterWarning() const
    {
        QStringList texts = boxTexts();
        if (!texts.isEmpty() && texts.first() == warningText)
            texts.removeFirst();
        return texts;
    }
    QList<QByteArray> unitFrames() const { return bench->receivedFrames(unit); }
    QList<QByteArray> boardFrames() const { return bench->receivedFrames(board); }
    int framesCount(const QList<QByteArray>& frames, const QByteArray& frame) const
    {
        return int(frames.count(frame));
    }

    // After any run the unit holds its own configuration, checksum and length, and the
    // autostart marker that the restore writes.
    void verifyUnitRestored() const
    {
        const QByteArray eeprom = bench->eeprom(unit);
        QCOMPARE(eeprom.left(44).toHex().toUpper(), eepromBefore.left(44).toHex().toUpper());
        QCOMPARE(
            eeprom.mid(0xFE8, 4).toHex().toUpper(), eepromBefore.mid(0xFE8, 4).toHex().toUpper());
        QCOMPARE(eeprom.mid(0xFF2, 2), QByteArray("\xB3\x98"));
    }

    RecordingDialogs dialogs;
    QTemporaryDir portsDir;
    std::unique_ptr<DeviceBench> bench;
    UnitContents contents;
    QByteArray eepromBefore;
    std::unique_ptr<lumora> window;
    WebViewWithPopup* view = nullptr;
};

class TestUnitTest : public QObject {
    Q_OBJECT

private slots:
    void passingUnit_data();
    void passingUnit();
    void stuckInputFailsThreeAttempts();
    void cancelAtFirstQuestion();
    void failingStages_data();
    void failingStages();
    void noConnectorBoard();
    void productWithoutTest();
    void pageSoftwareDiffers();
    void boardRefusesPinSettingsAndRecovers();
    void eepromChecksumDiffersAfterPassingRun();
};

namespace {
QString finalBox(const QStringList& lines)
{
    return lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + consultText;
}
QString question(const QString& code)
{
    return checkSetupText + QStringLiteral(" (") + code + QLatin1Char(')');
}
} // namespace

void TestUnitTest::passingUnit_data()
{
    QTest::addColumn<bool>("inBootloader");
    QTest::addColumn<bool>("marker");
    // Erasures of the marker: the read clears it while the application runs (and puts
    // a set one back), the test clears a set one once more before its run.
    QTest::addColumn<int>("erasures");
    QTest::newRow("bootloader running") << true << false << 0;
    QTest::newRow("application running, marker set") << false << true << 2;
    QTest::newRow("application running, no marker") << false << false << 1;
}

void TestUnitTest::passingUnit()
{
    QFETCH(bool, inBootloader);
    QFETCH(bool, marker);
    QFETCH(int, erasures);
    TestRun run;
    run.contents.startsInBootloader = inBootloader;
    run.contents.autostartMarker = marker;
    run.addDevices();
    run.testPage();

    QCOMPARE(run.boxTexts(), QStringList { warningText });
    QCOMPARE(run.afterTestUnitCalls(), QVariantList { true });
    // The page shows every step of the run (its text without the blanks around it).
    QStringList steps = run.progressTexts();
    steps.removeAll(QString());
    steps.removeAll(QStringLiteral("Reading unit data ..."));
    for (QString& step : steps)
        step = step.trimmed();
    QCOMPARE(steps,
        (QStringList { "1%", "2%", "4%", "6%", "10%", "12%", "40%", "55%", "70%", "76%", "82%",
            "88%", "94%", "100%" }));
    QCOMPARE(run.bench->led(board), Led::Green);
    QCOMPARE(run.bench->powerSwitch(board), false);
    run.verifyUnitRestored();

    const QList<QByteArray> frames = run.unitFrames();
    QCOMPARE(run.framesCount(frames, "eFF2FF"), erasures);
    // The unit's configuration was read once, image 1 and image 2 were written.
    QCOMPARE(run.framesCount(frames, "N2"), 1);
    QVERIFY(frames.contains("O00002C"));
    QVERIFY(frames.contains("m"));
    QVERIFY(frames.contains("c"));
    QVERIFY(frames.contains("d"));
    QVERIFY(frames.contains("L0800"));
    QVERIFY(frames.contains("wFF80"));
    // The board was started and standardised first, and ended with the outcome.
    const QList<QByteArray> boardFrames = run.boardFrames();
    QVERIFY(boardFrames.contains(QByteArray("ds\x02"
                                            "a1")));
    QVERIFY(boardFrames.contains(QByteArray("ds\x0D\x64\x00\x00\x40\x80\0\0\0\0\0\0\0\0", 16)));
    QCOMPARE(boardFrames.mid(boardFrames.size() - 3),
        (QList<QByteArray> { "ds\x02"
                             "oo",
            "ds\x02"
            "a0",
            "ds\x03"
            "ds0" }));
}

void TestUnitTest::stuckInputFailsThreeAttempts()
{
    TestRun run;
    run.contents.io.stickDigitalInput("H1", false);
    run.addDevices();
    run.testPage();

    // Two questions, both answered OK, then the final report with the line once.
    const QString line = digitalText + QStringLiteral(" (4DI21)");
    QCOMPARE(run.boxesAfterWarning(),
        (QStringList { question("4DI21"), question("4DI21"), finalBox({ line }) }));
    QCOMPARE(run.dialogs.boxes.at(1).buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(run.afterTestUnitCalls(), QVariantList { false });
    QCOMPARE(run.field(QStringLiteral("hiFlash2Version")), QStringLiteral("4DI21"));
    // The page's failure text, quotes and all, reaches the progress bar.
    QStringList progress = run.progressTexts();
    for (QString& text : progress)
        text = text.trimmed();
    QCOMPARE(progress.count(QStringLiteral("Test \"failed\"!")), 3);
    QCOMPARE(run.bench->ledHistory(board).count(Led::Red), 3);
    QVERIFY(!run.bench->ledHistory(board).contains(Led::Green));
    QCOMPARE(run.bench->powerSwitch(board), false);
    // The unit's configuration was read in the first attempt only and restored after each.
    const QList<QByteArray> frames = run.unitFrames();
    QCOMPARE(run.framesCount(frames, "N2"), 1);
    QCOMPARE(run.framesCount(frames, "O00002C"), 1);
    run.verifyUnitRestored();
    // Every pin the test drove was released.
    for (const char* pin : { "H1", "H2", "J1", "J2" })
        QCOMPARE(run.bench->pinDrive(board, pin).driven, false);
}

void TestUnitTest::cancelAtFirstQuestion()
{
    TestRun run;
    run.contents.io.stickDigitalInput("H1", false);
    run.dialogs.boxAnswers << QMessageBox::Ok << QMessageBox::Cancel;
    run.addDevices();
    run.testPage();

    QCOMPARE(run.boxesAfterWarning(),
        (QStringList {
            question("4DI21"), finalBox({ digitalText + QStringLiteral(" (4DI21)") }) }));
    QCOMPARE(run.afterTestUnitCalls(), QVariantList { false });
    QCOMPARE(run.field(QStringLiteral("hiFlash2Version")), QStringLiteral("4DI21"));
    QCOMPARE(run.bench->ledHistory(board).count(Led::Red), 1);
    QCOMPARE(run.bench->powerHistory(board), (QList<bool> { true, false })); // one attempt
    run.verifyUnitRestored();
}

void TestUnitTest::failingStages_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("line");
    QTest::newRow("digital input stuck at 1") << "di:J1:1" << digitalText + " (4DI11)";
    QTest::newRow("dead digital output") << "do:K3" << digitalText + " (4DO41)";
    QTest::newRow("analog input offset") << "ai:2:1.0" << analogText + " (4AI11)";
    QTest::newRow("analog output off at one level") << "ao:4:128:0.4" << analogText + " (4AO11)";
    // An older firmware's snapshot of 10 entries, complete by its own header: the
    // digital inputs (entries 10 to 17) are not in it.
    QTest::newRow("snapshot without the digital inputs") << "snapshot:10" << digitalText + " (4m1)";
}

void TestUnitTest::failingStages()
{
    QFETCH(QString, fault);
    QFETCH(QString, line);
    TestRun run;
    const QStringList parts = fault.split(QLatin1Char(':'));
    const QByteArray pin = parts.value(1).toLatin1();
    if (parts.first() == QLatin1String("di"))
        QVERIFY(run.contents.io.stickDigitalInput(pin, parts.value(2) == QLatin1String("1")));
    else if (parts.first() == QLatin1String("do"))
        QVERIFY(run.contents.io.killDigitalOutput(pin));
    else if (parts.first() == QLatin1String("snapshot"))
        run.contents.io.snapshotEntries = parts.value(1).toInt();
    else if (parts.first() == QLatin1String("ai"))
        QVERIFY(
            run.contents.io.offsetAnalogInput(parts.value(1).toInt(), parts.value(2).toDouble()));
    else
        QVERIFY(run.contents.io.spoilAnalogOutput(
            parts.value(1).toInt() - 1, parts.value(2).toInt(), parts.value(3).toDouble()));
    run.dialogs.boxAnswers << QMessageBox::Ok << QMessageBox::Cancel;
    run.addDevices();
    run.testPage();

    const QString code = line.section(QLatin1Char('('), 1).chopped(1);
    QCOMPARE(run.boxesAfterWarning(), (QStringList { question(code), finalBox({ line }) }));
    QCOMPARE(run.afterTestUnitCalls(), QVariantList { false });
    QCOMPARE(run.field(QStringLiteral("hiFlash2Version")), code);
    QCOMPARE(run.bench->led(board), Led::Red);
    run.verifyUnitRestored();
}

void TestUnitTest::noConnectorBoard()
{
    TestRun run;
    run.addDevices(false);
    run.testPage();

    // No retry and no page callback: the final report is the only box after the warning.
    QCOMPARE(run.boxesAfterWarning(),
        QStringList { finalBox({ QStringLiteral("No connector board found. (4211)") }) });
    QVERIFY(run.afterTestUnitCalls().isEmpty());
    QCOMPARE(run.field(QStringLiteral("hiFlash2Version")), QString());
    QVERIFY(!run.unitFrames().contains("N2"));
}

void TestUnitTest::productWithoutTest()
{
    TestRun run;
    run.contents.productCode = 9;
    run.addDevices();
    run.testPage();

    QCOMPARE(run.boxesAfterWarning(),
        QStringList { finalBox({ QStringLiteral("No test for product 9 (4241)") }) });
    QVERIFY(run.afterTestUnitCalls().isEmpty());
    QCOMPARE(run.bench->led(board), Led::Red);
    QCOMPARE(run.framesCount(run.unitFrames(), "N2"), 1);
    run.verifyUnitRestored();
}

void TestUnitTest::pageSoftwareDiffers()
{
    TestRun run;
    run.addDevices();
    run.testPage(run.applicationImage(), run.eepromImage("1234"));

    const QString line = newSoftwareText + QStringLiteral(" (4361)");
    QCOMPARE(run.boxesAfterWarning(),
        (QStringList { question("4361"), question("4361"), finalBox({ line }) }));
    QCOMPARE(run.afterTestUnitCalls(), QVariantList { false });
    QCOMPARE(run.field(QStringLiteral("hiFlash2Version")), QStringLiteral("4361"));
    // Nothing of the unit was touched beyond the read.
    QCOMPARE(run.bench->eeprom(unit), run.eepromBefore);
    QVERIFY(!run.unitFrames().contains("N2"));
}

void TestUnitTest::boardRefusesPinSettingsAndRecovers()
{
    TestRun run;
    run.addDevices();
    run.bench->addFault(board, Fault::refusedPinSetting(5, 2));
    run.testPage();

    QCOMPARE(run.boxTexts(), QStringList { warningText });
    QCOMPARE(run.afterTestUnitCalls(), QVariantList { true });
    QCOMPARE(run.bench->led(board), Led::Green);
    // The refused setting was sent three times in a row.
    QList<QByteArray> setPins;
    for (const QByteArray& frame : run.boardFrames())
        if (frame.startsWith("ds\x04"
                             "d"))
            setPins << frame;
    QVERIFY(setPins.size() > 7);
    QCOMPARE(setPins.at(5), setPins.at(4));
    QCOMPARE(setPins.at(6), setPins.at(4));
    QVERIFY(setPins.at(7) != setPins.at(4));
}

void TestUnitTest::eepromChecksumDiffersAfterPassingRun()
{
    TestRun run;
    // The low byte of the EEPROM checksum keeps the first value written to it: the
    // configuration's checksum at the start of the run. The restore cannot put the
    // unit's own back.
    run.contents.writeOnceCells = { 0xFE8 };
    run.addDevices();
    run.testPage();

    const QString deleted = deletedText + QStringLiteral(" (4371)");
    const QString newer = newSoftwareText + QStringLiteral(" (4361)");
    QCOMPARE(run.boxesAfterWarning(),
        (QStringList { question("4371"), question("4361"), finalBox({ deleted, newer }) }));
    QCOMPARE(run.afterTestUnitCalls(), QVariantList { false });
    QCOMPARE(run.field(QStringLiteral("hiFlash2Version")), QStringLiteral("4371/4361"));
    // A failed attempt never shows green, also when all its stages passed.
    QCOMPARE(run.bench->ledHistory(board).count(Led::Red), 3);
    QVERIFY(!run.bench->ledHistory(board).contains(Led::Green));
    QVERIFY(run.progressTexts().contains(QStringLiteral("100%")));
}

QTEST_MAIN(TestUnitTest)
#include "tst_testunit.moc"
