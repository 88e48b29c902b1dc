/*
 * Tests the HEX image functions in two ways: table rows of hand-made records with worked-out
 * results, and real files whose expected figures come from an external script. initTestCase runs
 * first and fills the shared peerFiles list and peerFigures object. It collects bootloader files,
 * generates more with srec_cat into a temporary directory, and runs hexpeer.py over all of them.
 * peer_data then builds its rows from those two members, so peer depends on initTestCase having
 * succeeded, while the other pairs only call HexImage.
 */
#include "heximage.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The HEX image functions on hand-made records whose results are worked out from the
// placement and checksum rules, and on real files against intelhex and crcmod.
class TestHexImage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void build_data();
    void build();
    void checksums_data();
    void checksums();
    void crcCheckValue();
    void storedEepromCrc_data();
    void storedEepromCrc();
    void vx6StoredEepromCrc_data();
    void vx6StoredEepromCrc();
    void eepromWriteLines_data();
    void eepromWriteLines();
    void keystreamMatchesBitwiseDefinition();
    void scrambleHex_data();
    void scrambleHex();
    void isWellFormed_data();
    void isWellFormed();
    void peer_data();
    void peer();

private:
    // Holds the srec_cat outputs. As a member it keeps them on disk until the test object is
    // destroyed, after peer has read them.
    QTemporaryDir generated;
    QStringList peerFiles;
    // One JSON object per file path, holding the figures peer compares and the "agrees" flag that
    // peer_data filters on.
    QJsonObject peerFigures;
};

namespace {

const QString bootloaderDir = QStringLiteral("/usr/share/arduino/hardware/arduino/avr/bootloaders");
// Each external process gets up to a minute to finish.
constexpr int processMs = 60000;

// The image as "position:bytes" per segment, for readable comparisons.
QString describe(const HexImage::Image& image)
{
    // A segment at position 0x10 holding 0x33 prints as "10:33"; segments are joined with a space.
    QStringList parts;
    for (const HexImage::Segment& segment : image.segments)
        parts << QString::number(segment.position, 16).toUpper() + QLatin1Char(':')
                + QString::fromLatin1(segment.bytes.toHex().toUpper());
    return parts.join(QLatin1Char(' '));
}

// The keystream exactly as defined: one bit per step, most significant output bit first.
class BitwiseKeystream {
public:
    explicit BitwiseKeystream(quint32 seed)
        : state(seed)
    {
    }
    // For each output bit: take the state's lowest bit b, XOR the fixed constant into the state
    // when b is 1, rotate right by one so b lands in bit 31, and shift b into the output. Eight
    // steps make one byte, with the first bit most significant.
    quint8 next()
    {
        quint8 out = 0;
        for (int i = 0; i < 8; ++i) {
            const quint32 b = state & 1;
            if (b)
                state ^= 0x5C2E91A6u;
            state = (state >> 1) | (b << 31);
            out = quint8(out << 1 | b);
        }
        return out;
    }
    // Public so the test can compare it with the fast keystream's state after every byte.
    quint32 state;
};

} // namespace

