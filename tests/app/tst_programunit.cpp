// Programming a unit from its page, end to end: the real main window on a page that
// asks for "ProgramUnit()" and carries the images, the simulated unit and connector
// board on pseudo-terminals. What counts is what the unit holds afterwards, the bytes
// it received, and what the page, the boxes, the log and the board's LEDs show.
#include "devicebench.h"
#include "lumora.h"
#include "recordingdialogs.h"
#include "sharedvar.h"
#include "webviewwithpopup.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWebFrame>
#include <QtTest>

#include <functional>
#include <memory>

using Led = DeviceBench::BoardLed;

namespace {

const QString board = QStringLiteral("ttySIM0");
const QString unit = QStringLiteral("ttySIM1");

QByteArray logContents()
{
    QFile file(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
        + QStringLiteral("/Progamming-Tool-Logfile.txt"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// --- Images as the web application hands them over --------------------------------------

QString record(quint32 address, int type, const QByteArray& data, const QString& lineEnd)
{
    QByteArray body;
    body.append(char(data.size()));
    body.append(char((address >> 8) & 0xFF));
    body.append(char(address & 0xFF));
    body.append(char(type));
    body.append(data);
    quint8 sum = 0;
    for (const char byte : body)
        sum = quint8(sum + quint8(byte));
    body.append(char(quint8(-sum)));
    return QLatin1Char(':') + QString::fromLatin1(body.toHex().toUpper()) + lineEnd;
}

// Data records of 16 bytes from address (the low 16 bits; the upper ones go into an
// extended linear address record in front), then the end-of-file record.
QString hexImage(const QList<QPair<quint32, QByteArray>>& blocks, const QString& lineEnd = "\r\n")
{
    QString text;
    quint32 upper = 0;
    for (const auto& block : blocks) {
        if ((block.first >> 16) != upper) {
            upper = block.first >> 16;
            QByteArray value;
            value.append(char(upper >> 8));
            value.append(char(upper & 0xFF));
            text += record(0, 4, value, lineEnd);
        }
        for (int offset = 0; offset < block.second.size(); offset += 16)
            text += record(
                (block.first + offset) & 0xFFFF, 0, block.second.mid(offset, 16), lineEnd);
    }
    return text + record(0, 1, QByteArray(), lineEnd);
}

QByteArray madeUpBytes(int count, quint32 seed)
{
    QByteArray bytes;
    bytes.reserve(count);
    for (int i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes.append(char(seed >> 16));
    }
    return bytes;
}

struct Images {
    QString flash;
    QString second;
    QString third;
    QString eeprom;
};

// The flash of a classic unit from address 0; of a VX6 unit at 80000000.
const QByteArray flashBytes = madeUpBytes(4096, 7);
const quint32 vx6FlashAddress = 0x80000000u;
const QByteArray secondBytes = madeUpBytes(700, 11);
const QByteArray thirdBytes = madeUpBytes(300, 13);

// A classic EEPROM image: configuration bytes and the EEPROM checksum at FE8 (low byte).
const QByteArray classicConfiguration = madeUpBytes(32, 17);
const quint16 classicEepromCrc = 0x5AC3;
QString classicEepromImage()
{
    const QByteArray crc = QByteArray::fromHex("C35A");
    return hexImage({ { 0x000, classicConfiguration }, { 0xFE8, crc } });
}

// A VX6 EEPROM image: configuration bytes, and in its last 16 bytes the checksum at 27FA
// (high byte) and the size at 27FD-27FF.
const quint16 vx6EepromCrc = 0x3C71;
QByteArray vx6EepromTail()
{
    QByteArray tail(16, '\xFF');
    tail[10] = char(vx6EepromCrc >> 8);
    tail[11] = char(vx6EepromCrc & 0xFF);
    tail[13] = 0x00;
    tail[14] = 0x28;
    tail[15] = 0x00;
    return tail;
}
QString vx6EepromImage()
{
    return hexImage({ { 0x0000, classicConfiguration }, { 0x27F0, vx6EepromTail() } });
}

Images imagesFor(bool vx6, bool second, bool third)
{
    Images images;
    images.flash
        = vx6 ? hexImage({ { vx6FlashAddress, flashBytes } }) : hexImage({ { 0, flashBytes } });
    images.second = second ? hexImage({ { 0, secondBytes } }) : QString();
    images.third = third ? hexImage({ { 0, thirdBytes } }) : QString();
    images.eeprom = vx6 ? vx6EepromImage() : classicEepromImage();
    return images;
}

UnitContents unitOf(const QByteArray& identityCode, quint32 hardwareSerial)
{
    const bool vx6 = identityCode == "06" || identityCode == "07";
    UnitContents contents
        = vx6 ? UnitContents::vx6(identityCode) : UnitContents::classic(identityCode);
    contents.hardwareSerial = hardwareSerial;
    return contents;
}

} // namespace

Q_DECLARE_METATYPE(UnitContents)
Q_DECLARE_METATYPE(Images)
Q_DECLARE_METATYPE(Fault)

// The page calls bench.consentAsked() from BeforeProgram(): the moment after the read of
// the unit and before any byte of an image, where faults for the programming are armed.
class BenchHook : public QObject {
    Q_OBJECT
public:
    std::function<void()> onConsent;
    Q_INVOKABLE void consentAsked()
    {
        if (onConsent)
            onConsent();
    }
};

// One program run of the page against a bench of simulated devices.
class ProgramRun {
public:
    explicit ProgramRun(const Pacing& pacing = Pacing::unpaced())
    {
        qputenv("PROGRAMMING_TOOL_PORTS_DIR", portsDir.path().toLocal8Bit());
        bench = std::make_unique<DeviceBench>(portsDir.path(), pacing);
    }
    // Another unit on a fresh bench, for the next page in the same window.
    bool swapUnit(const UnitContents& contents)
    {
        bench.reset();
        bench = std::make_unique<DeviceBench>(portsDir.path(), Pacing::unpaced());
        return addUnit(contents);
    }
    ~ProgramRun() { QGuiApplication::restoreOverrideCursor(); }

    bool addUnit(const UnitContents& contents)
    {
        return bench->addConnectorBoard(board) && bench->addUnit(unit, contents, board);
    }

    // Shows the program page with the images and returns when its dispatch is over; in
    // the window of the run before when there is one and sameWindow is set.
    void programPage(const Images& images, bool consent = true, bool sameWindow = false)
    {
        logBefore = logContents();
        dialogs.clear();
        if (!sameWindow || !window) {
            QFile startup(QCoreApplication::applicationDirPath() + QStringLiteral("/addInfo.TXT"));
            QVERIFY(startup.open(QIODevice::WriteOnly | QIODevice::Truncate));
            startup.write("about:blank\nBench\n");
            startup.close();

            window = std::make_unique<lumora>();
            view = window->sharedVar()->webView;
            QCoreApplication::processEvents();
            QWebFrame* frame = view->page()->mainFrame();
            QObject::connect(frame, &QWebFrame::javaScriptWindowObjectCleared, &hook,
                [frame, this] { frame->addToJavaScriptWindowObject("bench", &hook); });
        }

        QFile file(QStringLiteral(SOURCE_ROOT "/tests/app/pages/program.html"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QString html = QString::fromUtf8(file.readAll());
        QJsonObject fields;
        fields.insert(QStringLiteral("strOutputF"), images.flash);
        fields.insert(QStringLiteral("strOutputF2"), images.second);
        fields.insert(QStringLiteral("strOutputF3"), images.third);
        fields.insert(QStringLiteral("strOutputE"), images.eeprom);
        html.replace(QStringLiteral("<script id=\"images\"></script>"),
            QStringLiteral("<script>var images = ")
                + QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact))
                + QStringLiteral(";</script>"));
        if (!consent)
            html.replace(QStringLiteral("var consentAnswer = true;"),
                QStringLiteral("var consentAnswer = false;"));

        QSignalSpy loaded(view, &QWebView::loadFinished);
        QElapsedTimer clock;
        clock.start();
        view->setHtml(html, QUrl(QStringLiteral("http://bench.invalid/program.aspx")));
        // The dispatch runs inside the load notification: once it is seen, the run is over.
        if (loaded.isEmpty())
            QVERIFY(loaded.wait(120000));
        elapsedMs = clock.elapsed();
        newLog = logContents().mid(logBefore.size());
    }

    QVariant js(const QString& script) const
    {
        return view->page()->mainFrame()->evaluateJavaScript(script);
    }
    QString field(const QString& id) const
    {
        return js(QStringLiteral("document.getElementById('%1').value").arg(id)).toString();
    }
    QVariantList afterProgramUnitCalls() const
    {
        return js(QStringLiteral("afterProgramUnitCalls")).toList();
    }
    QStringList progressTexts() const { return js(QStringLiteral("progressTexts")).toStringList(); }
    QList<int> progressWidths() const
    {
        QList<int> widths;
        for (const QVariant& width : js(QStringLiteral("progressWidths")).toList())
            widths << width.toInt();
        return widths;
    }
    QStringList logLines() const
    {
        QStringList lines;
        for (const QByteArray& line : newLog.split('\n'))
            if (!line.isEmpty())
                lines << QString::fromUtf8(line).section(QLatin1Char('\t'), 2);
        return lines;
    }
    QStringList boxTexts() const
    {
        QStringList texts;
        for (const auto& box : dialogs.boxes)
            texts << box.text;
        return texts;
    }
    QList<QByteArray> unitFrames() const { return bench->receivedFrames(unit); }
    int framesWith(const std::function<bool(const QByteArray&)>& which) const
    {
        int count = 0;
        for (const QByteArray& frame : unitFrames())
            count += which(frame) ? 1 : 0;
        return count;
    }
    int framesStartingWith(char letter) const
    {
        return framesWith([letter](const QByteArray& frame) { return frame.startsWith(letter); });
    }
    // Classic EEPROM entries written, besides the autostart marker that the read clears.
    int eepromEntriesWritten() const
    {
        return framesWith([](const QByteArray& frame) {
            return frame.size() == 6 && frame.startsWith('e') && !frame.startsWith("eFF");
        });
    }
    // The stream the bootloader took: everything from the first "p" frame on.
    bool streamStarted() const { return bench->receivedBytes(unit).contains(":10"); }

    RecordingDialogs dialogs;
    BenchHook hook;
    QTemporaryDir portsDir;
    std::unique_ptr<DeviceBench> bench;
    std::unique_ptr<lumora> window;
    WebViewWithPopup* view = nullptr;
    QByteArray logBefore;
    QByteArray newLog;
    qint64 elapsedMs = 0;
};

class ProgramUnitTest : public QObject {
    Q_OBJECT

private slots:
    void programsTheUnit_data();
    void programsTheUnit();
    void refusedBeforeAnyImageByte_data();
    void refusedBeforeAnyImageByte();
    void classicUnitAfterVx6UnitInTheSameWindow();
    void streamFailures_data();
    void streamFailures();
    void classicEepromFailures_data();
    void classicEepromFailures();
    void vx6ChecksFailures_data();
    void vx6ChecksFailures();

private:
    static void checkProgressBar(const ProgramRun& run);
    static void checkReleasedAsFailed(const ProgramRun& run);
};

void ProgramUnitTest::checkProgressBar(const ProgramRun& run)
{
    const QStringList texts = run.progressTexts();
    QVERIFY(!texts.isEmpty());
    for (const QString& text : texts) {
        // The read of the unit shows its own text there first.
        if (!text.endsWith(QLatin1Char('%')))
            continue;
        QVERIFY2(
            text.startsWith(QLatin1Char(' ')) && text.endsWith(QLatin1Char('%')), qPrintable(text));
        const int percent = text.mid(1, text.size() - 2).toInt();
        QVERIFY2(percent >= 0 && percent <= 100, qPrintable(text));
    }
    for (const int width : run.progressWidths())
        QVERIFY2(width <= 200, qPrintable(QString::number(width)));
}

void ProgramUnitTest::checkReleasedAsFailed(const ProgramRun& run)
{
    QCOMPARE(run.bench->led(board), Led::Red);
    QCOMPARE(run.bench->powerSwitch(board), false);
    QVERIFY(run.afterProgramUnitCalls().isEmpty());
    QCOMPARE(run.field(QStringLiteral("hiApplicationCRC")), QStringLiteral("old"));
}

void ProgramUnitTest::programsTheUnit_data()
{
    QTest::addColumn<UnitContents>("contents");
    QTest::addColumn<Images>("images");
    QTest::addColumn<QString>("generation");

    QTest::newRow("generation 1") << unitOf("02", 10203) << imagesFor(false, false, false) << "1";
    // Texts from the unit reach the page fields as they are, quotes and backslash included.
    UnitContents odd = unitOf("02", 10203);
    odd.applicationVersion = "A\"'\\</.02.05"; // identity code "02" at positions 7 and 8
    QTest::newRow("generation 1, version text with quotes")
        << odd << imagesFor(false, false, false) << "1";
    QTest::newRow("generation 1 ignores coprocessor images")
        << unitOf("01", 10203) << imagesFor(false, true, true) << "1";
    QTest::newRow("generation 6") << unitOf("06", 60203) << imagesFor(true, false, false) << "6";
    QTest::newRow("generation 7") << unitOf("07", 10203) << imagesFor(true, true, false) << "7";
    QTest::newRow("generation 2 with both images")
        << unitOf("02", 20203) << imagesFor(false, true, true) << "2";
    QTest::newRow("generation 3 with both images")
        << unitOf("03", 30203) << imagesFor(false, true, true) << "3";
    QTest::newRow("generation 3 without coprocessor images")
        << unitOf("03", 30203) << imagesFor(false, false, false) << "3";
    QTest::newRow("generation 6 with coprocessor image")
        << unitOf("06", 60203) << imagesFor(true, true, false) << "6";
}

void ProgramUnitTest::programsTheUnit()
{
    QFETCH(UnitContents, contents);
    QFETCH(Images, images);
    QFETCH(QString, generation);
    const bool vx6 = generation == QLatin1String("6") || generation == QLatin1String("7");

    ProgramRun run;
    QVERIFY(run.addUnit(contents));
    run.programPage(images);
    SharedVar* shared = run.window->sharedVar();
    const UnitData& read = shared->unitData;

    QCOMPARE(read.generation, generation);
    QCOMPARE(
        run.js(QStringLiteral("consentAsked")).toStringList(), QStringList { read.serialNumber });
    QCOMPARE(run.boxTexts(), QStringList { QStringLiteral("Programming completed: ABCD-0000042") });
    QCOMPARE(run.dialogs.boxes.first().icon, QMessageBox::Information);
    QCOMPARE(run.dialogs.boxes.first().title, QStringLiteral("Message"));
    QVERIFY2(run.logLines().isEmpty(), qPrintable(run.logLines().join(QLatin1Char('|'))));
    QCOMPARE(run.afterProgramUnitCalls(), QVariantList { true });

    // The page learns what the read found at the start of the run.
    QCOMPARE(run.field(QStringLiteral("hiApplicationVersion")), read.applicationVersion);
    QCOMPARE(run.field(QStringLiteral("hiApplicationCRC")), read.applicationCrc);
    QCOMPARE(
        run.field(QStringLiteral("hiApplicationPages")), QString::number(read.applicationPages));
    QCOMPARE(run.field(QStringLiteral("hiBootLoaderVersion")), read.bootloaderVersion);
    QCOMPARE(run.field(QStringLiteral("hiBootLoaderCRC")), read.bootloaderCrc);
    QCOMPARE(run.field(QStringLiteral("hiEEPROMCRC")), read.eepromCrc);
    QCOMPARE(run.field(QStringLiteral("hiEEPROMSize")), QString::number(read.eepromSize));
    QVERIFY(!read.bootloaderCrc.isEmpty());

    // The unit holds the images.
    const quint32 flashAddress = vx6 ? vx6FlashAddress : 0;
    QCOMPARE(run.bench->flash(unit).read(flashAddress, flashBytes.size()), flashBytes);
    if (vx6) {
        const QByteArray data = run.bench->vx6EepromData(unit);
        QCOMPARE(data.left(classicConfiguration.size()), classicConfiguration);
        QCOMPARE(data.mid(0x27F0, 16), vx6EepromTail());
        const DeviceBench::Vx6Descriptor descriptor = run.bench->vx6Descriptor(unit);
        QCOMPARE(descriptor.marker, 0x000098B3u);
        QCOMPARE(descriptor.eepromChecksum, quint32(vx6EepromCrc));
        QCOMPARE(descriptor.eepromSize, 0x002800u);
        QCOMPARE(descriptor.applicationLength, quint32(flashBytes.size()));
        QCOMPARE(run.bench->unitState(unit), DeviceBench::UnitState::Unpowered);
    } else {
        const QByteArray eeprom = run.bench->eeprom(unit);
        QCOMPARE(eeprom.left(classicConfiguration.size()), classicConfiguration);
        QCOMPARE(quint8(eeprom.at(0xFE8)) + 256 * quint8(eeprom.at(0xFE9)), int(classicEepromCrc));
        QCOMPARE(eeprom.mid(0xFF2, 2), QByteArray("\xB3\x98"));
        // Generation 1: the bootloader took the page's text as it stands, line ends
        // included; generations 2 and 3 take it scrambled (the flash holds the image all
        // the same, so the unit descrambled it with its own number).
        const QByteArray received = run.bench->receivedBytes(unit);
        const QByteArray plain = (QLatin1Char('p') + images.flash + QLatin1Char('r')).toLatin1();
        QCOMPARE(received.contains(plain), generation == QLatin1String("1"));
        QCOMPARE(received.contains("N1p:"), generation != QLatin1String("1"));
        QVERIFY(run.unitFrames().contains("pc10"));
    }

    // Each coprocessor holds its image exactly when the unit's generation carries it, and
    // the page learns the checksum the unit reported for it.
    auto holds = [&](int index, const QByteArray& bytes) {
        return run.bench->coprocessorMemory(unit, index).read(0, bytes.size()) == bytes;
    };
    const bool second = !images.second.isEmpty();
    const bool third = !images.third.isEmpty();
    const bool carriesSecond = generation == QLatin1String("3") && second;
    const bool carriesThird
        = (generation == QLatin1String("2") || generation == QLatin1String("3")) && third;
    QCOMPARE(holds(1, secondBytes), carriesSecond);
    QCOMPARE(run.bench->coprocessorMemory(unit, 1).isBlank(), !carriesSecond);
    QCOMPARE(holds(0, thirdBytes), carriesThird);
    QCOMPARE(run.bench->coprocessorMemory(unit, 0).isBlank(), !carriesThird);
    QCOMPARE(holds(2, secondBytes), generation == QLatin1String("6") && second);
    const QString crc1
        = SharedVar::hexString(run.bench->coprocessorMemory(unit, 1).pageCrc(256), 4);
    const QString crc0 = SharedVar::hexString(run.bench->coprocessorMemory(unit, 0).pageCrc(64), 4);
    QCOMPARE(
        run.field(QStringLiteral("hiFlash2CRC")), carriesSecond ? crc1 : QStringLiteral("old"));
    QCOMPARE(run.field(QStringLiteral("hiFlash3CRC")), carriesThird ? crc0 : QStringLiteral("old"));

    QCOMPARE(run.bench->led(board), Led::Green);
    QCOMPARE(run.bench->powerSwitch(board), false);
    checkProgressBar(run);
    QCOMPARE(run.progressTexts().last(), QStringLiteral(" 100%"));
    QCOMPARE(run.progressWidths().last(), 200);
}

void ProgramUnitTest::refusedBeforeAnyImageByte_data()
{
    QTest::addColumn<UnitContents>("contents");
    QTest::addColumn<Images>("images");
    QTest::addColumn<bool>("consent");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<bool>("unitRead");

    const Images classic = imagesFor(false, true, true);
    const Images vx6 = imagesFor(true, true, false);
    // A record whose data no longer fits its checksum, and one with a character that is
    // no hexadecimal digit: both would reach the unit re-encoded as good records.
    auto damaged = [](QString text) {
        return text.replace(QStringLiteral(":1000100"), QStringLiteral(":1000101"));
    };
    auto foreign = [](QString text) { return text.replace(12, 1, QLatin1Char('G')); };
    const QString bad = QStringLiteral("HEX file not valid. (%1)");

    Images row = classic;
    row.flash = damaged(row.flash);
    QTest::newRow("main flash image damaged")
        << unitOf("02", 10203) << row << true << QStringList { bad.arg("362") } << false;
    row = classic;
    row.second = foreign(row.second);
    QTest::newRow("second image not hexadecimal")
        << unitOf("02", 10203) << row << true << QStringList { bad.arg("363") } << false;
    row = classic;
    row.third = row.third + QStringLiteral(":0000000");
    QTest::newRow("third image cut short")
        << unitOf("02", 10203) << row << true << QStringList { bad.arg("364") } << false;
    row = classic;
    row.eeprom = foreign(row.eeprom);
    QTest::newRow("classic EEPROM image")
        << unitOf("02", 10203) << row << true << QStringList { bad.arg("361") } << false;
    row = vx6;
    row.eeprom = damaged(row.eeprom);
    QTest::newRow("VX6 EEPROM image")
        << unitOf("06", 60203) << row << true << QStringList { bad.arg("365") } << false;
    row = classic;
    row.flash = damaged(row.flash);
    row.eeprom = foreign(row.eeprom);
    QTest::newRow("the first bad image is reported")
        << unitOf("02", 10203) << row << true << QStringList { bad.arg("362") } << false;

    const QString unknown = QStringLiteral("Unknown hardware: %1");
    QTest::newRow("generation 5") << unitOf("02", 50203) << classic << true
                                  << QStringList { unknown.arg("05.02.03-ABCD-0000042") } << true;
    QTest::newRow("classic unit of generation 6")
        << unitOf("03", 60203) << classic << true
        << QStringList { unknown.arg("06.02.03-ABCD-0000042") } << true;
    QTest::newRow("VX6 unit of generation 2")
        << unitOf("06", 20203) << vx6 << true
        << QStringList { unknown.arg("02.02.03-ABCD-0000042") } << true;
    UnitContents strange = unitOf("02", 10203);
    strange.applicationVersion = "A01.02.05.05";
    strange.bootloaderVersion = "B02.01.05.07";
    QTest::newRow("identity code 05")
        << strange << classic << true << QStringList { unknown.arg(QString()) } << false;

    QTest::newRow("consent refused")
        << unitOf("02", 10203) << classic << false << QStringList() << true;
}

void ProgramUnitTest::refusedBeforeAnyImageByte()
{
    QFETCH(UnitContents, contents);
    QFETCH(Images, images);
    QFETCH(bool, consent);
    QFETCH(QStringList, boxes);
    QFETCH(bool, unitRead);

    ProgramRun run;
    QVERIFY(run.addUnit(contents));
    const QByteArray eepromBefore = run.bench->eeprom(unit);
    run.programPage(images, consent);

    QCOMPARE(run.boxTexts(), boxes);
    QStringList logged;
    for (QString box : boxes)
        logged << box.replace(QStringLiteral(" ("), QStringLiteral("\t")).remove(QLatin1Char(')'));
    // A refusal without a code logs the text and an empty code.
    for (QString& line : logged)
        if (!line.contains(QLatin1Char('\t')))
            line = line.trimmed() + QLatin1Char('\t');
    QCOMPARE(run.logLines(), logged);
    checkReleasedAsFailed(run);

    QVERIFY(!run.streamStarted());
    QVERIFY(!run.unitFrames().contains("p"));
    QVERIFY(run.bench->flash(unit).isBlank());
    QCOMPARE(run.eepromEntriesWritten(), 0);
    // Only a run that got past the read and the hardware check asks the page.
    QCOMPARE(run.js(QStringLiteral("consentAsked")).toList().size(), boxes.isEmpty() ? 1 : 0);
    if (!unitRead) {
        // Refused before the read: the unit saw nothing but the identification.
        for (const QByteArray& frame : run.unitFrames())
            QCOMPARE(frame, QByteArray("v"));
        QCOMPARE(run.bench->eeprom(unit), eepromBefore);
    }
}

void ProgramUnitTest::classicUnitAfterVx6UnitInTheSameWindow()
{
    // What the run before found out about its unit must not steer this one: a VX6 unit of
    // generation 1 is read as generation 7, a classic unit of generation 1 is not.
    ProgramRun run;
    QVERIFY(run.addUnit(unitOf("07", 10203)));
    run.programPage(imagesFor(true, false, false), false);
    QCOMPARE(run.window->sharedVar()->unitData.generation, QStringLiteral("7"));
    QVERIFY(run.boxTexts().isEmpty());

    QVERIFY(run.swapUnit(unitOf("02", 10203)));
    run.programPage(imagesFor(false, false, false), true, true);
    QCOMPARE(run.window->sharedVar()->unitData.generation, QStringLiteral("1"));
    QCOMPARE(run.boxTexts(), QStringList { QStringLiteral("Programming completed: ABCD-0000042") });
    QCOMPARE(run.bench->flash(unit).read(0, flashBytes.size()), flashBytes);
}

void ProgramUnitTest::streamFailures_data()
{
    QTest::addColumn<UnitContents>("contents");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("window");

    const int position = 3000;
    QTest::newRow("classic echo corrupted")
        << unitOf("02", 10203) << Fault::streamEchoCorrupted(position) << "371" << 500;
    QTest::newRow("classic echo missing")
        << unitOf("02", 10203) << Fault::streamEchoMissing(position) << "371" << 500;
    QTest::newRow("classic unit falls silent")
        << unitOf("02", 10203) << Fault::silentFrom(position) << "371" << 500;
    QTest::newRow("VX6 echo corrupted")
        << unitOf("06", 60203) << Fault::streamEchoCorrupted(position) << "372" << 250;
    QTest::newRow("VX6 unit falls silent")
        << unitOf("07", 10203) << Fault::silentFrom(position) << "372" << 250;
    QTest::newRow("VX6 EEPROM stream echo corrupted")
        << unitOf("06", 60203) << Fault::streamEchoCorrupted(40, "stream", 2) << "312E2" << 250;
}

void ProgramUnitTest::streamFailures()
{
    QFETCH(UnitContents, contents);
    QFETCH(Fault, fault);
    QFETCH(QString, code);
    QFETCH(int, window);
    const bool vx6 = contents.family == UnitContents::Family::Vx6;

    ProgramRun run;
    QVERIFY(run.addUnit(contents));
    run.bench->addFault(unit, fault);
    run.programPage(imagesFor(vx6, false, false));

    const QString text = QStringLiteral("Error while programming the flash. (%1)").arg(code);
    QCOMPARE(run.boxTexts(), QStringList { text });
    QCOMPARE(run.logLines(),
        QStringList { QStringLiteral("Error while programming the flash.\t") + code });
    checkReleasedAsFailed(run);
    checkProgressBar(run);
    // Classic bootloaders are told to stop with pc20; VX6 bootloaders are not.
    QCOMPARE(run.unitFrames().contains("pc20"), !vx6);

    // The stream stops within one window of the fault.
    const QByteArray received = run.bench->receivedBytes(unit);
    // Stream positions count from the "p" that starts the records.
    const int streamStart = vx6 ? received.indexOf("N1p") + 2 : received.indexOf("p:");
    QVERIFY(streamStart >= (vx6 ? 2 : 0));
    if (fault.occurrence == 1) {
        const int streamed = received.indexOf(vx6 ? "N0" : "pc20", streamStart) < 0
            ? received.size() - streamStart
            : received.indexOf(vx6 ? "N0" : "pc20", streamStart) - streamStart;
        QVERIFY2(streamed <= fault.byteIndex + window + 1, qPrintable(QString::number(streamed)));
        // Nothing of the later steps: no EEPROM write, no image descriptor.
        QCOMPARE(run.eepromEntriesWritten(), 0);
    }
    if (vx6)
        QVERIFY(run.bench->vx6Descriptor(unit).marker != 0x000098B3u);
    // No wait beyond the deadlines: a silent unit costs one receive deadline, the stop
    // command's own waits and the release, on top of an unpaced run.
    QVERIFY2(run.elapsedMs < 45000, qPrintable(QString::number(run.elapsedMs)));
}

void ProgramUnitTest::classicEepromFailures_data()
{
    QTest::addColumn<QString>("armed");
    QTest::addColumn<QStringList>("boxes");

    const QString failed = QStringLiteral("EEPROM programming failed. (%1)");
    QTest::newRow("two echo errors repaired")
        << "repaired" << QStringList { QStringLiteral("Programming completed: ABCD-0000042") };
    QTest::newRow("echo errors exhaust the repeats")
        << "exhausted"
        << QStringList { QStringLiteral("Character transmission failed. (312E1)"),
               failed.arg("312E1") };
    QTest::newRow("checksum copies differ") << "checksum" << QStringList { failed.arg("3EE1") };
    QTest::newRow("autostart marker not read back")
        << "marker" << QStringList { failed.arg("314E1") };
}

void ProgramUnitTest::classicEepromFailures()
{
    QFETCH(QString, armed);
    QFETCH(QStringList, boxes);

    ProgramRun run;
    QVERIFY(run.addUnit(unitOf("02", 10203)));
    int writesBeforeProgramming = 0;
    // Faults count the frames of their command; the read step has sent some already.
    run.hook.onConsent = [&] {
        const int writes = run.framesStartingWith('e');
        const int reads = run.framesStartingWith('E');
        const int checksums = run.framesWith([](const QByteArray& f) { return f == "R"; });
        writesBeforeProgramming = writes;
        if (armed == QLatin1String("repaired")) {
            run.bench->addFault(unit, Fault::corruptedEcho(writes + 1));
            run.bench->addFault(unit, Fault::corruptedEcho(writes + 9));
        } else if (armed == QLatin1String("exhausted")) {
            run.bench->addFault(unit, Fault::corruptedEcho(writes + 4, true));
        } else if (armed == QLatin1String("checksum")) {
            run.bench->addFault(unit, Fault::differingCopies("R", checksums + 1));
        } else {
            // The second EEPROM read after the consent is that of FF3.
            run.bench->addFault(unit, Fault::garbage("E", reads + 2));
        }
    };
    const Images images = imagesFor(false, false, false);
    run.programPage(images);

    QCOMPARE(run.boxTexts(), boxes);
    const QList<QByteArray> frames = run.unitFrames();
    if (armed == QLatin1String("repaired")) {
        QCOMPARE(run.afterProgramUnitCalls(), QVariantList { true });
        const QByteArray eeprom = run.bench->eeprom(unit);
        QCOMPARE(eeprom.left(classicConfiguration.size()), classicConfiguration);
        QCOMPARE(eeprom.mid(0xFF2, 2), QByteArray("\xB3\x98"));
        // The entries around each wrong echo went again.
        const int entries = classicConfiguration.size() + 2 + 2;
        QCOMPARE(run.framesStartingWith('e') - writesBeforeProgramming, entries + 2 + 2);
        checkProgressBar(run);
        QCOMPARE(run.progressTexts().last(), QStringLiteral(" 100%"));
        return;
    }
    const QString code = boxes.last().section(QLatin1Char('('), 1).chopped(1);
    QCOMPARE(run.logLines(), QStringList { QStringLiteral("EEPROM programming failed.\t") + code });
    checkReleasedAsFailed(run);
    checkProgressBar(run);
    QCOMPARE(frames.contains("pc20"), armed != QLatin1String("exhausted"));
    QVERIFY(!frames.contains("pc10"));
    if (armed == QLatin1String("exhausted"))
        QVERIFY(run.framesStartingWith('e') - writesBeforeProgramming >= 100);
}

void ProgramUnitTest::vx6ChecksFailures_data()
{
    QTest::addColumn<QString>("armed");
    QTest::addColumn<QString>("box");
    QTest::addColumn<quint32>("marker");

    QTest::newRow("port does not come back") << "away"
                                             << "Error while starting. (3182)" << 0x000098B3u;
    QTest::newRow("descriptor checksum differs")
        << "descriptor"
        << "EEPROM programming failed. (3EE2)" << 0x000098B3u;
    QTest::newRow("block not read again") << "block"
                                          << "EEPROM programming failed. (3EE2)" << 0x000098B3u;
    QTest::newRow("application checksum copies differ")
        << "application"
        << "Flash programming failed. (3112)" << 0x0000FFFFu;
}

void ProgramUnitTest::vx6ChecksFailures()
{
    QFETCH(QString, armed);
    QFETCH(QString, box);
    QFETCH(quint32, marker);

    ProgramRun run;
    QVERIFY(run.addUnit(unitOf("06", 60203)));
    run.hook.onConsent = [&] {
        const int restarts = run.framesWith([](const QByteArray& f) { return f == "r"; });
        const int blockReads = run.framesWith([](const QByteArray& f) { return f == "E+"; });
        const int checksums = run.framesWith([](const QByteArray& f) { return f == "A"; });
        if (armed == QLatin1String("away")) {
            run.bench->addFault(unit, Fault::portStaysAway("r", restarts + 1));
        } else if (armed == QLatin1String("descriptor")) {
            // The block read after the restart reports another EEPROM checksum.
            Fault fault { Fault::AlterDigit, "E+", blockReads + 456, false, 2, 1 };
            run.bench->addFault(unit, fault);
        } else if (armed == QLatin1String("block")) {
            run.bench->addFault(unit, Fault::stopAnswering("E+", blockReads + 1));
        } else {
            run.bench->addFault(unit, Fault::differingCopies("A", checksums + 1));
        }
    };
    run.programPage(imagesFor(true, false, false));

    QCOMPARE(run.boxTexts(), QStringList { box });
    checkReleasedAsFailed(run);
    QCOMPARE(run.bench->vx6Descriptor(unit).marker, marker);
    QVERIFY(!run.unitFrames().contains("pc20"));
}

QTEST_MAIN(ProgramUnitTest)
#include "tst_programunit.moc"
