// The simulated devices as the program sees them: over their published
// pseudo-terminals, with plain POSIX I/O; in process (DeviceBench) and as the
// unit-simulator executable.

#include "devicebench.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

Q_DECLARE_METATYPE(UnitContents)
Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(DeviceBench::UnitState)

namespace {

// How long a test waits for an answer that must come; a silent device is
// recognised after silenceMs without a byte.
constexpr int answerTimeoutMs = 2000;
constexpr int silenceMs = 150;

// One open serial port as the program opens it: the link in the ports directory,
// raw mode, 115200 baud.
class PortClient {
public:
    explicit PortClient(const QString& path)
    {
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) {
            termios settings {};
            tcgetattr(fd, &settings);
            cfmakeraw(&settings);
            cfsetspeed(&settings, B115200);
            tcsetattr(fd, TCSANOW, &settings);
            tcflush(fd, TCIOFLUSH);
        }
    }
    ~PortClient()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool isOpen() const { return fd >= 0; }

    void write(const QByteArray& bytes)
    {
        QCOMPARE(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    }

    // Reads until `count` bytes have come or nothing came for quietMs.
    QByteArray read(int count, int quietMs = answerTimeoutMs)
    {
        QByteArray bytes;
        while (bytes.size() < count) {
            pollfd p { fd, POLLIN, 0 };
            if (::poll(&p, 1, quietMs) <= 0 || !(p.revents & POLLIN))
                break;
            char buffer[1024];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            bytes.append(buffer, int(n));
        }
        return bytes;
    }

    QByteArray exchange(const QByteArray& frame, int answerLength)
    {
        write(frame);
        return read(answerLength);
    }

    // What comes within silenceMs (nothing, for a silent device).
    QByteArray listen() { return read(1 << 20, silenceMs); }

    // Whether the terminal is gone (the device's port went away under us).
    bool hungUp()
    {
        pollfd p { fd, POLLIN, 0 };
        ::poll(&p, 1, 0);
        char byte;
        return (p.revents & (POLLHUP | POLLERR)) || (::read(fd, &byte, 1) < 0 && errno == EIO);
    }

private:
    int fd = -1;
};

// A bench with an unpaced line (fast), in a ports directory of its own.
struct Bench {
    QTemporaryDir dir;
    DeviceBench bench { dir.path(), Pacing::unpaced() };
    QString path(const QString& port) const { return dir.filePath(port); }
};

// The unit-simulator executable of this build, started in a ports directory of
// its own; ready once it has printed its ports.
struct SimulatorProcess {
    QTemporaryDir dir;
    QProcess process;
    QByteArray output;

    bool start(const QStringList& arguments)
    {
        process.setProgram(QStringLiteral(BUILD_ROOT "/bin/unit-simulator"));
        process.setArguments(QStringList { "--ports-dir", dir.path(), "--baud", "0" } + arguments);
        process.start();
        QElapsedTimer timer;
        timer.start();
        while (!output.contains("Start the tool") && timer.elapsed() < startTimeoutMs
            && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(100);
            output += process.readAllStandardOutput();
        }
        return output.contains("Start the tool");
    }
    QString path(const QString& port) const { return dir.filePath(port); }
    QStringList ports() const { return QDir(dir.path()).entryList(QDir::System | QDir::Files); }
    // SIGTERM, as a shell's kill or a service manager stops it.
    int stop()
    {
        process.terminate();
        process.waitForFinished(startTimeoutMs);
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    ~SimulatorProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    static constexpr int startTimeoutMs = 5000;
};

QByteArray writeFrame(int address, quint8 value)
{
    return "e" + QByteArray::number(address, 16).toUpper().rightJustified(3, '0')
        + QByteArray::number(value, 16).toUpper().rightJustified(2, '0');
}

// The configuration images the test writes (44 bytes each) and the product-33
// unit's factory configuration, with their checksums (CRC-16/BUYPASS, as
// python3-crcmod computes them).
const QByteArray image1 = QByteArray::fromHex(
    "10000625000800012400040A0000000085230000000000852400010000004788080FBBFF01240023002300FF");
const QByteArray image2 = QByteArray::fromHex(
    "10000625000800012400040A0000000047880F0FBB8523000000000085240001000000FF01240023002300FF");
const QByteArray factoryConfiguration = QByteArray::fromHex(
    "10000625000800012400040A0000000085230000000000852400010000004788000FBBFF01240023002300FF");
constexpr quint16 image1Checksum = 0x7D98;
constexpr quint16 factoryChecksum = 0xFE67;

// A framed connector board command: "ds", the payload length, the payload.
QByteArray boardFrame(const QByteArray& payload)
{
    return "ds" + QByteArray(1, char(payload.size())) + payload;
}

// A window a reading must fall in (bounds excluded): a pin the board measures
// ('p', by label), an analog reading of the unit's snapshot ('a', by channel), or
// a digital one ('d', which must equal low).
struct Check {
    char source = 'p';
    QByteArray at;
    double low = 0;
    double high = 0;
};
// The windows of the test: within 0.25 V of a voltage, above or below a limit.
Check pinNear(const QByteArray& pin, double volts)
{
    return { 'p', pin, volts - 0.25, volts + 0.25 };
}
Check pinAbove(const QByteArray& pin, double volts)
{
    return { 'p', pin, volts, 1e9 };
}
Check pinBelow(const QByteArray& pin, double volts)
{
    return { 'p', pin, -1e9, volts };
}
Check readingNear(int channel, double volts)
{
    return { 'a', QByteArray::number(channel), volts - 0.25, volts + 0.25 };
}
Check readingAbove(int channel, double volts)
{
    return { 'a', QByteArray::number(channel), volts, 1e9 };
}
Check input(int entry, bool state)
{
    return { 'd', QByteArray::number(entry), state ? 1.0 : 0.0, state ? 1.0 : 0.0 };
}

// A unit of product 33 on a connector board, powered, the board's pin drivers
// supplied ("a1") and its pins in their standard setting.
struct ProductBench : Bench {
    std::unique_ptr<PortClient> board;
    std::unique_ptr<PortClient> unit;

    bool start(const UnitContents& contents)
    {
        if (!bench.addConnectorBoard("ttyB") || !bench.addUnit("ttyU", contents, "ttyB"))
            return false;
        board = std::make_unique<PortClient>(path("ttyB"));
        unit = std::make_unique<PortClient>(path("ttyU"));
        return boardCommand("ds1") && boardCommand("a1")
            && boardCommand(QByteArray::fromHex("64000040800000000000000000"));
    }
    // A board command answered with its frame and "!".
    bool boardCommand(const QByteArray& payload)
    {
        const QByteArray frame = boardFrame(payload);
        return board->exchange(frame, frame.size() + 1) == frame + "!";
    }
    bool setPin(const QByteArray& pinAndByte) { return boardCommand("d" + pinAndByte); }
    bool unitEchoes(const QByteArray& frame)
    {
        return unit->exchange(frame, frame.size()) == frame;
    }
    // The configuration with its checksum, length and the autostart marker, then
    // the restart that makes it take effect (the bootloader's answer and the
    // application's, 30 bytes).
    bool writeConfiguration(const QByteArray& image, quint16 checksum)
    {
        for (int i = 0; i < image.size(); ++i) {
            if (!unitEchoes(writeFrame(i, quint8(image.at(i)))))
                return false;
        }
        const QList<QPair<int, quint8>> cells
            = { { 0xFE8, quint8(checksum) }, { 0xFE9, quint8(checksum >> 8) },
                  { 0xFEA, quint8(image.size()) }, { 0xFEB, 0 }, { 0xFF2, 0xB3 }, { 0xFF3, 0x98 } };
        for (const auto& cell : cells) {
            if (!unitEchoes(writeFrame(cell.first, cell.second)))
                return false;
        }
        return unit->exchange("b", 30).size() == 30;
    }
    // The 18 entries of the unit's snapshot: a value byte every four bytes.
    QByteArray snapshot()
    {
        const QByteArray answer = unit->exchange("m", 3 + 18 * 4);
        if (answer.size() != 3 + 18 * 4 || answer.at(0) != 'm' || answer.at(1) != 18
            || answer.at(2) != 0)
            return QByteArray();
        QByteArray values;
        for (int k = 0; k < 18; ++k)
            values += answer.at(3 + 4 * k);
        return values;
    }
    // All 48 pins as the board measures them (14 bits for 5 V), by pin index.
    QVector<double> pins()
    {
        const QByteArray frame = boardFrame("a");
        const QByteArray answer = board->exchange(frame, 101);
        QVector<double> volts;
        if (answer.size() != 101 || !answer.startsWith(frame) || !answer.endsWith('!'))
            return volts;
        for (int i = 0; i < 48; ++i)
            volts.append(
                (256 * quint8(answer.at(2 * i + 4)) + quint8(answer.at(2 * i + 5))) * 5.0 / 16383);
        return volts;
    }
};

// One Intel HEX record.
struct Record {
    int type;
    quint16 address;
    QByteArray data;
};

const Record endOfFile { 1, 0, QByteArray() };

// The unit's transfer keystream as its documentation defines it, bit by bit.
class ReferenceKeystream {
public:
    explicit ReferenceKeystream(quint32 seed)
        : state(seed)
    {
    }
    quint8 nextByte()
    {
        quint8 output = 0;
        for (int i = 0; i < 8; ++i) {
            const quint32 b = state & 1u;
            if (b == 1)
                state = state ^ 0x5C2E91A6u;
            state = (state >> 1) | (b << 31);
            output = quint8((output << 1) | b);
        }
        return output;
    }

private:
    quint32 state;
};

// Records as HEX text. With a keystream the data of type 00 records travels
// scrambled, its checksum over the scrambled bytes.
QByteArray hexText(const QList<Record>& records, const QByteArray& lineEnd = "\r\n",
    ReferenceKeystream* key = nullptr, bool lowerCase = false)
{
    QByteArray text;
    for (const Record& record : records) {
        QByteArray bytes;
        bytes.append(char(record.data.size()));
        bytes.append(char(record.address >> 8));
        bytes.append(char(record.address & 0xFF));
        bytes.append(char(record.type));
        for (char c : record.data)
            bytes.append(key && record.type == 0 ? char(quint8(c) ^ key->nextByte()) : c);
        int sum = 0;
        for (char c : bytes)
            sum += quint8(c);
        bytes.append(char((0x100 - sum % 0x100) % 0x100));
        const QByteArray hex = bytes.toHex();
        text += ":" + (lowerCase ? hex : hex.toUpper()) + lineEnd;
    }
    return text;
}

// The record text with another checksum.
QByteArray withBadChecksum(QByteArray line)
{
    const int digit = line.indexOf('\r') > 0 ? line.indexOf('\r') - 1 : line.size() - 1;
    line[digit] = line.at(digit) == '0' ? '1' : '0';
    return line;
}

QByteArray padded(QByteArray bytes, int multiple)
{
    while (bytes.size() % multiple != 0)
        bytes.append(char(0xFF));
    return bytes;
}

// CRC-16/BUYPASS (polynomial 8005, initial 0, not reflected) by Debian's crcmod,
// as four upper-case digits.
QByteArray referenceCrc(const QByteArray& bytes)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
        { "-c",
            "import sys, crcmod.predefined as p; "
            "sys.stdout.write('%04X' % p.mkCrcFun('crc-16-buypass')(sys.stdin.buffer.read()))" });
    python.write(bytes);
    python.closeWriteChannel();
    python.waitForFinished();
    return python.readAllStandardOutput();
}