void TestHexImage::initTestCase()
{
    // Real files: the AVR bootloaders Debian ships, and files written by srec_cat from the
    // bytes of a library in every address width (extended segment and linear records).
    const QDir bootloaders(bootloaderDir);
    // Only the direct subfolders of bootloaderDir are searched; files in deeper folders are not
    // collected.
    for (const QString& sub : bootloaders.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir dir(bootloaders.filePath(sub));
        for (const QString& name : dir.entryList({ QStringLiteral("*.hex") }, QDir::Files))
            peerFiles << dir.filePath(name);
    }
    QVERIFY2(!peerFiles.isEmpty(),
        "no bootloader HEX files in " + bootloaderDir.toUtf8() + ": run scripts/install-deps.sh");

    QVERIFY(generated.isValid());
    // The Qt Core library serves only as a large source of bytes to crop into HEX files.
    const QString library
        = QLibraryInfo::location(QLibraryInfo::LibrariesPath) + QStringLiteral("/libQt5Core.so.5");
    // gap.hex keeps two ranges, 0xF00 to 0x3000 and 0x5000 to 0x5100, so its file has a hole
    // between them.
    const struct {
        const char* name;
        QStringList crop;
        const char* addressLength;
    } sources[] = {
        { "linear.hex", { "0", "0x30000" }, "4" },
        { "segment.hex", { "0", "0x30000" }, "3" },
        { "gap.hex", { "0xF00", "0x3000", "0x5000", "0x5100" }, "2" },
    };
    for (const auto& source : sources) {
        const QString out = generated.filePath(QLatin1String(source.name));
        QProcess srec;
        srec.start(QStringLiteral("srec_cat"),
            QStringList { library, QStringLiteral("-binary"), QStringLiteral("-crop") }
                + source.crop
                + QStringList { QStringLiteral("-o"), out, QStringLiteral("-intel"),
                    QStringLiteral("-address-length=") + QLatin1String(source.addressLength) });
        // A missing srec_cat or a nonzero exit stops the whole test case and shows its error
        // output.
        QVERIFY2(srec.waitForFinished(processMs) && srec.exitCode() == 0,
            "srec_cat failed: " + srec.readAllStandardError());
        peerFiles << out;
    }

    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
        QStringList { QStringLiteral(SOURCE_ROOT "/tests/programming/hexpeer.py") } + peerFiles);
    QVERIFY(python.waitForFinished(processMs));
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    peerFigures = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    // The script returns one figure object per file. Duplicate paths would collapse into one key
    // and fail this count.
    QCOMPARE(peerFigures.size(), peerFiles.size());
}

void TestHexImage::build_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("base");
    QTest::addColumn<quint64>("length");
    QTest::addColumn<QString>("segments");

    QTest::newRow("16 bytes at 0, CR LF, end record")
        << ":10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n"
        << 0u << quint64(16) << "0:000102030405060708090A0B0C0D0E0F";
    QTest::newRow("LF and lower-case digits")
        << ":10000000000102030405060708090a0b0c0d0e0f78\n:00000001ff\n"
        << 0u << quint64(16) << "0:000102030405060708090A0B0C0D0E0F";
    // The leading extended record fixes the base at 0, so the data keeps its address 0x1000 as its
    // position and the length runs to 0x1002.
    QTest::newRow("leading extended linear 0: filler up to 0x1000")
        << ":020000040000FA\n:021000001234A8\n:00000001FF\n"
        << 0u << quint64(0x1002) << "1000:1234";
    // The end record lowers the base only after the data is placed.
    QTest::newRow("first data at 0x1000 lands at position 0") << ":021000001234A8\n:00000001FF\n"
                                                              << 0u << quint64(2) << "0:1234";
    // Without an end record nothing lowers the base, so it stays at the first data address 0x1000
    // and the data sits at position 0.
    QTest::newRow("without end record the base stays at the data")
        << ":021000001234A8\n"
        << 0x1000u << quint64(2) << "0:1234";
    // A record at 0x100 followed by one at 0 does not move back. The second is placed after the
    // first, giving one 4-byte segment.
    QTest::newRow("descending records are appended") << ":02010000AABB98\n:02000000CCDD55\n"
                                                     << 0u << quint64(4) << "0:AABBCCDD";
    QTest::newRow("overlapping record is appended") << ":0100000011EE\n:02000000CCDD55\n"
                                                    << 0u << quint64(3) << "0:11CCDD";
    // Ascending records keep their address gap: 0x11 at 0 and 0x22 at 0x10 form two segments with
    // a length of 0x11.
    QTest::newRow("ascending with gap") << ":0100000011EE\n:0100100022CD\n"
                                        << 0u << quint64(0x11) << "0:11 10:22";
    // Segment address 0x1000 times 16 gives base 0x10000, the same as linear 0x0001 below, so data
    // at 0x10 lands at position 0x10.
    QTest::newRow("extended segment address") << ":020000021000EC\n:0100100033BC\n"
                                              << 0x10000u << quint64(0x11) << "10:33";
    QTest::newRow("extended linear address") << ":020000040001F9\n:0100100033BC\n"
                                             << 0x10000u << quint64(0x11) << "10:33";
    // The second extended record (address 0) lowers the base from 0x10000 to 0: later
    // data lands at its address counted from 0, earlier data keeps its position.
    QTest::newRow("later record lowers the base")
        << ":020000040001F9\n:02000000CCDD55\n:020000040000FA\n:02800000AABB19\n"
        << 0u << quint64(0x8002) << "0:CCDD 8000:AABB";
    QTest::newRow("start linear address record lowers the base")
        << ":04000005000000CD2A\n:0100100033BC\n"
        << 0u << quint64(0x11) << "10:33";
    // The first record has count 3, so zz, 11 and the checksum field are read as data, giving 00
    // 11 00. The second claims 4 bytes but has only 11, adding 11 00 00 00, for 7 bytes in all.
    QTest::newRow("invalid and cut-short fields read as 0")
        << ":03000000zz1100\n:0400000011" << 0u << quint64(7) << "0:00110011000000";
    // With no record the base keeps its starting 0xFFFFFFFF and the image is empty.
    QTest::newRow("empty text") << "" << 0xFFFFFFFFu << quint64(0) << "";
    QTest::newRow("no colon") << "00000001FF\r\n" << 0xFFFFFFFFu << quint64(0) << "";
}

void TestHexImage::build()
{
    QFETCH(QString, text);
    QFETCH(quint32, base);
    QFETCH(quint64, length);
    QFETCH(QString, segments);

    const HexImage::Image image = HexImage::buildImage(text);
    QCOMPARE(image.base, base);
    QCOMPARE(image.length, length);
    QCOMPARE(describe(image), segments);
}

void TestHexImage::checksums_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("crc256");
    QTest::addColumn<QString>("crc64");
    QTest::addColumn<QString>("wordSum");
    QTest::addColumn<qint32>("length");

    // Expected values: the byte image written out from the placement rules, padded with
    // 0xFF, checksummed with crcmod's CRC-16 (0x18005, initial 0, not reflected).
    QTest::newRow("one byte covers a whole page") << ":0100000042BD\r\n:00000001FF\r\n"
                                                  << "2592"
                                                  << "F588"
                                                  << "BD00" << 1;
    QTest::newRow("LF and lower-case digits") << ":0100000042bd\n:00000001ff\n"
                                              << "2592"
                                              << "F588"
                                              << "BD00" << 1;
    // The length reports the 5 real bytes even though the word sum covers 8.
    QTest::newRow("five bytes pad to eight for the word sum") << ":050000000102030405EC\n"
                                                              << "4D62"
                                                              << "37F6"
                                                              << "0401" << 5;
    // The filler before 0x1000 counts, making the length 0x1002; without the leading record, as in
    // the next row, the length is 2.
    QTest::newRow("leading extended linear 0: filler counts")
        << ":020000040000FA\n:021000001234A8\n:00000001FF\n"
        << "268D"
        << "7A5A"
        << "E9CB" << 0x1002;
    QTest::newRow("without leading record") << ":021000001234A8\n:00000001FF\n"
                                            << "20F5"
                                            << "7C42"
                                            << "EDCB" << 2;
    QTest::newRow("descending records") << ":02010000AABB98\n:02000000CCDD55\n"
                                        << "6360"
                                        << "3FED"
                                        << "6666" << 4;
    QTest::newRow("gap of filler") << ":0100000011EE\n:0100100022CD\n"
                                   << "49A2"
                                   << "EDEE"
                                   << "CB04" << 0x11;
    QTest::newRow("extended segment address") << ":020000021000EC\n:0100100033BC\n"
                                              << "E48D"
                                              << "FD38"
                                              << "CC04" << 0x11;
    QTest::newRow("empty text") << ""
                                << "0000"
                                << "0000"
                                << "0000" << 0;
    // 256 MiB of filler between two bytes: computed without walking the gap, in flat memory.
    QTest::newRow("256 MiB gap") << ":0100000000FF\n:020000041000EA\n:0100000000FF\n"
                                 << "3E20"
                                 << "8E03"
                                 << "0200" << 0x10000001;
}