// The VX6 word sum: big-endian 32-bit words (padded with FF), summed with
// wrap-around, folded to 16 bits.
QByteArray referenceWordSum(const QByteArray& bytes)
{
    const QByteArray words = padded(bytes, 4);
    quint32 sum = 0;
    for (int i = 0; i < words.size(); i += 4)
        sum += quint32(quint8(words.at(i))) << 24 | quint32(quint8(words.at(i + 1))) << 16
            | quint32(quint8(words.at(i + 2))) << 8 | quint32(quint8(words.at(i + 3)));
    return QByteArray::number((sum ^ (sum >> 16)) & 0xFFFF, 16).toUpper().rightJustified(4, '0');
}

QByteArray pattern(int size, int factor, int offset)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char((i * factor + offset) & 0xFF));
    return bytes;
}

// The lines of a HEX text as the program sends coprocessor records: one
// record at a time, without its line end.
QList<QByteArray> recordLines(const QByteArray& text)
{
    QList<QByteArray> lines;
    for (const QByteArray& line : text.split('\n')) {
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}

} // namespace

Q_DECLARE_METATYPE(Check)

class TestSimulator : public QObject {
    Q_OBJECT

private slots:
    void identification_data();
    void identification();
    void poweredOnlyByTheBoard();
    void boardLedsAndRecords();
    void classicEepromMapAndWrites();
    void autostartAfterBootloaderStart_data();
    void autostartAfterBootloaderStart();
    void checksumsAndCoprocessor_data();
    void checksumsAndCoprocessor();
    void vx6BlockReadAndWrite();
    void vx6RestartTakesThePortAway();
    void portVanishes();
    void faults_data();
    void faults();
    void lateEchoComesWithTheNextByte();
    void stalledFrameIsDropped();
    void portSurvivesReopening();
    void pacingFollowsBaudRateAndLatency();
    void rejectsBadNames();
    void memoryChecksums_data();
    void memoryChecksums();
    void flashStream_data();
    void flashStream();
    void brokenStreamLeavesApplicationInvalid();
    void eepromChecksumFollowsContents_data();
    void eepromChecksumFollowsContents();
    void coprocessorProgramming_data();
    void coprocessorProgramming();
    void vx6Programming_data();
    void vx6Programming();
    void vx6CoprocessorOverAwire();
    void streamEchoComesInAdapterPackets();
    void programmingFaults_data();
    void programmingFaults();
    void executableDefaultBench();
    void executableOptions_data();
    void executableOptions();
    void configurationAreaRoundTrip();
    void measuredThroughTheBoard_data();
    void measuredThroughTheBoard();
    void unitAndBoardAnswers_data();
    void unitAndBoardAnswers();
    void executableProductUnit();
};

// Every device's answer to "v": the second character tells board ('W') from unit
// ('A' application, 'B' bootloader), and the unit's identity code sits at
// positions 7 and 8 (counted from 0) of the answer without its first byte, which is
// also the third "."-group of the version text that follows the first byte.
void TestSimulator::identification_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("bootloader");
    QTest::addColumn<char>("kind");
    QTest::addColumn<QByteArray>("code");

    QTest::newRow("board") << "board" << false << 'W' << QByteArray("00");
    QTest::newRow("classic 02 application") << "classic02" << false << 'A' << QByteArray("02");
    QTest::newRow("classic 04 bootloader") << "classic04" << true << 'B' << QByteArray("04");
    QTest::newRow("VX6 06 application") << "vx606" << false << 'A' << QByteArray("06");
    QTest::newRow("VX6 07 bootloader") << "vx607" << true << 'B' << QByteArray("07");
}

void TestSimulator::identification()
{
    QFETCH(QString, device);
    QFETCH(bool, bootloader);
    QFETCH(char, kind);
    QFETCH(QByteArray, code);

    Bench b;
    if (device == QLatin1String("board")) {
        QVERIFY(b.bench.addConnectorBoard("ttyX"));
    } else {
        UnitContents contents = device.startsWith(QLatin1String("vx6"))
            ? UnitContents::vx6(code)
            : UnitContents::classic(code);
        contents.startsInBootloader = bootloader;
        QVERIFY(b.bench.addUnit("ttyX", contents));
    }
    PortClient port(b.path("ttyX"));
    QVERIFY(port.isOpen());
    const QByteArray answer = port.exchange("v", 15);
    QCOMPARE(answer.size(), 15);
    QVERIFY(answer.endsWith("\r\n"));
    QCOMPARE(answer.at(1), kind);
    const QByteArray identity = answer.mid(1);
    QCOMPARE(identity.mid(7, 2), code);
    QCOMPARE(answer.mid(1, 12).split('.').value(2), code);
}

// A unit on a connector board neither reads nor answers until the board switches
// its power on; switching it off silences it and resets it to its power-on state.
void TestSimulator::poweredOnlyByTheBoard()
{
    Bench b;
    QVERIFY(b.bench.addConnectorBoard("ttyB"));
    QVERIFY(b.bench.addUnit("ttyU", UnitContents::classic("02"), "ttyB"));
    QVERIFY(b.bench.addUnit("ttyFree", UnitContents::classic("03")));
    PortClient board(b.path("ttyB"));
    PortClient unit(b.path("ttyU"));
    PortClient free(b.path("ttyFree"));

    QVERIFY(!b.bench.isPowered("ttyU"));
    QVERIFY(b.bench.isPowered("ttyFree"));
    unit.write("v");
    QCOMPARE(unit.listen(), QByteArray());
    QCOMPARE(free.exchange("v", 15).at(1), 'A');

    QCOMPARE(board.exchange("ds\x03"
                            "ds1",
                 7),
        QByteArray("ds\x03"
                   "ds1!"));
    QCOMPARE(b.bench.unitState("ttyU"), DeviceBench::UnitState::Application);
    QCOMPARE(unit.exchange("v", 15).at(1), 'A');
    // Into the bootloader (marker cleared first, so it stays there) ...
    QCOMPARE(unit.exchange("eFF2FF", 6), QByteArray("eFF2FF"));
    QCOMPARE(unit.exchange("b", 15).at(1), 'B');
    QCOMPARE(b.bench.unitState("ttyU"), DeviceBench::UnitState::Bootloader);

    // ... and power off: silent again; power on: the application runs again,
    // and the EEPROM kept what was written.
    QCOMPARE(board.exchange("ds\x03"
                            "ds0",
                 7),
        QByteArray("ds\x03"
                   "ds0!"));
    QCOMPARE(b.bench.unitState("ttyU"), DeviceBench::UnitState::Unpowered);
    unit.write("v");
    QCOMPARE(unit.listen(), QByteArray());
    QCOMPARE(board
                 .exchange("ds\x03"
                           "ds1",
                     7)
                 .size(),
        7);
    QCOMPARE(unit.exchange("v", 15).at(1), 'A');
    QCOMPARE(b.bench.eeprom("ttyU").at(0xFF2), char(0xFF));
    QCOMPARE(b.bench.powerHistory("ttyB"), (QList<bool> { true, false, true }));
    // Bytes sent while unpowered never reached the unit.
    QCOMPARE(b.bench.receivedFrames("ttyU"), (QList<QByteArray> { "v", "eFF2FF", "b", "v" }));
}

void TestSimulator::boardLedsAndRecords()
{
    using Led = DeviceBench::BoardLed;
    Bench b;
    QVERIFY(b.bench.addConnectorBoard("ttyB"));
    PortClient board(b.path("ttyB"));

    // The sequence of a discovery and a release: active, power on; green, a0, power off.
    const QList<QByteArray> frames = { "ds\x02oa",
        "ds\x03"
        "ds1",
        "ds\x02oo",
        "ds\x02"
        "a0",
        "ds\x03"
        "ds0",
        "ds\x02of", "ds\x02oi" };
    for (const QByteArray& frame : frames)
        QCOMPARE(board.exchange(frame, frame.size() + 1), frame + "!");
    // A frame the board does not know is recorded but not answered.
    board.write("ds\x02zz");
    QCOMPARE(board.listen(), QByteArray());

    QCOMPARE(
        b.bench.ledHistory("ttyB"), (QList<Led> { Led::Active, Led::Green, Led::Red, Led::Idle }));
    QCOMPARE(b.bench.led("ttyB"), Led::Idle);
    QCOMPARE(b.bench.powerHistory("ttyB"), (QList<bool> { true, false }));
    QCOMPARE(b.bench.receivedFrames("ttyB"), frames + QList<QByteArray> { "ds\x02zz" });

    const QJsonObject summary = QJsonDocument::fromJson(b.bench.summaryJson())
                                    .object()["devices"]
                                    .toArray()
                                    .at(0)
                                    .toObject();
    QCOMPARE(summary["ledHistory"].toArray().last().toString(), QStringLiteral("idle"));
    QCOMPARE(summary["frames"].toArray().size(), frames.size() + 1);
}