void TestHexImage::checksums()
{
    QFETCH(QString, text);
    QFETCH(QString, crc256);
    QFETCH(QString, crc64);
    QFETCH(QString, wordSum);
    QFETCH(qint32, length);

    QCOMPARE(HexImage::imageCrc(text, 256), crc256);
    QCOMPARE(HexImage::imageCrc(text, 64), crc64);
    // Starts at -1 so the check proves the function wrote the length.
    qint32 imageLength = -1;
    QCOMPARE(HexImage::vx6ImageChecksum(text, &imageLength), wordSum);
    QCOMPARE(imageLength, length);
}

void TestHexImage::crcCheckValue()
{
    // The published check value over "123456789"; a page of one byte adds no filler.
    QCOMPARE(HexImage::imageCrc(QStringLiteral(":090000003132333435363738391A\n"), 1),
        QStringLiteral("FEE8"));
}

void TestHexImage::storedEepromCrc_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("crc");

    // The result is the bytes at 0xFE8 and 0xFE9 as four hex digits, 0xFE9 first: A8 at 0xFE8 and
    // A9 at 0xFE9 give "A9A8".
    QTest::newRow("FE8 inside a record")
        << ":100FE000A0A1A2A3A4A5A6A7A8A9AAABACADAEAF89\r\n:00000001FF\r\n"
        << "A9A8";
    // Only 0xFE8 lies in this record's data. The next two digits, its checksum 44, are read as
    // 0xFE9, giving "44A8".
    QTest::newRow("FE8 last data byte: record checksum is the high byte")
        << ":090FE000A0A1A2A3A4A5A6A7A844\n"
        << "44A8";
    // A later record at the same address overrides an earlier one: 33 44 give "4433".
    QTest::newRow("last match wins") << ":020FE8001122D4\n:020FE800334490\n"
                                     << "4433";
    QTest::newRow("lower-case digits") << ":020fe800abcd8f\n"
                                       << "CDAB";
    // The 0x0001 extended record would move the data away from 0xFE8, but it is ignored, so "6655"
    // still results.
    QTest::newRow("extended address not applied") << ":020000040001F9\n:020FE80055664C\n"
                                                  << "6655";
    // A type 03 record is ignored, and with nothing at 0xFE8 the result is empty.
    QTest::newRow("only data records count") << ":020FE8031122D1\n"
                                             << "";
    QTest::newRow("no byte at FE8") << ":0100000042BD\n"
                                    << "";
    QTest::newRow("empty text") << ""
                                << "";
}

void TestHexImage::storedEepromCrc()
{
    QFETCH(QString, text);
    QFETCH(QString, crc);
    QCOMPARE(HexImage::storedEepromCrc(text), crc);
}

void TestHexImage::vx6StoredEepromCrc_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("crc");
    QTest::addColumn<qint32>("size");

    // The bytes 12 34 00 01 02 03 near the record's end give "1234" and size 0x010203. The next
    // row moves both records up by 0x1000 and gets the same figures.
    QTest::newRow("anchored at 0") << ":0100000000FF\n:1027F000000000000000000000001234000102038D\n"
                                   << "1234" << 0x010203;
    QTest::newRow("positions count from the first data address")
        << ":0110000000EF\n:1037F000000000000000000000001234000102037D\n"
        << "1234" << 0x010203;
    // Positions past the end of a short image read as 0xFF.
    QTest::newRow("image ends before the size") << ":0100000000FF\n:0527F8000000ABCD0064\n"
                                                << "ABCD" << 0xFFFFFF;
    // Only AB is present, so the second checksum byte reads FF.
    QTest::newRow("image ends inside the checksum") << ":0100000000FF\n:0327F8000000AB33\n"
                                                    << "ABFF" << 0xFFFFFF;
    QTest::newRow("empty text") << ""
                                << "FFFF" << 0xFFFFFF;
}

void TestHexImage::vx6StoredEepromCrc()
{
    QFETCH(QString, text);
    QFETCH(QString, crc);
    QFETCH(qint32, size);

    qint32 storedSize = -1;
    QCOMPARE(HexImage::vx6StoredEepromCrc(text, &storedSize), crc);
    QCOMPARE(storedSize, size);
}