// The counters and serial number parts sit where the read looks for them (least
// significant byte first); EEPROM writes are echoed and land in the EEPROM.
void TestSimulator::classicEepromMapAndWrites()
{
    Bench b;
    UnitContents contents = UnitContents::classic("02");
    contents.hardwareSerial = 0x01020304;
    contents.middleCharacters = "Q\"\\Z";
    contents.sequenceNumber = 4660;
    contents.starts = 1000;
    QVERIFY(b.bench.addUnit("ttyU", contents));
    PortClient unit(b.path("ttyU"));

    auto readByte = [&](int address) {
        const QByteArray frame
            = "E" + QByteArray::number(address, 16).toUpper().rightJustified(3, '0');
        const QByteArray answer = unit.exchange(frame, 6);
        return answer.startsWith(frame) && answer.size() == 6 ? answer.right(2) : answer;
    };
    QCOMPARE(readByte(0xFF2) + readByte(0xFF3), QByteArray("B398"));
    QCOMPARE(readByte(0xFF4) + readByte(0xFF5) + readByte(0xFF6) + readByte(0xFF7),
        QByteArray("04030201"));
    QCOMPARE(readByte(0xFF9) + readByte(0xFFA), QByteArray("225C"));
    QCOMPARE(readByte(0xFFC) + readByte(0xFFD), QByteArray("3412"));
    QCOMPARE(readByte(0xFDE) + readByte(0xFDF), QByteArray("E803"));
    QCOMPARE(b.bench.eeprom("ttyU").size(), 4096);

    for (int address : { 0x000, 0x02B, 0xFFF }) {
        const QByteArray frame = writeFrame(address, 0x5A);
        QCOMPARE(unit.exchange(frame, 6), frame);
        QCOMPARE(readByte(address), QByteArray("5A"));
    }
    // Lower-case digits are taken; a frame whose digits are no hex changes nothing.
    QCOMPARE(unit.exchange("e0a1c3", 6), QByteArray("e0a1c3"));
    QCOMPARE(unit.exchange("eXYZ12", 6), QByteArray("eXYZ12"));
    const QByteArray image = b.bench.eeprom("ttyU");
    QCOMPARE(quint8(image.at(0x0A1)), quint8(0xC3));
    QCOMPARE(image.mid(0x02A, 3), QByteArray("\xFF\x5A\xFF"));
    QCOMPARE(image.mid(0xFF8, 4), QByteArray("Q\"\\Z"));
}

// "b" restarts into the bootloader (answer ending LF CR); with the autostart
// marker set and a valid application the bootloader starts the application by
// itself, which announces itself: 30 bytes with an 'A' in all.
void TestSimulator::autostartAfterBootloaderStart_data()
{
    QTest::addColumn<bool>("marker");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("autostarts");
    QTest::newRow("marker set") << true << true << true;
    QTest::newRow("no marker") << false << true << false;
    QTest::newRow("marker, invalid application") << true << false << false;
}

void TestSimulator::autostartAfterBootloaderStart()
{
    QFETCH(bool, marker);
    QFETCH(bool, valid);
    QFETCH(bool, autostarts);
    Bench b;
    UnitContents contents = UnitContents::classic("02");
    contents.autostartMarker = marker;
    contents.applicationValid = valid;
    QVERIFY(b.bench.addUnit("ttyU", contents));
    PortClient unit(b.path("ttyU"));

    const QByteArray bootloader = unit.exchange("b", 15);
    QCOMPARE(bootloader, "b" + contents.bootloaderVersion + "\n\r");
    const QByteArray more = unit.read(15, contents.autostartDelayMs + silenceMs);
    QCOMPARE(more, autostarts ? "r" + contents.applicationVersion + "\r\n" : QByteArray());
    QCOMPARE(b.bench.unitState("ttyU"),
        autostarts ? DeviceBench::UnitState::Application : DeviceBench::UnitState::Bootloader);
    // "r" starts a valid application; an invalid one leaves the bootloader running.
    const QByteArray started = unit.exchange("r", 15);
    QCOMPARE(started.at(1), valid ? 'A' : 'B');
}

void TestSimulator::checksumsAndCoprocessor_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<UnitContents>("contents");
    QTest::addColumn<QByteArray>("expected");

    UnitContents normal = UnitContents::classic("02");
    UnitContents invalid = normal;
    invalid.applicationValid = false;
    invalid.applicationChecksum = "482A";
    UnitContents unknown = normal;
    unknown.coprocessor = UnitContents::Coprocessor::Unknown;
    UnitContents echoOnly = normal;
    echoOnly.coprocessor = UnitContents::Coprocessor::EchoOnly;

    QTest::newRow("application") << QByteArray("A") << normal << QByteArray("A5A3C5A3C");
    QTest::newRow("invalid application") << QByteArray("A") << invalid << QByteArray("A482AB6D4");
    QTest::newRow("bootloader") << QByteArray("B") << normal << QByteArray("B1F2E1F2E");
    QTest::newRow("EEPROM") << QByteArray("R") << normal << QByteArray("R7B107B10");
    QTest::newRow("coprocessor") << QByteArray("fC") << normal << QByteArray("fC00C3A51E");
    QTest::newRow("no coprocessor") << QByteArray("fC") << unknown << QByteArray("fCUnknown\r\n");
    QTest::newRow("coprocessor silent") << QByteArray("fC") << echoOnly << QByteArray("fC");
}

void TestSimulator::checksumsAndCoprocessor()
{
    QFETCH(QByteArray, command);
    QFETCH(UnitContents, contents);
    QFETCH(QByteArray, expected);
    Bench b;
    QVERIFY(b.bench.addUnit("ttyU", contents));
    PortClient unit(b.path("ttyU"));
    unit.write(command);
    // Exactly these bytes: nothing may trail behind a complete answer.
    QByteArray answer = unit.read(expected.size());
    answer += unit.listen();
    QCOMPARE(answer, expected);
}

// The 512-byte block at 80800000: "E" + address, then "E+" per byte; "e" +
// address + value, "e+" + value, committed by "!".
void TestSimulator::vx6BlockReadAndWrite()
{
    Bench b;
    UnitContents contents = UnitContents::vx6("06");
    contents.hardwareSerial = 10203;
    contents.sequenceNumber = 42;
    QVERIFY(b.bench.addUnit("ttyU", contents));
    PortClient unit(b.path("ttyU"));

    QByteArray block;
    QByteArray answer = unit.exchange("E80800000", 11);
    QVERIFY2(answer.startsWith("E80800000"), answer.constData());
    block += QByteArray::fromHex(answer.mid(9));
    for (int i = 1; i < 512; ++i) {
        answer = unit.exchange("E+", 4);
        QVERIFY2(answer.startsWith("E+") && answer.size() == 4, answer.constData());
        block += QByteArray::fromHex(answer.mid(2));
    }
    QCOMPARE(block, b.bench.eeprom("ttyU"));
    auto bigEndian = [&](int offset) { return block.mid(offset, 4).toHex().toUInt(nullptr, 16); };
    QCOMPARE(bigEndian(492), 10203u);
    QCOMPARE(block.mid(496, 4), QByteArray("ABCD"));
    QCOMPARE(bigEndian(500), 42u);
    QCOMPARE(bigEndian(480), 0x98B3u);
    QCOMPARE(bigEndian(456), 0xE2E2u);
    // Beyond the block: an erased cell.
    QCOMPARE(unit.exchange("E80800200", 11), QByteArray("E80800200FF"));

    // Write the marker invalid (00 00 FF FF at 480); nothing changes before "!".
    QCOMPARE(unit.exchange("e808001E000", 11), QByteArray("e808001E000"));
    QCOMPARE(unit.exchange("e+00", 4), QByteArray("e+00"));
    QCOMPARE(unit.exchange("e+FF", 4), QByteArray("e+FF"));
    QCOMPARE(unit.exchange("e+FF", 4), QByteArray("e+FF"));
    QCOMPARE(b.bench.eeprom("ttyU").mid(480, 4), QByteArray::fromHex("000098B3"));
    QCOMPARE(unit.exchange("!", 1), QByteArray("!"));
    QCOMPARE(b.bench.eeprom("ttyU").mid(480, 4), QByteArray::fromHex("0000FFFF"));
    QCOMPARE(b.bench.eeprom("ttyU").mid(476, 4), block.mid(476, 4));
}

// "b" restarts a VX6 unit without an answer: its port goes away (the program's
// open descriptor hangs up) and comes back under the same name, now with the
// bootloader running; "r" goes back into the application the same way.
void TestSimulator::vx6RestartTakesThePortAway()
{
    Bench b;
    UnitContents contents = UnitContents::vx6("07");
    contents.vanishDelayMs = 20;
    contents.restartPauseMs = 300;
    QVERIFY(b.bench.addUnit("ttyU", contents));
    const QString link = b.path("ttyU");

    {
        PortClient unit(link);
        unit.write("b");
        QTRY_VERIFY_WITH_TIMEOUT(
            !QFileInfo::exists(link) && !QFileInfo(link).isSymLink(), contents.restartPauseMs);
        QVERIFY(!b.bench.isPortPresent("ttyU"));
        QCOMPARE(b.bench.unitState("ttyU"), DeviceBench::UnitState::Restarting);
        QVERIFY(unit.hungUp());
    }
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(link), 2 * contents.restartPauseMs);
    QCOMPARE(b.bench.restartCount("ttyU"), 1);
    {
        PortClient unit(link);
        QVERIFY(unit.isOpen());
        QCOMPARE(unit.exchange("v", 15).at(1), 'B');
        unit.write("r");
    }
    QTRY_COMPARE_WITH_TIMEOUT(b.bench.restartCount("ttyU"), 2, 2 * contents.restartPauseMs);
    QTRY_VERIFY_WITH_TIMEOUT(b.bench.isPortPresent("ttyU"), 2 * contents.restartPauseMs);
    PortClient unit(link);
    QCOMPARE(unit.exchange("v", 15).at(1), 'A');
}

// Each named fault changes exactly the answer it names, from the frame it names.
void TestSimulator::faults_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<QList<QByteArray>>("answers");

    const QByteArray w1 = writeFrame(0x010, 0x11);
    const QByteArray w2 = writeFrame(0x011, 0x22);
    const QByteArray w3 = writeFrame(0x012, 0x33);
    auto corrupt = [](QByteArray echo) {
        echo[5] = '~';
        return echo;
    };

    QTest::newRow("corrupted echo once")
        << Fault::corruptedEcho(2) << QList<QByteArray> { w1, w2, w3 }
        << QList<QByteArray> { w1, corrupt(w2), w3 };
    QTest::newRow("corrupted echo from then on")
        << Fault::corruptedEcho(2, true) << QList<QByteArray> { w1, w2, w3 }
        << QList<QByteArray> { w1, corrupt(w2), corrupt(w3) };
    QTest::newRow("missing echo byte")
        << Fault::missingEchoByte(1, 0) << QList<QByteArray> { w1, w2 }
        << QList<QByteArray> { w1.mid(1), w2 };
    QTest::newRow("stops answering mid-read")
        << Fault::stopAnswering("E", 3) << QList<QByteArray> { "EFF4", "EFF5", "EFF6", "EFF7" }
        << QList<QByteArray> { "EFF4DB", "EFF527", "", "" };
    QTest::newRow("answer cut short") << Fault::cutShort("A", 2) << QList<QByteArray> { "A", "A" }
                                      << QList<QByteArray> { "A5A3C5A", "A5A3C5A3C" };
    QTest::newRow("garbage") << Fault::garbage("v") << QList<QByteArray> { "v" }
                             << QList<QByteArray> { QByteArray(15, '?') };
    // It comes late, and the answer to the next frame leaves the line after it.
    QTest::newRow("late stray byte")
        << Fault::strayByte("A", 1, 400) << QList<QByteArray> { "A", "B" }
        << QList<QByteArray> { "A5A3C5A3C", "0B1F2E1F2E" };
}

void TestSimulator::faults()
{
    QFETCH(Fault, fault);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(QList<QByteArray>, answers);
    Bench b;
    QVERIFY(b.bench.addUnit("ttyU", UnitContents::classic("02")));
    b.bench.addFault("ttyU", fault);
    PortClient unit(b.path("ttyU"));
    for (int i = 0; i < frames.size(); ++i) {
        unit.write(frames.at(i));
        const QByteArray& expected = answers.at(i);
        // Bytes beyond the expected ones would show up in the next answer or below.
        QCOMPARE(expected.isEmpty() ? unit.listen() : unit.read(expected.size()), expected);
    }
    QCOMPARE(unit.listen(), QByteArray());
    // The frame is carried out even when its answer is spoiled.
    QCOMPARE(b.bench.receivedFrames("ttyU"), frames);
    QCOMPARE(quint8(b.bench.eeprom("ttyU").at(0x010)),
        quint8(frames.first() == writeFrame(0x010, 0x11) ? 0x11 : 0xFF));
}

// A pulled cable: the frame that hits it is carried out but not answered, and the port
// is gone from then on. The records name the command each frame was taken for.
void TestSimulator::portVanishes()
{
    Bench b;
    QVERIFY(b.bench.addUnit("ttyU", UnitContents::classic("02")));
    b.bench.addFault("ttyU", Fault::vanish("e", 2));
    PortClient unit(b.path("ttyU"));
    QCOMPARE(unit.exchange("v", 15).left(1), QByteArray("v"));
    const QByteArray w1 = writeFrame(0x010, 0x11);
    const QByteArray w2 = writeFrame(0x011, 0x22);
    QCOMPARE(unit.exchange(w1, w1.size()), w1);
    unit.write(w2);
    QTRY_VERIFY(!b.bench.isPortPresent("ttyU"));
    QCOMPARE(unit.listen(), QByteArray());
    QVERIFY(!QFileInfo::exists(b.path("ttyU")));
    QCOMPARE(b.bench.eeprom("ttyU").mid(0x010, 2), QByteArray("\x11\x22"));
    QList<QByteArray> commands;
    for (const DeviceBench::FrameRecord& record : b.bench.frameRecords("ttyU"))
        commands << record.command;
    QCOMPARE(commands, (QList<QByteArray> { "v", "e", "e" }));
}

// A busy unit holds the echo of the last byte of an EEPROM write back until the
// next byte arrives; the last frame's echo comes ahead of the next answer.
void TestSimulator::lateEchoComesWithTheNextByte()
{
    Bench b;
    UnitContents contents = UnitContents::classic("02");
    contents.writeEchoLagBytes = 1;
    QVERIFY(b.bench.addUnit("ttyU", contents));
    PortClient unit(b.path("ttyU"));

    const QByteArray w1 = writeFrame(0x100, 0xAB);
    const QByteArray w2 = writeFrame(0x101, 0xCD);
    unit.write(w1);
    QCOMPARE(unit.listen(), w1.left(5));
    unit.write(w2);
    QCOMPARE(unit.listen(), w1.right(1) + w2.left(5));
    unit.write("v");
    QCOMPARE(unit.read(16), w2.right(1) + "v" + contents.applicationVersion + "\r\n");
    QCOMPARE(b.bench.eeprom("ttyU").mid(0x100, 2), QByteArray("\xAB\xCD"));
}

// A frame whose next byte never comes is given up after a second, so the unit
// takes the next frame as new (the program abandons a frame when an echo is lost).
void TestSimulator::stalledFrameIsDropped()
{
    Bench b;
    QVERIFY(b.bench.addUnit("ttyU", UnitContents::classic("02")));
    PortClient unit(b.path("ttyU"));
    QCOMPARE(unit.exchange("EF", 2), QByteArray("EF"));
    QTest::qWait(1100);
    QCOMPARE(unit.exchange("EFF2", 6), QByteArray("EFF2B3"));
    const QList<DeviceBench::FrameRecord> records = b.bench.frameRecords("ttyU");
    QCOMPARE(records.size(), 2);
    QCOMPARE(records.at(0).bytes, QByteArray("EF"));
    QVERIFY(!records.at(0).complete);
    QVERIFY(records.at(1).complete);
    QVERIFY(records.at(1).atMs - records.at(0).atMs >= 1000);
}

// The program opens and closes a port for every operation and sets its termios
// each time; the device must neither hang up nor lose the next frame.
void TestSimulator::portSurvivesReopening()
{
    Bench b;
    QVERIFY(b.bench.addUnit("ttyU", UnitContents::classic("01")));
    for (int i = 0; i < 20; ++i) {
        PortClient unit(b.path("ttyU"));
        QVERIFY(unit.isOpen());
        if (i % 5 == 0)
            QCOMPARE(unit.exchange("v", 15).mid(8, 2), QByteArray("01"));
        else if (i % 5 == 1) {
            // Closed before the answer is read; the answer is thrown away by the
            // flush of the next open, as the program's open does.
            unit.write("R");
            QTRY_VERIFY(b.bench.receivedFrames("ttyU").endsWith("R"));
        }
    }
    PortClient unit(b.path("ttyU"));
    QCOMPARE(unit.exchange("B", 9), QByteArray("B1F2E1F2E"));
}

// Answers leave at the baud rate (ten bit times a byte) and start no earlier than
// the latency after the request arrived.
void TestSimulator::pacingFollowsBaudRateAndLatency()
{
    QTemporaryDir dir;
    const Pacing pacing { 115200, 16 };
    DeviceBench bench(dir.path(), pacing);
    QVERIFY(bench.addUnit("ttyU", UnitContents::classic("02")));
    PortClient unit(dir.filePath("ttyU"));

    // "v" in, 15 bytes out: at least 16 byte times plus the latency.
    const double lowerMs = pacing.latencyMs + 16 * pacing.byteNanoseconds() / 1e6;
    QElapsedTimer timer;
    timer.start();
    const QByteArray answer = unit.exchange("v", 15);
    const double elapsedMs = timer.nsecsElapsed() / 1e6;
    QCOMPARE(answer.size(), 15);
    // The upper bound only catches an answer held far too long: with the other
    // tests running on both cores, a scheduler delay of some tens of ms is normal.
    QVERIFY2(elapsedMs >= lowerMs && elapsedMs < lowerMs + 200,
        qPrintable(QStringLiteral("%1 ms, lower bound %2 ms").arg(elapsedMs).arg(lowerMs)));
}

// Port names become file names in the ports directory: only plain names are taken.
void TestSimulator::rejectsBadNames()
{
    Bench b;
    QVERIFY(!b.bench.addConnectorBoard("../escape"));
    QVERIFY(!b.bench.addSilentPort(""));
    QVERIFY(!b.bench.addUnit("ttyU", UnitContents::classic("02"), "noSuchBoard"));
    QVERIFY(b.bench.addSilentPort("ttyS"));
    QVERIFY(!b.bench.addConnectorBoard("ttyS"));
    QCOMPARE(b.bench.portNames(), QStringList { "ttyS" });
    QCOMPARE(QDir(b.dir.path()).entryList(QDir::System | QDir::Files), QStringList { "ttyS" });
    PortClient silent(b.path("ttyS"));
    silent.write("v");
    QCOMPARE(silent.listen(), QByteArray());
    QCOMPARE(b.bench.receivedFrames("ttyS"), QList<QByteArray> { "v" });
}

// The checksums a memory reports cover the range written, erased cells FF; long
// erased stretches are taken a block at a time (checked against crcmod and a
// plain word sum over the same bytes).
void TestSimulator::memoryChecksums_data()
{
    QTest::addColumn<quint32>("first");
    QTest::addColumn<QByteArray>("firstBytes");
    QTest::addColumn<quint32>("second");
    QTest::addColumn<QByteArray>("secondBytes");

    const QByteArray a = pattern(40, 3, 1);
    const QByteArray b = pattern(9, 5, 7);
    QTest::newRow("one piece") << 0u << a << 40u << b;
    QTest::newRow("erased blocks between") << 0x100u << a << 0x5000u << b;
    QTest::newRow("unaligned start, erased blocks between") << 0x1003u << a << 0x4101u << b;
    QTest::newRow("written in descending order") << 0x3000u << b << 0x0010u << a;
}

void TestSimulator::memoryChecksums()
{
    QFETCH(quint32, first);
    QFETCH(QByteArray, firstBytes);
    QFETCH(quint32, second);
    QFETCH(QByteArray, secondBytes);
    UnitMemory memory;
    memory.write(first, firstBytes);
    memory.write(second, secondBytes);

    const quint32 lowest = qMin(first, second);
    const quint32 end = qMax(first + firstBytes.size(), second + secondBytes.size());
    QByteArray flat(int(end - lowest), char(0xFF));
    flat.replace(int(first - lowest), firstBytes.size(), firstBytes);
    flat.replace(int(second - lowest), secondBytes.size(), secondBytes);
    QCOMPARE(memory.read(lowest, flat.size()), flat);
    for (int page : { 64, 256 }) {
        const QByteArray crc = referenceCrc(padded(flat, page));
        QCOMPARE(
            QByteArray::number(memory.pageCrc(page), 16).toUpper().rightJustified(4, '0'), crc);
    }
    QCOMPARE(QByteArray::number(memory.wordSum(), 16).toUpper().rightJustified(4, '0'),
        referenceWordSum(flat));
}