void TestHexImage::eepromWriteLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");

    // Each data byte becomes one entry: its address in upper-case hex of at least three digits,
    // then its two characters unchanged, so 7f at 0x1A gives "01A7f". Every accepted text ends
    // with the entries "FF2B3" and "FF398".
    QTest::newRow("data characters kept as they stand")
        << ":02001a007fa0c5\r\n:00000001FF\r\n"
        << QStringList { "01A7f", "01Ba0", "FF2B3", "FF398" };
    QTest::newRow("four-digit address") << ":0110000012DD\n"
                                        << QStringList { "100012", "FF2B3", "FF398" };
    QTest::newRow("extended address not applied") << ":020000040001F9\n:01001000559A\n"
                                                  << QStringList { "01055", "FF2B3", "FF398" };
    // A damaged end record is skipped, while the data records before it still produce their
    // entries.
    QTest::newRow("damaged end record does not count") << ":01001000559A\n:00000001FE\n"
                                                       << QStringList { "01055", "FF2B3", "FF398" };
    QTest::newRow("no data records") << ":00000001FF\n" << QStringList { "FF2B3", "FF398" };
    QTest::newRow("empty text") << "" << QStringList { "FF2B3", "FF398" };
    // A wrong or cut-off checksum in any data record rejects the whole text with an empty list.
    QTest::newRow("wrong record checksum") << ":01001000559A\n:0110000012DE\n" << QStringList();
    QTest::newRow("checksum cut off") << ":0100100055\n" << QStringList();
    // Characters that are not hex digits read as 0, so this record's checksum adds up; its
    // characters must not reach the unit as an entry.
    QTest::newRow("non-hex data with matching checksum") << ":01000000zzFF\n" << QStringList();
}

void TestHexImage::eepromWriteLines()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QCOMPARE(HexImage::eepromWriteLines(text), lines);
}

// After eight bytes from a known seed, each edge seed runs 4096 bytes against the bitwise
// reference. Both the byte and the internal state are compared, so matching output from a diverged
// state cannot pass.
void TestHexImage::keystreamMatchesBitwiseDefinition()
{
    // Published by the definition (worked out bit by bit): seed 0x12345678.
    HexImage::Keystream known(0x12345678);
    QByteArray firstBytes;
    for (int i = 0; i < 8; ++i)
        firstBytes.append(char(known.nextKeyByte()));
    QCOMPARE(firstBytes.toHex().toUpper(), QByteArray("13DA04D31E989318"));

    for (const quint32 seed : { 0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0x5C2E91A6u, 0xDEADBEEFu }) {
        HexImage::Keystream fast(seed);
        BitwiseKeystream reference(seed);
        for (int i = 0; i < 4096; ++i) {
            const quint8 expected = reference.next();
            if (fast.nextKeyByte() != expected || fast.state() != reference.state)
                QFAIL(qPrintable(QStringLiteral("seed %1 differs at byte %2").arg(seed).arg(i)));
        }
    }
}

void TestHexImage::scrambleHex_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<QString>("scrambled");

    // Key bytes from seed 1: DF AC C2 72.
    QTest::newRow("end record: single line feed, fresh checksum") << ":00000001FF\r\n"
                                                                  << 1u << ":00000001FF\n";
    QTest::newRow("extended records unchanged, keystream not advanced")
        << ":020000021000EC\r\n:020000040001F9\r\n:0100000000FF\r\n"
        << 1u << ":020000021000EC\n:020000040001F9\n:01000000DF20\n";
    // The second record continues the keystream with AC instead of restarting at DF.
    QTest::newRow("keystream runs across records") << ":0100000000FF\n:0100010000FE\n"
                                                   << 1u << ":01000000DF20\n:01000100AC52\n";
    // 7f XOR DF = A0 and a0 XOR AC = 0C; the new checksum works out to 0x38.
    QTest::newRow("lower case: header kept, data and checksum upper case")
        << ":02001a007fa0c5\n"
        << 1u << ":02001a00A00C38\n";
    // A record too short to parse keeps its text and line end as they stand; every other record
    // ends in a single line feed.
    QTest::newRow("short record kept, text before first colon dropped")
        << "junk:0000\r\n:00000001FF" << 1u << ":0000\r\n:00000001FF\n";
    QTest::newRow("non-hex field reads as 0") << ":01000000zzFF\n" << 1u << ":01000000DF20\n";
    QTest::newRow("empty text") << "" << 1u << "";
}