// The bootloader takes the records after "p", echoes every character, writes the
// flash at the records' addresses, and reports the checksum of what the flash
// holds (checked against crcmod): from the lowest address written over whole
// pages of 256 bytes.
void TestSimulator::flashStream_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<quint32>("lowest");
    QTest::addColumn<QByteArray>("expected"); // flash from `lowest` on

    const QByteArray a = pattern(16, 7, 1);
    const QByteArray b = pattern(16, 5, 3);
    const QList<Record> ascending { { 0, 0x0000, a }, { 0, 0x0010, b }, endOfFile };

    QTest::newRow("ascending records, CR LF, lower-case digits")
        << "p" + hexText(ascending, "\r\n", nullptr, true) + "r" << 0u << a + b;
    ReferenceKeystream own(42);
    QTest::newRow("descrambled with the unit's running number")
        << "N1p" + hexText(ascending, "\n", &own) + "N0r" << 0u << a + b;
    // Scrambled for running number 43, descrambled with the unit's 42.
    ReferenceKeystream other(43);
    ReferenceKeystream unitKey(42);
    QByteArray garbled;
    for (char c : a + b)
        garbled.append(char(quint8(c) ^ other.nextByte() ^ unitKey.nextByte()));
    ReferenceKeystream otherAgain(43);
    QTest::newRow("scrambled for another unit")
        << "N1p" + hexText(ascending, "\n", &otherAgain) + "N0r" << 0u << garbled;
    QTest::newRow("a record with a bad checksum is not written") << "p"
            + hexText({ ascending.at(0) }) + withBadChecksum(hexText({ ascending.at(1) }))
            + hexText({ endOfFile }) + "r" << 0u << a;
    QTest::newRow("descending records land at their own addresses")
        << "p" + hexText({ { 0, 0x0100, b }, { 0, 0x0000, a }, endOfFile }) + "r" << 0u
        << a + QByteArray(0x100 - a.size(), char(0xFF)) + b;
    QTest::newRow("extended linear address") << "p"
            + hexText({ { 4, 0, QByteArray::fromHex("0001") }, { 0, 0x0020, a }, endOfFile })
            + "r" << 0x10020u << a;
}

void TestSimulator::flashStream()
{
    QFETCH(QByteArray, text);
    QFETCH(quint32, lowest);
    QFETCH(QByteArray, expected);
    Bench b;
    UnitContents contents = UnitContents::classic("03");
    contents.startsInBootloader = true;
    QVERIFY(b.bench.addUnit("ttyU", contents));
    PortClient unit(b.path("ttyU"));

    // Every character echoed; the final "r" starts the application, which
    // introduces itself.
    const QByteArray tail = contents.applicationVersion + "\r\n";
    QCOMPARE(unit.exchange(text, text.size() + tail.size()), text + tail);
    QCOMPARE(b.bench.unitState("ttyU"), DeviceBench::UnitState::Application);
    const UnitMemory flash = b.bench.flash("ttyU");
    QCOMPARE(flash.lowestWritten(), lowest);
    QCOMPARE(flash.highestWritten(), lowest + quint32(expected.size()) - 1);
    QCOMPARE(flash.read(lowest, expected.size()), expected);

    const QByteArray crc = referenceCrc(padded(expected, 256));
    QCOMPARE(crc.size(), 4);
    QCOMPARE(unit.exchange("A", 9), "A" + crc + crc);
}

// A stream broken off inside a record ("pc20" after an echo error) leaves the
// erased flash without a valid application: its checksum copies differ and "r"
// keeps the bootloader.
void TestSimulator::brokenStreamLeavesApplicationInvalid()
{
    Bench b;
    UnitContents contents = UnitContents::classic("02");
    contents.startsInBootloader = true;
    QVERIFY(b.bench.addUnit("ttyU", contents));
    PortClient unit(b.path("ttyU"));
    const QByteArray cut = hexText({ { 0, 0, pattern(16, 1, 0) } }).left(20);
    QCOMPARE(unit.exchange("p" + cut, 1 + cut.size()), "p" + cut);
    QCOMPARE(unit.exchange("pc20", 4), QByteArray("pc20"));
    QCOMPARE(b.bench.receivedFrames("ttyU"), (QList<QByteArray> { "p", cut, "pc20" }));
    QVERIFY(!b.bench.frameRecords("ttyU").at(1).complete);
    QVERIFY(b.bench.flash("ttyU").isBlank());

    const QByteArray answer = unit.exchange("A", 9);
    QCOMPARE(answer.left(5), QByteArray("A0000"));
    QVERIFY(answer.mid(5) != answer.mid(1, 4));
    QCOMPARE(unit.exchange("r", 15), "r" + contents.bootloaderVersion + "\r\n");
}

// "R" reports the checksum the EEPROM holds: classic units at FE8 (low byte) and
// FE9, VX6 units at 27FA (high byte) and 27FB of the EEPROM proper, which the
// bootloader's second stream writes.
void TestSimulator::eepromChecksumFollowsContents_data()
{
    QTest::addColumn<UnitContents>("contents");
    QTest::addColumn<QList<QByteArray>>("frames"); // each answered by its echo
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("classic, as delivered")
        << UnitContents::classic("02") << QList<QByteArray>() << QByteArray("R7B107B10");
    QTest::newRow("classic, written")
        << UnitContents::classic("02") << QList<QByteArray> { "eFE834", "eFE912" }
        << QByteArray("R12341234");
    UnitContents vx6 = UnitContents::vx6("06");
    vx6.startsInBootloader = true;
    QTest::newRow("VX6, second stream")
        << vx6
        << QList<QByteArray> { "p" + hexText({ endOfFile }),
               "p" + hexText({ { 0, 0x27F8, QByteArray::fromHex("0102BEEF") }, endOfFile }) }
        << QByteArray("RBEEFBEEF");
    // Writing the block starts a new programming: flash first again.
    QTest::newRow("VX6, after the block was written")
        << vx6
        << QList<QByteArray> { "p" + hexText({ endOfFile }), "e808001FF00", "!",
               "p" + hexText({ endOfFile }),
               "p" + hexText({ { 0, 0x27FA, QByteArray::fromHex("1234") }, endOfFile }) }
        << QByteArray("R12341234");
}

void TestSimulator::eepromChecksumFollowsContents()
{
    QFETCH(UnitContents, contents);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(QByteArray, expected);
    Bench b;
    QVERIFY(b.bench.addUnit("ttyU", contents));
    PortClient unit(b.path("ttyU"));
    for (const QByteArray& frame : frames)
        QCOMPARE(unit.exchange(frame, frame.size()), frame);
    QCOMPARE(unit.exchange("R", 9), expected);
}

// The application's in-system programmer: lines, programming mode, signature,
// fuses, erase, scrambled records (echoed, written descrambled), the checksum of
// the coprocessor's memory in its page size, lock bits, release.
void TestSimulator::coprocessorProgramming_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<UnitContents>("contents");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<int>("pageSize");

    const UnitContents normal = UnitContents::classic("03");
    UnitContents other = normal;
    other.ispCoprocessors[1].signature = QByteArray::fromHex("1E9205");
    QTest::newRow("coprocessor 0") << 0 << normal << QByteArray("1E9205") << 64;
    QTest::newRow("coprocessor 1") << 1 << normal << QByteArray("1E9781") << 256;
    QTest::newRow("coprocessor 1 with another signature")
        << 1 << other << QByteArray("1E9205") << 256;
}

void TestSimulator::coprocessorProgramming()
{
    QFETCH(int, index);
    QFETCH(UnitContents, contents);
    QFETCH(QByteArray, signature);
    QFETCH(int, pageSize);
    Bench b;
    QVERIFY(b.bench.addUnit("ttyU", contents));
    PortClient unit(b.path("ttyU"));

    const QByteArray image = pattern(40, 11, 9);
    ReferenceKeystream key(contents.sequenceNumber);
    const QByteArray text = hexText(
        { { 0, 0x0000, image.left(32) }, { 0, 0x0020, image.mid(32) }, endOfFile }, "\n", &key);
    const QByteArray crc = referenceCrc(padded(image, pageSize));
    const QByteArray i = QByteArray::number(index);

    QList<QPair<QByteArray, QByteArray>> steps { { "N1", "N1" } };
    if (index == 0)
        steps.append(qMakePair(QByteArray("fo"), QByteArray("fo!")));
    steps += QList<QPair<QByteArray, QByteArray>> { { "fi" + i, "fi" + i + i },
        { "fs", "fs" + signature }, { "fu", "fu!" }, { "fe", "fe!" }, { "fh", "fh" } };
    for (const QByteArray& line : recordLines(text))
        steps.append(qMakePair(line, line));
    steps += QList<QPair<QByteArray, QByteArray>> { { "fc", "fc" + crc + crc + "!" },
        { "fl", "fl!" }, { "fd", "fd!" } };
    if (index == 0)
        steps.append(qMakePair(QByteArray("fp"), QByteArray("fp!")));
    steps.append(qMakePair(QByteArray("N0"), QByteArray("N0")));
    for (const auto& step : steps)
        QCOMPARE(unit.exchange(step.first, step.second.size()), step.second);
    QCOMPARE(unit.listen(), QByteArray());

    const UnitMemory memory = b.bench.coprocessorMemory("ttyU", index);
    QCOMPARE(memory.read(0, image.size()), image);
    QCOMPARE(memory.highestWritten(), quint32(image.size() - 1));
    if (index == 0) {
        // The read's checksum of coprocessor 0 follows its memory; without its
        // lines ("fp" released them) coprocessor 0 does not answer.
        QCOMPARE(unit.exchange("fC", 10), "fC" + crc + crc);
        QCOMPARE(unit.exchange("fi0", 4), QByteArray("fi0-"));
    }
}

// A VX6 bootloader takes the flash and then the EEPROM as scrambled streams and
// reports the word sum of the flash; whether "r" starts the application is the
// descriptor marker's decision (and a port may not come back at all).
void TestSimulator::vx6Programming_data()
{
    QTest::addColumn<quint32>("marker");
    QTest::addColumn<bool>("staysAway");
    QTest::addColumn<DeviceBench::UnitState>("after");

    QTest::newRow("valid marker: application")
        << 0x000098B3u << false << DeviceBench::UnitState::Application;
    QTest::newRow("invalid marker: bootloader")
        << 0x0000FFFFu << false << DeviceBench::UnitState::Bootloader;
    QTest::newRow("port that does not come back")
        << 0x000098B3u << true << DeviceBench::UnitState::Restarting;
}

void TestSimulator::vx6Programming()
{
    QFETCH(quint32, marker);
    QFETCH(bool, staysAway);
    QFETCH(DeviceBench::UnitState, after);
    Bench b;
    UnitContents contents = UnitContents::vx6("06");
    contents.startsInBootloader = true;
    contents.sequenceNumber = 4711;
    contents.vanishDelayMs = 20;
    contents.restartPauseMs = 200;
    QVERIFY(b.bench.addUnit("ttyU", contents));
    if (staysAway)
        b.bench.addFault("ttyU", Fault::portStaysAway("r"));

    const QByteArray application = pattern(21, 13, 5); // not a whole number of words
    const QByteArray eepromEnd = QByteArray::fromHex("0102C0DE00002800");
    {
        PortClient unit(b.path("ttyU"));
        ReferenceKeystream flashKey(4711);
        const QByteArray flashText = "N1p"
            + hexText({ { 0, 0, application.left(16) }, { 0, 16, application.mid(16) }, endOfFile },
                "\n", &flashKey)
            + "N0";
        QCOMPARE(unit.exchange(flashText, flashText.size()), flashText);
        ReferenceKeystream eepromKey(4711);
        const QByteArray eepromText
            = "N1p" + hexText({ { 0, 0x27F8, eepromEnd }, endOfFile }, "\n", &eepromKey) + "N0";
        QCOMPARE(unit.exchange(eepromText, eepromText.size()), eepromText);

        // The descriptor's marker, written in the 512-byte block.
        const QByteArray value = QByteArray::number(marker, 16).toUpper().rightJustified(8, '0');
        QCOMPARE(unit.exchange("e808001E0" + value.left(2), 11), "e808001E0" + value.left(2));
        for (int k = 2; k < 8; k += 2)
            QCOMPARE(unit.exchange("e+" + value.mid(k, 2), 4), "e+" + value.mid(k, 2));
        QCOMPARE(unit.exchange("!", 1), QByteArray("!"));
        QCOMPARE(b.bench.vx6Descriptor("ttyU").marker, marker);

        const QByteArray sum = referenceWordSum(application);
        QCOMPARE(unit.exchange("A", 9), "A" + sum + sum);
        QCOMPARE(unit.exchange("R", 9), QByteArray("RC0DEC0DE"));
        QCOMPARE(b.bench.flash("ttyU").read(0, application.size()), application);
        QCOMPARE(b.bench.vx6EepromData("ttyU").mid(0x27F8), eepromEnd);
        unit.write("r");
    }
    QTRY_COMPARE(b.bench.restartCount("ttyU"), 1);
    if (staysAway)
        QTest::qWait(3 * contents.restartPauseMs);
    else
        QTRY_VERIFY(b.bench.isPortPresent("ttyU"));
    QCOMPARE(b.bench.isPortPresent("ttyU"), !staysAway);
    QCOMPARE(b.bench.unitState("ttyU"), after);
}

// The VX6 application programs its coprocessor over AWIRE; the checksum is not
// ready for the first reads after the release.
void TestSimulator::vx6CoprocessorOverAwire()
{
    Bench b;
    QVERIFY(b.bench.addUnit("ttyU", UnitContents::vx6("06")));
    PortClient unit(b.path("ttyU"));
    const QByteArray image = pattern(30, 3, 200);
    ReferenceKeystream key(42);
    const QByteArray text = hexText(
        { { 0, 0x0200, image.left(16) }, { 0, 0x0210, image.mid(16) }, endOfFile }, "\n", &key);
    const QByteArray sum = referenceWordSum(image);
    const QByteArray notReady = "pC" + QByteArray(8, '?') + "-";

    QList<QPair<QByteArray, QByteArray>> steps { { "pa", "pa!" }, { "pe", "pe!" }, { "N1", "N1" },
        { "pf", "pf" } };
    for (const QByteArray& line : recordLines(text))
        steps.append(qMakePair(line, line));
    steps += QList<QPair<QByteArray, QByteArray>> { { "N0", "N0" }, { "pu", "pu!" },
        { "pl", "pl!" }, { "pA", "pA!" }, { "pC", notReady }, { "pC", notReady },
        { "pC", "pC" + sum + sum + "!" } };
    for (const auto& step : steps)
        QCOMPARE(unit.exchange(step.first, step.second.size()), step.second);
    QCOMPARE(b.bench.coprocessorMemory("ttyU", 2).read(0x200, image.size()), image);
}

// A stream's echo reaches the program as a USB serial adapter sends it: a full
// packet of 62 bytes at once, the rest when the latency timer runs out.
void TestSimulator::streamEchoComesInAdapterPackets()
{
    QTemporaryDir dir;
    const Pacing pacing { 115200, 200 };
    DeviceBench bench(dir.path(), pacing);
    UnitContents contents = UnitContents::classic("02");
    contents.startsInBootloader = true;
    QVERIFY(bench.addUnit("ttyU", contents));
    PortClient unit(dir.filePath("ttyU"));
    const QByteArray text = "p" + hexText({ { 0, 0, pattern(32, 1, 0) }, endOfFile }, "\n");
    QVERIFY(text.size() > 62 && text.size() < 124);

    QElapsedTimer timer;
    timer.start();
    unit.write(text);
    const QByteArray first = unit.read(1);
    const qint64 firstMs = timer.elapsed();
    const QByteArray rest = unit.read(text.size() - first.size());
    const qint64 restMs = timer.elapsed();
    QCOMPARE(first + rest, text);
    // The full packet leaves without waiting for the timer (it took some 11 ms of
    // line time); the rest waits for the timer after its first byte.
    QCOMPARE(first.size(), 62);
    QVERIFY2(firstMs < pacing.latencyMs * 3 / 4, qPrintable(QString::number(firstMs)));
    QVERIFY2(restMs >= pacing.latencyMs, qPrintable(QString::number(restMs)));
}

// Each fault of the programming flow spoils exactly what it names.
void TestSimulator::programmingFaults_data()
{
    QTest::addColumn<UnitContents>("contents");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<QList<QByteArray>>("answers");

    UnitContents bootloader = UnitContents::classic("02");
    bootloader.startsInBootloader = true;
    const UnitContents application = UnitContents::classic("03");
    const QByteArray text = "p" + hexText({ { 0, 0, pattern(16, 1, 0) }, endOfFile });
    QByteArray corrupted = text;
    corrupted[5] = '~';

    QTest::newRow("stream echo corrupted")
        << bootloader << Fault::streamEchoCorrupted(5) << QList<QByteArray> { text }
        << QList<QByteArray> { corrupted };
    QTest::newRow("stream echo missing")
        << bootloader << Fault::streamEchoMissing(5) << QList<QByteArray> { text }
        << QList<QByteArray> { QByteArray(text).remove(5, 1) };
    QTest::newRow("second stream only")
        << bootloader << Fault::streamEchoCorrupted(5, "stream", 2)
        << QList<QByteArray> { text, text } << QList<QByteArray> { text, corrupted };
    QTest::newRow("unit falls silent mid-stream")
        << bootloader << Fault::silentFrom(5) << QList<QByteArray> { text, "v" }
        << QList<QByteArray> { text.left(5), QByteArray() };
    QTest::newRow("coprocessor record echo corrupted")
        << application << Fault::streamEchoCorrupted(3, "records")
        << QList<QByteArray> { "fi1", "fh", ":00000001FF" }
        << QList<QByteArray> { "fi11", "fh", ":00~00001FF" };
    QTest::newRow("initializeISP refused twice") << application << Fault::refusedInitialization(2)
                                                 << QList<QByteArray> { "fi1", "fi1", "fi1" }
                                                 << QList<QByteArray> { "fi1-", "fi1-", "fi11" };
    QTest::newRow("readCRC without confirmation")
        << application << Fault::missingConfirmation("fc") << QList<QByteArray> { "fi1", "fc" }
        << QList<QByteArray> { "fi11", "fc00000000~" };
    QTest::newRow("checksum copies differ")
        << application << Fault::differingCopies("A") << QList<QByteArray> { "A", "A" }
        << QList<QByteArray> { "A5A3C5A3D", "A5A3C5A3C" };
}

void TestSimulator::programmingFaults()
{
    QFETCH(UnitContents, contents);
    QFETCH(Fault, fault);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(QList<QByteArray>, answers);
    Bench b;
    QVERIFY(b.bench.addUnit("ttyU", contents));
    b.bench.addFault("ttyU", fault);
    PortClient unit(b.path("ttyU"));
    for (int i = 0; i < frames.size(); ++i) {
        unit.write(frames.at(i));
        const QByteArray& expected = answers.at(i);
        QCOMPARE(expected.isEmpty() ? unit.listen() : unit.read(expected.size()), expected);
    }
    QCOMPARE(unit.listen(), QByteArray());
    QCOMPARE(b.bench.receivedBytes("ttyU"), frames.join());
}

// Without options: a connector board with a classic unit of code 02 on it; the
// record written at SIGTERM holds what the board was told, and the links go.
void TestSimulator::executableDefaultBench()
{
    SimulatorProcess simulator;
    const QString record = simulator.dir.filePath("record.json");
    QVERIFY2(simulator.start({ "--record", record }), simulator.output.constData());
    QCOMPARE(simulator.ports(), (QStringList { "ttySIM0", "ttySIM1" }));
    QVERIFY(simulator.output.contains("ttySIM0  connector board"));
    {
        PortClient board(simulator.path("ttySIM0"));
        PortClient unit(simulator.path("ttySIM1"));
        QCOMPARE(board.exchange("v", 15).at(1), 'W');
        unit.write("v");
        QCOMPARE(unit.listen(), QByteArray());
        QCOMPARE(board.exchange("ds\x02oa", 6).size(), 6);
        QCOMPARE(board
                     .exchange("ds\x03"
                               "ds1",
                         7)
                     .size(),
            7);
        QCOMPARE(unit.exchange("v", 15).mid(1), QByteArray("A01.02.02.05\r\n"));
        QCOMPARE(unit.exchange("eFF2FF", 6), QByteArray("eFF2FF"));
    }
    QCOMPARE(simulator.stop(), 0);
    QCOMPARE(simulator.ports(), QStringList { "record.json" });

    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonArray devices
        = QJsonDocument::fromJson(file.readAll()).object()["devices"].toArray();
    QCOMPARE(devices.size(), 2);
    const QJsonObject board = devices.at(0).toObject();
    QCOMPARE(board["ledHistory"].toArray(), QJsonArray { "active" });
    QCOMPARE(board["powerHistory"].toArray(), QJsonArray { true });
    const QJsonObject unit = devices.at(1).toObject();
    QCOMPARE(unit["frames"].toArray().size(), 2);
    QCOMPARE(
        unit["frames"].toArray().at(1).toObject()["bytes"].toString(), QStringLiteral("eFF2FF"));
    // The last line of the EEPROM (FE0 to FFF) shows the marker cleared by the write.
    const QString lastLine = unit["eeprom"].toArray().last().toString();
    QVERIFY(lastLine.startsWith("FE0: "));
    QCOMPARE(lastLine.mid(5 + 2 * (0xFF2 - 0xFE0), 4), QStringLiteral("FF98"));
}