void TestHexImage::scrambleHex()
{
    QFETCH(QString, text);
    QFETCH(quint32, seed);
    QFETCH(QString, scrambled);
    QCOMPARE(HexImage::scrambleHex(text, seed), scrambled);
}

void TestHexImage::isWellFormed_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("wellFormed");

    // Blank text counts as well formed. Each record needs exact digit counts, only hex digits, a
    // matching checksum and a known type, with no blank inside it.
    QTest::newRow("empty text") << "" << true;
    QTest::newRow("blanks only") << " \t\r\n" << true;
    QTest::newRow("CR LF records") << ":0100000042BD\r\n:00000001FF\r\n" << true;
    QTest::newRow("LF, lower case, trailing blanks") << ":0100000042bd \t\n:00000001ff" << true;
    QTest::newRow("byte-order mark and blanks first")
        << QString(QChar(0xFEFF)) + "\r\n:00000001FF" << true;
    QTest::newRow("start linear address record") << ":04000005000000CD2A\n" << true;
    QTest::newRow("text before the first record") << "x:00000001FF\n" << false;
    QTest::newRow("digit missing") << ":0100000042B\n" << false;
    QTest::newRow("digit too many") << ":0100000042BDE\n" << false;
    QTest::newRow("blank inside a record") << ":01000000 42BD\n" << false;
    // buildImage reads zz as 0 and finds the checksum adding up, but the well-formed check rejects
    // the text.
    QTest::newRow("non-hex data with matching checksum") << ":01000000zzFF\n" << false;
    QTest::newRow("non-hex count") << ":g100000042BD\n" << false;
    QTest::newRow("wrong record checksum") << ":0100000042BE\n" << false;
    QTest::newRow("record type 06") << ":00000006FA\n" << false;
    QTest::newRow("lone colon at the end") << ":00000001FF\r\n:" << false;
}

void TestHexImage::isWellFormed()
{
    QFETCH(QString, text);
    QFETCH(bool, wellFormed);
    QCOMPARE(HexImage::isWellFormed(text), wellFormed);
}

void TestHexImage::peer_data()
{
    QTest::addColumn<QString>("path");
    for (const QString& path : qAsConst(peerFiles)) {
        // Files that start with a segment record below their data are placed differently
        // by the unit and by intelhex; they are left out of the comparison.
        if (peerFigures.value(path).toObject().value(QStringLiteral("agrees")).toBool())
            QTest::newRow(qPrintable(QFileInfo(path).fileName())) << path;
    }
}

void TestHexImage::peer()
{
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(file.readAll());
    const QJsonObject expected = peerFigures.value(path).toObject();

    // Every real file's first segment must sit at position 0.
    QCOMPARE(HexImage::buildImage(text).segments.value(0).position, quint64(0));
    QCOMPARE(HexImage::imageCrc(text, 256), expected.value(QStringLiteral("crc256")).toString());
    QCOMPARE(HexImage::imageCrc(text, 64), expected.value(QStringLiteral("crc64")).toString());
    qint32 length = -1;
    QCOMPARE(HexImage::vx6ImageChecksum(text, &length),
        expected.value(QStringLiteral("wordSum")).toString());
    QCOMPARE(length, expected.value(QStringLiteral("length")).toInt());
    qint32 size = -1;
    QCOMPARE(HexImage::vx6StoredEepromCrc(text, &size),
        expected.value(QStringLiteral("vx6EepromCrc")).toString());
    QCOMPARE(size, expected.value(QStringLiteral("vx6EepromSize")).toInt());
    // Only files the script gave EEPROM lines for are checked for those lines and the stored CRC.
    if (expected.contains(QStringLiteral("lines"))) {
        QCOMPARE(HexImage::eepromWriteLines(text),
            expected.value(QStringLiteral("lines")).toVariant().toStringList());
        QCOMPARE(HexImage::storedEepromCrc(text),
            expected.value(QStringLiteral("storedCrc")).toString());
    }
    // Every real file must also pass the well-formed check.
    QVERIFY(HexImage::isWellFormed(text));
}

QTEST_GUILESS_MAIN(TestHexImage)
#include "tst_heximage.moc"