void TestSimulator::executableOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<QByteArray>("identification"); // of ttySIM1, "" when silent

    QTest::newRow("VX6 unit without board, silent ports")
        << QStringList { "--unit", "vx6:07", "--no-board", "--silent", "2" }
        << QStringList { "ttySIM1", "ttySIM2", "ttySIM3" } << QByteArray("vA03.00.07.01\r\n");
    QTest::newRow("odd characters in the bootloader version")
        << QStringList { "--no-board", "--bootloader", "--boot-version", "B\"\\.105.03.0" }
        << QStringList { "ttySIM1" } << QByteArray("vB\"\\.105.03.0\r\n");
    QTest::newRow("unit that does not answer")
        << QStringList { "--no-board", "--fault", "noanswer:v" } << QStringList { "ttySIM1" }
        << QByteArray();
    QTest::newRow("unit that hangs mid-answer, generation 3")
        << QStringList { "--no-board", "--generation", "3", "--fault", "silent:v:1:3" }
        << QStringList { "ttySIM1" } << QByteArray("vA0");
    QTest::newRow("second unit on the board")
        << QStringList { "--second-unit-on-board" }
        << QStringList { "ttySIM0", "ttySIM1", "ttySIM5" } << QByteArray();
    QTest::newRow("unknown family")
        << QStringList { "--unit", "classic:0" } << QStringList() << QByteArray();
    QTest::newRow("no such generation")
        << QStringList { "--generation", "8" } << QStringList() << QByteArray();
    QTest::newRow("unreadable fault")
        << QStringList { "--fault", "often:v" } << QStringList() << QByteArray();
    QTest::newRow("I/O fault of a unit without I/O")
        << QStringList { "--io-fault", "do:K3" } << QStringList() << QByteArray();
    QTest::newRow("I/O fault on a pin without I/O") << QStringList { "--unit", "product33",
        "--io-fault", "di:A1:0" } << QStringList() << QByteArray();
    QTest::newRow("name outside the directory")
        << QStringList { "--unit-name", "../ttyX" } << QStringList() << QByteArray();
}

void TestSimulator::executableOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, ports);
    QFETCH(QByteArray, identification);

    SimulatorProcess simulator;
    const bool started = simulator.start(arguments);
    if (ports.isEmpty()) {
        // Refused: a message, a failure exit code, and no port left behind.
        QVERIFY(!started);
        QTRY_COMPARE(simulator.process.state(), QProcess::NotRunning);
        QVERIFY(simulator.process.exitCode() != 0);
        QVERIFY(simulator.process.readAllStandardError().startsWith("unit-simulator: "));
        QCOMPARE(simulator.ports(), QStringList());
        return;
    }
    QVERIFY2(started, simulator.output.constData());
    QCOMPARE(simulator.ports(), ports);
    PortClient unit(simulator.path("ttySIM1"));
    unit.write("v");
    QCOMPARE(identification.isEmpty() ? unit.listen() : unit.read(identification.size()),
        identification);
    QCOMPARE(simulator.stop(), 0);
    QCOMPARE(simulator.ports(), QStringList());
}

// The configuration area: read back by "O" (address and count, three hex digits
// each) as the unit holds it, written by plain EEPROM writes with its checksum and
// length at FE8-FEB; "R" reports the checksum from FE8/FE9; the configuration
// takes effect when the application starts again.
void TestSimulator::configurationAreaRoundTrip()
{
    Bench b;
    QVERIFY(b.bench.addUnit("ttyU", UnitContents::product33()));
    PortClient unit(b.path("ttyU"));
    auto readBack = [&](const QByteArray& frame, int count) {
        const QByteArray answer = unit.exchange(frame, 7 + 2 * count);
        return answer.startsWith(frame) ? QByteArray::fromHex(answer.mid(7)) : QByteArray();
    };
    auto checksumAnswer = [](quint16 checksum) {
        const QByteArray digits = QByteArray::number(checksum, 16).toUpper().rightJustified(4, '0');
        return "R" + digits + digits;
    };

    QCOMPARE(readBack("O00002C", 44), factoryConfiguration);
    QCOMPARE(readBack("OFE8004", 4), QByteArray::fromHex("67FE2C00"));
    QCOMPARE(unit.exchange("R", 9), checksumAnswer(factoryChecksum));
    QCOMPARE(b.bench.ioState("ttyU").activeMask, quint8(0));

    // The writes of a test run's start: image 1, checksum, length, marker.
    for (int i = 0; i < image1.size(); ++i)
        QCOMPARE(unit.exchange(writeFrame(i, quint8(image1.at(i))), 6),
            writeFrame(i, quint8(image1.at(i))));
    for (const QByteArray& frame :
        QList<QByteArray> { "eFE898", "eFE97D", "eFEA2C", "eFEB00", "eFF2B3", "eFF398" })
        QCOMPARE(unit.exchange(frame, 6), frame);
    QCOMPARE(readBack("O00002C", 44), image1);
    QCOMPARE(b.bench.configurationArea("ttyU"), image1);
    QCOMPARE(unit.exchange("R", 9), checksumAnswer(image1Checksum));
    // Reading past the end of the EEPROM gives erased cells.
    QCOMPARE(readBack("OFFE004", 4), QByteArray::fromHex("0000FFFF"));
    QCOMPARE(unit.listen(), QByteArray());

    // Not in effect until the application starts: the autostart test's restart.
    QCOMPARE(b.bench.ioState("ttyU").activeMask, quint8(0));
    const QByteArray restart = unit.exchange("b", 30);
    QCOMPARE(restart.size(), 30);
    QCOMPARE(restart.at(1), 'B');
    QCOMPARE(restart.at(16), 'A');
    QCOMPARE(b.bench.ioState("ttyU").activeMask, quint8(0x08));
    QCOMPARE(b.bench.ioState("ttyU").loadMask, quint8(0));
}

// What the board measures and the unit reports follow from how the pins are
// driven, which configuration the unit started with and what its outputs are set
// to; a good unit lands inside every window of the test, a faulty one outside the
// window that catches it.
void TestSimulator::measuredThroughTheBoard_data()
{
    QTest::addColumn<UnitContents>("contents");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("stopCalculation");
    QTest::addColumn<int>("digitalOutputs"); // -1: not set
    QTest::addColumn<int>("analogLevel"); // -1: not set
    QTest::addColumn<QList<QByteArray>>("pins"); // label and pin byte
    QTest::addColumn<QList<Check>>("checks");

    const UnitContents good = UnitContents::product33();
    const QList<QByteArray> inputPins = { "H1", "H2", "J1", "J2" };
    const QList<QByteArray> analogPins = { "B3", "C3", "D3", "E3", "F3", "G3", "H3", "J3" };
    auto all = [](const QList<QByteArray>& labels, char byte) {
        QList<QByteArray> settings;
        for (const QByteArray& label : labels)
            settings.append(label + byte);
        return settings;
    };
    const char low = char(0xF0);
    const char high = char(0xFF);
    const char released = char(0x00);
    // Digital inputs 4 to 7 of the snapshot are entries 14 to 17.
    auto inputs = [](bool h1, bool h2, bool j1, bool j2) {
        return QList<Check> { input(14, h1), input(15, h2), input(16, j1), input(17, j2) };
    };

    QList<Check> lowChecks = inputs(false, false, false, true);
    for (const QByteArray& pin : inputPins)
        lowChecks.append(pinBelow(pin, 0.25));
    QTest::newRow("inputs held low")
        << good << image1 << false << -1 << -1 << all(inputPins, low) << lowChecks;
    QList<QByteArray> h1High = all(inputPins, low);
    h1High[0] = QByteArray("H1") + high;
    QTest::newRow("H1 held high") << good << image1 << false << -1 << -1 << h1High
                                  << inputs(true, false, false, true)
            + QList<Check> { pinAbove("H1", 4.75), pinBelow("H2", 0.25) };
    QList<QByteArray> j2High = all(inputPins, low);
    j2High[3] = QByteArray("J2") + high;
    QTest::newRow("J2 held high") << good << image1 << false << -1 << -1 << j2High
                                  << inputs(false, false, false, true)
            + QList<Check> { pinAbove("J2", 4.75) };
    QTest::newRow("inputs loaded by image 2")
        << good << image2 << false << -1 << -1 << all(inputPins, high)
        << inputs(false, false, false, false)
            + QList<Check> { pinNear("H1", 3.39), pinNear("H2", 3.39), pinNear("J1", 3.39),
                  pinNear("J2", 4.62) };

    QList<Check> analogLow;
    QList<Check> analogHigh;
    for (int ch = 0; ch < 7; ++ch) {
        analogLow << pinNear(analogPins.at(ch), 25.0 / 44) << readingNear(ch, 25.0 / 22);
        analogHigh << pinAbove(analogPins.at(ch), 4.75) << readingAbove(ch, 4.75);
    }
    analogLow << pinNear("J3", 0.071) << readingNear(7, 0.142) << pinNear("D4", 2.5);
    analogHigh << pinNear("J3", 2.81) << readingNear(7, 0.62) << pinNear("D4", 5.0);
    QTest::newRow("analog inputs held low")
        << good << image1 << false << -1 << -1 << all(analogPins + QList<QByteArray> { "D4" }, low)
        << analogLow;
    QTest::newRow("analog inputs held high")
        << good << image1 << false << -1 << -1 << all(analogPins + QList<QByteArray> { "D4" }, high)
        << analogHigh;
    // A stopped calculation keeps what it sampled last (the pins released).
    QTest::newRow("calculation stopped")
        << good << image1 << true << -1 << -1 << all(analogPins, low)
        << QList<Check> { pinNear("B3", 25.0 / 44), readingAbove(0, 4.75) };

    const QList<QByteArray> k3High = { QByteArray("K3") + high };
    QTest::newRow("output off") << good << image1 << true << 0 << -1 << k3High
                                << QList<Check> { pinAbove("K3", 4.75) };
    QTest::newRow("output on") << good << image1 << true << 0x0800 << -1 << k3High
                               << QList<Check> { pinNear("K3", 2.5) };
    QTest::newRow("output on, pin released") << good << image1 << true << 0x0800 << -1
                                             << QList<QByteArray> { QByteArray("K3") + released }
                                             << QList<Check> { pinBelow("K3", 0.25) };

    // Outputs 1, 2, 3 and 5 attenuate what their second pin carries (driven
    // high), output 4 adds to it (both pins held low), output 6 is a voltage.
    const QList<QByteArray> loads = { QByteArray("B3") + high, QByteArray("C1") + released,
        QByteArray("C3") + high, QByteArray("C2") + released, QByteArray("D3") + high,
        QByteArray("D1") + released, QByteArray("E3") + low, QByteArray("D2") + low,
        QByteArray("F3") + high, QByteArray("E1") + released, QByteArray("G3") + released,
        QByteArray("E2") + released };
    const QList<QByteArray> outputPins = { "C1", "C2", "D1", "D2", "E1", "E2" };
    const QList<int> levels = { 0, 64, 128, 192, 255 };
    const QList<QList<double>> expected = { { 5.0, 5.0, 5.0, 0.57, 5.0, 0.0 },
        { 3.74, 3.74, 3.74, 1.19, 3.74, 1.25 }, { 2.49, 2.49, 2.49, 1.82, 2.49, 2.5 },
        { 1.23, 1.23, 1.23, 2.45, 1.23, 3.76 }, { 0.0, 0.0, 0.0, 3.07, 0.0, 5.0 } };
    for (int r = 0; r < levels.size(); ++r) {
        QList<Check> checks;
        for (int j = 0; j < outputPins.size(); ++j)
            checks << pinNear(outputPins.at(j), expected.at(r).at(j));
        QTest::addRow("analog outputs at %d", levels.at(r))
            << good << image1 << true << -1 << levels.at(r) << loads << checks;
    }

    // Faulty units: the same model with one parameter off.
    UnitContents stuckLow = good;
    stuckLow.io.stickDigitalInput("H1", false);
    QTest::newRow("H1 stuck at 0") << stuckLow << image1 << false << -1 << -1 << h1High
                                   << QList<Check> { input(14, false), pinAbove("H1", 4.75) };
    UnitContents stuckHigh = good;
    stuckHigh.io.stickDigitalInput("J1", true);
    QTest::newRow("J1 stuck at 1") << stuckHigh << image1 << false << -1 << -1
                                   << all(inputPins, low) << QList<Check> { input(16, true) };
    UnitContents dead = good;
    dead.io.killDigitalOutput("K3");
    QTest::newRow("dead output") << dead << image1 << true << 0x0800 << -1 << k3High
                                 << QList<Check> { pinAbove("K3", 4.75) };
    UnitContents offset = good;
    offset.io.offsetAnalogInput(2, 0.5);
    QTest::newRow("analog input 2 with an offset")
        << offset << image1 << false << -1 << -1 << all(analogPins, low)
        << QList<Check> { readingNear(2, 25.0 / 22 + 0.5), pinNear("D3", 25.0 / 44),
               readingNear(1, 25.0 / 22) };
    UnitContents spoilt = good;
    spoilt.io.spoilAnalogOutput(3, 128, 0.4);
    QTest::newRow("output 4 off at 128")
        << spoilt << image1 << true << -1 << 128 << loads
        << QList<Check> { pinNear("D2", 1.82 + 0.4), pinNear("C1", 2.49) };
}

void TestSimulator::measuredThroughTheBoard()
{
    QFETCH(UnitContents, contents);
    QFETCH(QByteArray, image);
    QFETCH(bool, stopCalculation);
    QFETCH(int, digitalOutputs);
    QFETCH(int, analogLevel);
    QFETCH(QList<QByteArray>, pins);
    QFETCH(QList<Check>, checks);

    ProductBench b;
    QVERIFY(b.start(contents));
    QVERIFY(b.writeConfiguration(image, image == image1 ? image1Checksum : 0));
    if (stopCalculation)
        QCOMPARE(b.unit->exchange("d", 27), QByteArray("dRechenmaschine angehalten!"));
    if (digitalOutputs >= 0) {
        QVERIFY(b.boardCommand("dv1") && b.boardCommand("dg1"));
        QVERIFY(b.unitEchoes(
            "L" + QByteArray::number(digitalOutputs, 16).toUpper().rightJustified(4, '0')));
    }
    if (analogLevel >= 0)
        QVERIFY(b.unitEchoes(
            "wFF" + QByteArray::number(analogLevel, 16).toUpper().rightJustified(2, '0')));
    for (const QByteArray& setting : pins)
        QVERIFY(b.setPin(setting));

    const QByteArray values = b.snapshot();
    QCOMPARE(values.size(), 18);
    const QVector<double> volts = b.pins();
    QCOMPARE(volts.size(), 48);
    for (const Check& check : checks) {
        double value = 0;
        if (check.source == 'p')
            value = volts.at(UnitIo::pinIndex(check.at));
        else if (check.source == 'a')
            value = quint8(values.at(check.at.toInt())) * 5.0 / 255;
        else
            value = values.at(check.at.toInt()) != 0 ? 1.0 : 0.0;
        const bool inside
            = check.source == 'd' ? value == check.low : value > check.low && value < check.high;
        QVERIFY2(inside,
            qPrintable(QStringLiteral("%1 %2: %3 outside %4 .. %5")
                           .arg(check.source)
                           .arg(QString::fromLatin1(check.at))
                           .arg(value)
                           .arg(check.low)
                           .arg(check.high)));
    }
    // The board measures what the bench reports, to its 14 bits.
    QVERIFY(
        qAbs(volts.at(UnitIo::pinIndex("K3")) - b.bench.pinVoltage("ttyB", "K3")) <= 5.0 / 16383);
}

// Answers of the unit's and the board's firmware that follow from what they hold
// and from their faults. Frames starting with "ds" go to the board.
void TestSimulator::unitAndBoardAnswers_data()
{
    QTest::addColumn<UnitContents>("contents");
    QTest::addColumn<QList<Fault>>("boardFaults");
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<QList<QByteArray>>("answers");

    const UnitContents good = UnitContents::product33();
    const QList<Fault> none;
    QTest::newRow("product code 33")
        << good << none << QList<QByteArray> { "EFC2" } << QList<QByteArray> { "EFC221" };
    UnitContents other = good;
    other.productCode = 9;
    QTest::newRow("another product code")
        << other << none << QList<QByteArray> { "EFC2" } << QList<QByteArray> { "EFC209" };
    UnitContents unreadable = good;
    unreadable.productCodeReadable = false;
    QTest::newRow("unreadable product code")
        << unreadable << none << QList<QByteArray> { "EFC2", "EFC3" }
        << QList<QByteArray> { "EFC2", "EFC3FF" };
    UnitContents worn = good;
    worn.writeOnceCells = { 0xFE8 };
    QTest::newRow("checksum cell that keeps its first write")
        << worn << none << QList<QByteArray> { "eFE812", "eFE834", "eFE956", "EFE8", "EFE9", "R" }
        << QList<QByteArray> { "eFE812", "eFE834", "eFE956", "EFE812", "EFE956", "R56125612" };
    QTest::newRow("calculation stopped and started")
        << good << none << QList<QByteArray> { "d", "c" }
        << QList<QByteArray> { "dRechenmaschine angehalten!", "cRechenmaschine gestartet!" };
    // Unsupplied pins (no unit on them drives them) read 0 at the digital inputs;
    // the analog inputs' open-wire bias pulls them up, the current input's shunt
    // holds channel 7 low; 8 and 9 are the supply (24 V) and the 5 V rail.
    QTest::newRow("inputs read directly") << good << none << QList<QByteArray> { "l", "a" }
                                          << QList<QByteArray> { "l0000", "aFDFDFDFDFDFDFD08F2CB" };
    UnitContents older = good;
    older.io.snapshotEntries = 10;
    QByteArray analogOnly = "m\x0a";
    analogOnly += '\0';
    for (int ch = 0; ch < 10; ++ch)
        analogOnly += QByteArray(1, "\xfd\xfd\xfd\xfd\xfd\xfd\xfd\x08\xf2\xcb"[ch]) + 'A' + char(ch)
            + '\0';
    QTest::newRow("snapshot of an older firmware")
        << older << none << QList<QByteArray> { "m" } << QList<QByteArray> { analogOnly };
    UnitContents bootloader = good;
    bootloader.startsInBootloader = true;
    QTest::newRow("the bootloader carries no I/O")
        << bootloader << none << QList<QByteArray> { "m", "c", "L0800" }
        << QList<QByteArray> { "", "", "" };
    QTest::newRow("pin settings refused twice")
        << good << QList<Fault> { Fault::refusedPinSetting(2, 2) }
        << QList<QByteArray> { boardFrame("dH1\xf0"), boardFrame("dH2\xf0"), boardFrame("dH2\xf0"),
               boardFrame("dH2\xf0") }
        << QList<QByteArray> { boardFrame("dH1\xf0") + "!", boardFrame("dH2\xf0") + "?",
               boardFrame("dH2\xf0") + "?", boardFrame("dH2\xf0") + "!" };
    QTest::newRow("pin settings the board cannot take")
        << good << none << QList<QByteArray> { boardFrame("dI1\xf0"), boardFrame("dH1\x5a") }
        << QList<QByteArray> { boardFrame("dI1\xf0") + "?", boardFrame("dH1\x5a") + "?" };
}

void TestSimulator::unitAndBoardAnswers()
{
    QFETCH(UnitContents, contents);
    QFETCH(QList<Fault>, boardFaults);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(QList<QByteArray>, answers);

    Bench b;
    QVERIFY(b.bench.addConnectorBoard("ttyB"));
    QVERIFY(b.bench.addUnit("ttyU", contents));
    for (const Fault& fault : boardFaults)
        b.bench.addFault("ttyB", fault);
    PortClient board(b.path("ttyB"));
    PortClient unit(b.path("ttyU"));
    for (int i = 0; i < frames.size(); ++i) {
        PortClient& port = frames.at(i).startsWith("ds") ? board : unit;
        port.write(frames.at(i));
        const QByteArray& expected = answers.at(i);
        QCOMPARE(expected.isEmpty() ? port.listen() : port.read(expected.size()), expected);
    }
    QCOMPARE(unit.listen(), QByteArray());
    QCOMPARE(board.listen(), QByteArray());
}

// The unit-simulator publishes the product-33 unit with the faults its options
// name.
void TestSimulator::executableProductUnit()
{
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({ "--unit", "product33", "--product-code", "9", "--write-once", "FE8",
                 "--io-fault", "do:K3", "--board-fault", "refuse:setpin:1:1" }),
        simulator.output.constData());
    PortClient board(simulator.path("ttySIM0"));
    PortClient unit(simulator.path("ttySIM1"));
    QCOMPARE(board.exchange(boardFrame("ds1"), 7), boardFrame("ds1") + "!");
    QCOMPARE(unit.exchange("EFC2", 6), QByteArray("EFC209"));
    QCOMPARE(unit.exchange("eFE800", 6), QByteArray("eFE800"));
    QCOMPARE(unit.exchange("eFE811", 6), QByteArray("eFE811"));
    QCOMPARE(unit.exchange("EFE8", 6), QByteArray("EFE800"));
    QCOMPARE(board.exchange(boardFrame("dK3\xff"), 8), boardFrame("dK3\xff") + "?");
    QCOMPARE(board.exchange(boardFrame("dK3\xff"), 8), boardFrame("dK3\xff") + "!");
    QCOMPARE(simulator.stop(), 0);
}

QTEST_GUILESS_MAIN(TestSimulator)
#include "tst_simulator.moc"
