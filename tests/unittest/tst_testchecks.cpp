// The pure parts of a unit test: pin labels, command data, the conversion of readings,
// the windows with their limits, the configuration checksum, the test tables and the
// texts of the final report.
#include "testalgorithm.h"
#include "testchecks.h"
#include "testunit.h"

#include <QtTest>

using namespace TestChecks;

// Checks the pure functions of a unit test run against fixed inputs and expected results. Most
// checks come in pairs: a _data slot fills named rows, and the slot of the same name fetches each
// row with QFETCH and compares one function's result. The rows probe the edges the functions must
// keep: short or empty answers that must leave their outputs untouched, voltages on either side of
// a window edge, and texts that must be escaped before they go into page script. The algorithm
// check alone carries state across steps, loading tables twice and then for another product.
class TestChecksTest : public QObject {
    Q_OBJECT

private slots:
    void pins_data();
    void pins();
    void boardCommandData();
    void boardReadings_data();
    void boardReadings();
    void allPinsReading();
    void snapshot_data();
    void snapshot();
    void unitOutputData();
    void configuration();
    void marker_data();
    void marker();
    void productCode_data();
    void productCode();
    void softwareVersions_data();
    void softwareVersions();
    void eepromCheck_data();
    void eepromCheck();
    void digitalWindows_data();
    void digitalWindows();
    void analogInputChecks_data();
    void analogInputChecks();
    void algorithm();
    void reportTexts();
    void resultCodes_data();
    void resultCodes();
};

// Labels are a column letter from A to M without I, then a row digit from 1 to 4. The index is
// column times four plus row, so D4 gives 3 * 4 + 3 = 15 and M4 the last index, 47. Column and row
// are judged apart, so I1 still yields row 0, but any bad part makes the index -1, and a label not
// two characters long fails both parts.
void TestChecksTest::pins_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("index");

    QTest::newRow("A1 first") << "A1" << 0 << 0 << 0;
    QTest::newRow("C1") << "C1" << 2 << 0 << 8;
    QTest::newRow("D4 reference") << "D4" << 3 << 3 << 15;
    QTest::newRow("H1") << "H1" << 7 << 0 << 28;
    QTest::newRow("J4 skips I") << "J4" << 8 << 3 << 35;
    QTest::newRow("K3") << "K3" << 9 << 2 << 38;
    QTest::newRow("M4 last") << "M4" << 11 << 3 << 47;
    QTest::newRow("I is no column") << "I1" << -1 << 0 << -1;
    QTest::newRow("N is no column") << "N2" << -1 << 1 << -1;
    QTest::newRow("lower case") << "a1" << -1 << 0 << -1;
    QTest::newRow("row 5") << "A5" << 0 << -1 << -1;
    QTest::newRow("row 0") << "B0" << 1 << -1 << -1;
    QTest::newRow("empty") << "" << -1 << -1 << -1;
    QTest::newRow("three characters") << "A12" << -1 << -1 << -1;
}

// The parsed pin keeps the label as given, even an invalid one, and pinIndex must agree with the
// index from parsePin.
void TestChecksTest::pins()
{
    QFETCH(QString, label);
    QFETCH(int, column);
    QFETCH(int, row);
    QFETCH(int, index);
    const ConnectorPin pin = parsePin(label);
    QCOMPARE(pin.label, label);
    QCOMPARE(pin.column, column);
    QCOMPARE(pin.row, row);
    QCOMPARE(pin.index, index);
    QCOMPARE(pinIndex(label), index);
}

void TestChecksTest::boardCommandData()
{
    // The fourth byte carries the two flags: 0F for the first alone, F0 for the second alone, FF
    // for both.
    QCOMPARE(setPinData("J4", true, false), QByteArray("dJ4\x0F"));
    QCOMPARE(setPinData("H1", false, true), QByteArray("dH1\xF0"));
    QCOMPARE(setPinData("K3", true, true), QByteArray("dK3\xFF"));
    // The explicit length keeps the trailing zero byte, where the char-pointer constructor would
    // stop.
    QCOMPARE(setPinData("B3", false, false), QByteArray("dB3\x00", 4));
    QCOMPARE(standardConfigurationData(),
        QByteArray("\x64\x00\x00\x40\x80\x00\x00\x00\x00\x00\x00\x00\x00", 13));
    QCOMPARE(readAllPinsData(48), QByteArray("101"));
}

void TestChecksTest::boardReadings_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("decoded");
    QTest::addColumn<double>("volts");

    // The literal is split so the hex escape ends at 03 and does not take the letter a as a
    // further hex digit; the head is six bytes, followed by the two value bytes.
    const QByteArray head("ds\x03"
                          "aK3",
        6);
    // The two value bytes form a count, high byte first, scaled so that 3FFF, or 16383, is 5 V;
    // 2000h gives 8192 * 5 / 16383, about 2.5 V.
    QTest::newRow("full scale") << head + QByteArray("\x3F\xFF", 2) << true << 5.0;
    QTest::newRow("half") << head + QByteArray("\x20\x00", 2) << true << 8192 * 5.0 / 16383;
    QTest::newRow("384 counts") << head + QByteArray("\x01\x80", 2) << true << 384 * 5.0 / 16383;
    // FF must count as 255: a sign-extended char would give a negative count.
    QTest::newRow("bytes are unsigned")
        << head + QByteArray("\x00\xFF", 2) << true << 255 * 5.0 / 16383;
    QTest::newRow("zero") << head + QByteArray("\x00\x00", 2) << true << 0.0;
    // Each failed decode must leave the reading at the -1 it held before the call.
    QTest::newRow("one byte short") << head + QByteArray("\x3F", 1) << false << -1.0;
    QTest::newRow("header only") << head << false << -1.0;
    QTest::newRow("empty") << QByteArray() << false << -1.0;
}

void TestChecksTest::boardReadings()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, decoded);
    QFETCH(double, volts);
    double reading = -1.0;
    QCOMPARE(decodePinReading(answer, &reading), decoded);
    QCOMPARE(reading, volts);
}

void TestChecksTest::allPinsReading()
{
    // Header of four bytes, then two bytes per pin; pin 47 in bytes 98 and 99.
    QByteArray answer("ds\x01"
                      "a",
        4);
    // Each pin's low byte is its own index, so pin p reads p * 5 / 16383 V, while pin 47 gets 3FFF
    // and reads full scale.
    for (int pin = 0; pin < 48; ++pin)
        answer += char(pin == 47 ? 0x3F : 0x00) + QByteArray(1, char(pin == 47 ? 0xFF : pin));
    // One byte past the last pin, which the decoder must ignore.
    answer += '!';
    QVector<double> volts(48, -1.0);
    QVERIFY(decodeAllPins(answer, &volts));
    QCOMPARE(volts.at(0), 0.0);
    QCOMPARE(volts.at(1), 1 * 5.0 / 16383);
    QCOMPARE(volts.at(46), 46 * 5.0 / 16383);
    QCOMPARE(volts.at(47), 5.0);

    // An answer too short for the last pin changes nothing.
    QVector<double> untouched(48, -1.0);
    // 99 bytes end one short of pin 47's second byte: the decode fails and no element of the
    // vector is written, not even the pins fully present; 100 bytes are just enough.
    QVERIFY(!decodeAllPins(answer.left(99), &untouched));
    QCOMPARE(untouched, QVector<double>(48, -1.0));
    QVERIFY(decodeAllPins(answer.left(100), &untouched));
}

void TestChecksTest::snapshot_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("decoded");
    QTest::addColumn<QVector<double>>("analog");
    QTest::addColumn<QVector<bool>>("digital");

    // A three-byte header (letter and entry count), then four bytes per entry, the
    // value first: entry k's value at 4k + 3.
    const auto snapshot = [](const QVector<quint8>& values, int entries = 18) {
        // The explicit length is needed for the embedded zero byte; the header stays the same even
        // when fewer entries follow it.
        QByteArray bytes("m\x12\x00", 3);
        for (int k = 0; k < entries; ++k)
            bytes += char(values.value(k)) + QByteArray(3, '\x01');
        return bytes;
    };
    QVector<quint8> values(18, 0);
    values[0] = 255;
    values[1] = 51;
    values[8] = 255;
    values[9] = 255;
    values[10] = 1; // digital input 0, at byte 43
    values[17] = 0x80;
    // Entries 0 to 7 map 255 to 5 V, so 51 gives 51 * 5 / 255 = 1.0 V, while entries 8 and 9 use
    // other scales and turn the same 255 into 1.1 * 23 and 1.1 * 570 / 100.
    const QVector<double> analog = { 5.0, 1.0, 0, 0, 0, 0, 0, 0, 1.1 * 23, 1.1 * 570 / 100 };
    // Digital states come from entries 10 to 17: the 1 of entry 10 and the 80h of entry 17 both
    // read as set, and every zero reads as clear.
    const QVector<bool> digital = { true, false, false, false, false, false, false, true };
    QTest::newRow("full") << snapshot(values) << true << analog << digital;
    QTest::newRow("one byte extra") << snapshot(values) + 'x' << true << analog << digital;
    // A failed decode must leave both outputs as they were, so the expected values are the initial
    // -1 and true.
    const QVector<double> untouchedAnalog(10, -1.0);
    const QVector<bool> untouchedDigital(8, true);
    // 4 * 17 + 3 = 71 bytes end exactly where entry 17's value would sit.
    QTest::newRow("last entry cut")
        << snapshot(values).left(4 * 17 + 3) << false << untouchedAnalog << untouchedDigital;
    QTest::newRow("only 17 entries")
        << snapshot(values, 17) << false << untouchedAnalog << untouchedDigital;
    QTest::newRow("header only") << snapshot(values, 0) << false << untouchedAnalog
                                 << untouchedDigital;
}

void TestChecksTest::snapshot()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, decoded);
    QFETCH(QVector<double>, analog);
    QFETCH(QVector<bool>, digital);

    QVector<double> analogVolts(10, -1.0);
    QVector<bool> states(8, true);
    QCOMPARE(decodeSnapshot(answer, 10, 10, 8, &analogVolts, &states), decoded);
    // Adding 1 to both sides keeps qFuzzyCompare usable for expected zeros, which it cannot
    // compare directly.
    for (int i = 0; i < analog.size(); ++i)
        QVERIFY2(qFuzzyCompare(1.0 + analogVolts.at(i), 1.0 + analog.at(i)),
            qPrintable(QString::number(i)));
    QCOMPARE(states, digital);

    // Product 33 reads 8 analog inputs of the 10 entries: entries 8 and 9 stay unread.
    if (decoded) {
        QVector<double> eight(8, -1.0);
        QVERIFY(decodeSnapshot(answer, 8, 10, 8, &eight, &states));
        QCOMPARE(eight.at(0), 5.0);
    }
}

void TestChecksTest::unitOutputData()
{
    // Each value becomes two upper-case hex digits, the first argument first: 255 and 192 give FF
    // and C0.
    QCOMPARE(analogOutputData(255, 0), QByteArray("FF00"));
    QCOMPARE(analogOutputData(255, 192), QByteArray("FFC0"));
    QCOMPARE(analogOutputData(3, 10), QByteArray("030A"));
    // The digital word becomes four hex digits, high byte first, so 256 gives 0100 and 0xABCD
    // gives ABCD.
    QCOMPARE(digitalOutputData(0), QByteArray("0000"));
    QCOMPARE(digitalOutputData(256), QByteArray("0100"));
    QCOMPARE(digitalOutputData(768), QByteArray("0300"));
    QCOMPARE(digitalOutputData(2048), QByteArray("0800"));
    QCOMPARE(digitalOutputData(0xABCD), QByteArray("ABCD"));
}

void TestChecksTest::configuration()
{
    // Published check value of the checksum, and the images' values from an independent
    // CRC implementation (polynomial 0x18005, initial 0, not reflected).
    QCOMPARE(crc16("123456789"), quint16(0xFEE8));
    QCOMPARE(configurationChecksum(TestUnit::configurationImages.at(0)), quint16(0x7D98));
    QCOMPARE(configurationChecksum(TestUnit::configurationImages.at(1)), quint16(0x6294));
    QCOMPARE(configurationChecksum(QString()), quint16(0));

    // The first image splits into 44 entries of five hex characters each, in image order.
    const QStringList entries = configurationEntries(TestUnit::configurationImages.at(0));
    QCOMPARE(entries.size(), 44);
    QCOMPARE(entries.first(), QStringLiteral("00010"));
    QCOMPARE(entries.at(1), QStringLiteral("00100"));
    QCOMPARE(entries.at(16), QStringLiteral("01085"));
    QCOMPARE(entries.last(), QStringLiteral("02BFF"));
    const QStringList second = configurationEntries(TestUnit::configurationImages.at(1));
    QCOMPARE(second.size(), 44);
    QCOMPARE(second.at(16), QStringLiteral("01047"));

    // wordEntries splits a value into two entries, low byte at the given address and high byte at
    // the next: 44 is 2Ch, giving FEA2C and FEB00.
    QCOMPARE(wordEntries(0xFEA, 44), (QStringList { "FEA2C", "FEB00" }));
    QCOMPARE(wordEntries(0xFE8, 0x7D98), (QStringList { "FE898", "FE97D" }));
    // Bits above sixteen are dropped, so 1FFFFh yields FF for both bytes.
    QCOMPARE(wordEntries(0xFE8, 0x1FFFF), (QStringList { "FE8FF", "FE9FF" }));
}

// Only the exact upper-case texts B398 and FFFF classify; a lower-case letter, a missing digit, a
// non-hex character or an empty text all give Invalid.
void TestChecksTest::marker_data()
{
    QTest::addColumn<QString>("bytes");
    QTest::addColumn<int>("marker");
    QTest::newRow("set") << "B398" << int(Marker::Set);
    QTest::newRow("clear") << "FFFF" << int(Marker::Clear);
    QTest::newRow("other value") << "12AB" << int(Marker::Invalid);
    QTest::newRow("lower case") << "b398" << int(Marker::Invalid);
    QTest::newRow("short") << "B39" << int(Marker::Invalid);
    QTest::newRow("not hex") << "B3?8" << int(Marker::Invalid);
    QTest::newRow("empty") << "" << int(Marker::Invalid);
}

void TestChecksTest::marker()
{
    QFETCH(QString, bytes);
    QFETCH(int, marker);
    QCOMPARE(int(classifyMarker(bytes)), marker);
}

// The two hex digits become a decimal string without leading zero: 0C is 12, 21 is 33 and 09 is 9,
// while text that is not hex gives an empty string.
void TestChecksTest::productCode_data()
{
    QTest::addColumn<QString>("byte");
    QTest::addColumn<QString>("code");
    QTest::newRow("0C") << "0C"
                        << "12";
    QTest::newRow("21") << "21"
                        << "33";
    QTest::newRow("09") << "09"
                        << "9";
    QTest::newRow("FF") << "FF"
                        << "255";
    QTest::newRow("not hex") << "?!"
                             << "";
}

void TestChecksTest::productCode()
{
    QFETCH(QString, byte);
    QFETCH(QString, code);
    QCOMPARE(productCodeFromByte(byte), code);
}

// Page versions have four digits and the unit reports each as eight; a unit value repeating the
// page's four digits twice counts as equal. An empty coprocessor value on either side skips that
// comparison, but an empty application or EEPROM image on the page counts as a difference.
void TestChecksTest::softwareVersions_data()
{
    QTest::addColumn<QStringList>("page"); // application, coprocessor, EEPROM
    QTest::addColumn<QStringList>("unit");
    QTest::addColumn<bool>("differs");

    QTest::newRow("same") << QStringList { "1A2B", "3C4D", "5E6F" }
                          << QStringList { "1A2B1A2B", "3C4D3C4D", "5E6F5E6F" } << false;
    QTest::newRow("application") << QStringList { "1A2C", "3C4D", "5E6F" }
                                 << QStringList { "1A2B1A2B", "3C4D3C4D", "5E6F5E6F" } << true;
    QTest::newRow("coprocessor") << QStringList { "1A2B", "3C4E", "5E6F" }
                                 << QStringList { "1A2B1A2B", "3C4D3C4D", "5E6F5E6F" } << true;
    QTest::newRow("EEPROM") << QStringList { "1A2B", "3C4D", "5E60" }
                            << QStringList { "1A2B1A2B", "3C4D3C4D", "5E6F5E6F" } << true;
    QTest::newRow("no coprocessor image")
        << QStringList { "1A2B", "", "5E6F" } << QStringList { "1A2B1A2B", "3C4D3C4D", "5E6F5E6F" }
        << false;
    QTest::newRow("unit without coprocessor")
        << QStringList { "1A2B", "3C4D", "5E6F" } << QStringList { "1A2B1A2B", "", "5E6F5E6F" }
        << false;
    QTest::newRow("no EEPROM image")
        << QStringList { "1A2B", "", "" } << QStringList { "1A2B1A2B", "", "5E6F5E6F" } << true;
    QTest::newRow("no application image")
        << QStringList { "", "", "5E6F" } << QStringList { "1A2B1A2B", "", "5E6F5E6F" } << true;
}

void TestChecksTest::softwareVersions()
{
    QFETCH(QStringList, page);
    QFETCH(QStringList, unit);
    QFETCH(bool, differs);
    QCOMPARE(
        softwareDiffers(page.at(0), page.at(1), page.at(2), unit.at(0), unit.at(1), unit.at(2)),
        differs);
}

// The answer is a command letter followed by two four-digit halves, and both halves must equal the
// page's value. A page of R5E6 fails, so the letter is not read as part of the first half; an
// empty page or a short answer never matches.
void TestChecksTest::eepromCheck_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("matches");
    QTest::newRow("both halves as the page") << QByteArray("R5E6F5E6F") << "5E6F" << true;
    QTest::newRow("halves differ") << QByteArray("R5E6F5E60") << "5E6F" << false;
    QTest::newRow("page differs") << QByteArray("R5E6F5E6F") << "5E60" << false;
    QTest::newRow("command letter is no digit") << QByteArray("R5E6F5E6F") << "R5E6" << false;
    QTest::newRow("no page image") << QByteArray("R5E6F5E6F") << "" << false;
    QTest::newRow("short answer") << QByteArray("R5E6F") << "5E6F" << false;
}

void TestChecksTest::eepromCheck()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, page);
    QFETCH(bool, matches);
    QCOMPARE(eepromChecksumsMatch(answer, page), matches);
}

// Each row sits just inside or just outside a window edge. A low input needs state 0 and at most
// 0.25 V, the inverted one passes on state 1 at any voltage, a driven one needs state 1 and at
// least 4.75 V, and a loaded one needs state 0 within 0.2 V of the expected 3.39 V.
void TestChecksTest::digitalWindows_data()
{
    QTest::addColumn<QString>("check");
    QTest::addColumn<bool>("state");
    QTest::addColumn<double>("volts");
    QTest::addColumn<bool>("passes");

    QTest::newRow("low: 0 at 0.25 V") << "low" << false << 0.25 << true;
    QTest::newRow("low: 0 at 0.26 V") << "low" << false << 0.26 << false;
    QTest::newRow("low: reads 1") << "low" << true << 0.0 << false;
    QTest::newRow("inverted low: reads 1 at any voltage") << "inverted" << true << 4.9 << true;
    QTest::newRow("inverted low: reads 0 at 0 V") << "inverted" << false << 0.0 << false;
    QTest::newRow("driven: 4.75 V") << "driven" << true << 4.75 << true;
    QTest::newRow("driven: 4.74 V") << "driven" << true << 4.74 << false;
    QTest::newRow("driven: reads 0") << "driven" << false << 5.0 << false;
    QTest::newRow("loaded: 0.2 V off") << "loaded" << false << 3.19 << true;
    QTest::newRow("loaded: 0.2 V above") << "loaded" << false << 3.59 << true;
    QTest::newRow("loaded: 0.3 V off") << "loaded" << false << 3.09 << false;
    QTest::newRow("loaded: 0.3 V above") << "loaded" << false << 3.69 << false;
    QTest::newRow("loaded: reads 1") << "loaded" << true << 3.39 << false;
    // Output windows have open edges: pulled high needs more than 4.75 V, on lies strictly between
    // 2.25 and 2.75 V, and released needs less than 0.25 V; near 2.5 V accepts 0.24 V off but not
    // 0.25 or 0.26 V.
    QTest::newRow("pulled high: 4.75 V") << "high" << false << 4.75 << false;
    QTest::newRow("pulled high: 4.76 V") << "high" << false << 4.76 << true;
    QTest::newRow("on: 2.25 V") << "on" << false << 2.25 << false;
    QTest::newRow("on: 2.26 V") << "on" << false << 2.26 << true;
    QTest::newRow("on: 2.74 V") << "on" << false << 2.74 << true;
    QTest::newRow("on: 2.75 V") << "on" << false << 2.75 << false;
    QTest::newRow("released: 0.25 V") << "released" << false << 0.25 << false;
    QTest::newRow("released: 0.24 V") << "released" << false << 0.24 << true;
    QTest::newRow("analog output: 2.74 V for 2.5") << "output" << false << 2.74 << true;
    QTest::newRow("analog output: 2.76 V for 2.5") << "output" << false << 2.76 << false;
    QTest::newRow("analog output: 2.25 V for 2.5") << "output" << false << 2.25 << false;
}

void TestChecksTest::digitalWindows()
{
    QFETCH(QString, check);
    QFETCH(bool, state);
    QFETCH(double, volts);
    QFETCH(bool, passes);
    bool result = false;
    // Rows are dispatched by check name; output is the one name of the rows that falls to the
    // final else, which compares against 2.5 V.
    if (check == QLatin1String("low"))
        result = lowInputPasses(false, state, volts);
    else if (check == QLatin1String("inverted"))
        result = lowInputPasses(true, state, volts);
    else if (check == QLatin1String("driven"))
        result = drivenInputPasses(state, volts);
    else if (check == QLatin1String("loaded"))
        result = loadedInputPasses(state, volts, 3.39);
    else if (check == QLatin1String("high"))
        result = outputPulledHighPasses(volts);
    else if (check == QLatin1String("on"))
        result = outputOnPasses(volts);
    else if (check == QLatin1String("released"))
        result = outputReleasedPasses(volts);
    else
        result = near(volts, 2.5);
    QCOMPARE(result, passes);
}

void TestChecksTest::analogInputChecks_data()
{
    QTest::addColumn<bool>("second");
    QTest::addColumn<bool>("lastChannel");
    QTest::addColumn<double>("unitVolts");
    QTest::addColumn<double>("pinVolts");
    QTest::addColumn<QString>("code");

    // An empty code means the check passed. In the first check a pin far from half the reading
    // gives 4AI11, and a 2.0 V reading with its half on the pin still fails with 4AI21; on the
    // last channel the reading must stay under 0.4 V, so even the nominal 25/22 V fails there.
    const double nominal = 25.0 / 22.0;
    QTest::newRow("first: nominal") << false << false << nominal << nominal / 2 << "";
    QTest::newRow("first: pin not half")
        << false << false << nominal << nominal / 2 + 0.25 << "4AI11";
    QTest::newRow("first: 2.0 V with pin at 1.0 V") << false << false << 2.0 << 1.0 << "4AI21";
    QTest::newRow("first: last channel 0.39 V") << false << true << 0.39 << 0.195 << "";
    QTest::newRow("first: last channel 0.4 V") << false << true << 0.4 << 0.2 << "4AI21";
    QTest::newRow("first: last channel at 25/22")
        << false << true << nominal << nominal / 2 << "4AI21";
    // The second check needs both pin and reading above 4.75 V; with both at zero the pin's code
    // 4AI81 is reported, so the pin is judged first. On the last channel a 0.62 V reading and 2.81
    // V pin pass, 3.06 V on the pin gives 4AI151, a 0.87 V reading 4AI161, and 5 V on both fails
    // on the pin.
    QTest::newRow("second: both high") << true << false << 4.9 << 4.9 << "";
    QTest::newRow("second: pin at 4.75 V") << true << false << 4.9 << 4.75 << "4AI81";
    QTest::newRow("second: reading at 4.75 V") << true << false << 4.75 << 4.9 << "4AI91";
    QTest::newRow("second: pin first") << true << false << 0.0 << 0.0 << "4AI81";
    QTest::newRow("second: last channel nominal") << true << true << 0.62 << 2.81 << "";
    QTest::newRow("second: last channel pin") << true << true << 0.62 << 3.06 << "4AI151";
    QTest::newRow("second: last channel reading") << true << true << 0.87 << 2.81 << "4AI161";
    QTest::newRow("second: last channel high is wrong") << true << true << 5.0 << 5.0 << "4AI151";
}

void TestChecksTest::analogInputChecks()
{
    QFETCH(bool, second);
    QFETCH(bool, lastChannel);
    QFETCH(double, unitVolts);
    QFETCH(double, pinVolts);
    QFETCH(QString, code);
    const QString result = second ? secondAnalogInputCheck(unitVolts, pinVolts, lastChannel)
                                  : firstAnalogInputCheck(unitVolts, pinVolts, lastChannel);
    QCOMPARE(result, code);
}

void TestChecksTest::algorithm()
{
    TestAlgorithm tables;
    QVERIFY(tables.loadAlgorithm(33));
    // The copy keeps the first load's tables so the second load can be compared against them.
    const TestAlgorithm first = tables;
    // A repeated attempt loads the same tables, nothing twice.
    QVERIFY(tables.loadAlgorithm(33));
    QCOMPARE(tables.digitalInputPins, first.digitalInputPins);
    QCOMPARE(tables.analogOutputExpected, first.analogOutputExpected);
    QCOMPARE(tables.analogInputPins.size(), 8);
    QCOMPARE(tables.digitalInputStates.size(), 8);
    QCOMPARE(tables.digitalInputCount, 4);
    QCOMPARE(tables.connectorPinVoltages.size(), 48);
    // The expected analog output table has a row per step and a column per output pin; step 2
    // expects 2.5 V at output pin 5.
    QCOMPARE(tables.analogOutputExpected.size(), tables.analogOutputSteps.size());
    for (const QVector<double>& row : qAsConst(tables.analogOutputExpected))
        QCOMPARE(row.size(), tables.analogOutputPins.size());
    QCOMPARE(tables.analogOutputExpected.at(2).at(5), 2.5);
    // Every pin of the tables is a pin of the board.
    const QStringList pins = tables.digitalInputPins + tables.digitalOutputPins
        + tables.analogInputPins + tables.analogOutputPins + tables.analogOutputPins2;
    for (const QString& pin : pins)
        QVERIFY2(pinIndex(pin) >= 0 && pinIndex(pin) < 48, qPrintable(pin));

    // Another product: the tables are emptied, the counts stay.
    tables.connectorPinVoltages[0] = 1.0;
    // Product 9 has no tables: the load fails, the lists and the digital input count are cleared,
    // while the connector pin count and snapshot digital count keep their values.
    QVERIFY(!tables.loadAlgorithm(9));
    QVERIFY(tables.digitalInputPins.isEmpty());
    QVERIFY(tables.connectorPinVoltages.isEmpty());
    QCOMPARE(tables.digitalInputCount, 0);
    QCOMPARE(tables.connectorPinCount, 48);
    QCOMPARE(tables.snapshotDigitalCount, 8);
}

void TestChecksTest::reportTexts()
{
    // The bar is two pixels wide per percent, so 12 % gives 24 and 100 % gives 200.
    QCOMPARE(progressScript(12),
        QStringLiteral("document.getElementById('progbarImg').width = 24;"
                       "document.getElementById('percDoneSpan').innerText = \" 12% \";"));
    QCOMPARE(progressScript(100),
        QStringLiteral("document.getElementById('progbarImg').width = 200;"
                       "document.getElementById('percDoneSpan').innerText = \" 100% \";"));
    // The page's own text goes into a JavaScript string: a quote in it cannot end it.
    QCOMPARE(failedProgressScript(QStringLiteral("Test \"failed\" </script>")),
        QStringLiteral("document.getElementById('progbarImg').width = 2;"
                       "document.getElementById('percDoneSpan').innerText = \" Test \\\"failed\\\" "
                       "<\\/script>! \";"));
    // The result codes go into a field's value; a quote gains one backslash and a backslash
    // becomes two.
    QCOMPARE(resultCodesScript(QStringLiteral("4N21/4R1")),
        QStringLiteral("document.getElementById('hiFlash2Version').value = \"4N21/4R1\";"));
    QCOMPARE(resultCodesScript(QStringLiteral("a\"b\\")),
        QStringLiteral("document.getElementById('hiFlash2Version').value = \"a\\\"b\\\\\";"));

    // A failure line is the message with its code in parentheses; withoutDuplicates keeps first
    // occurrences in their order, and finalReport joins the lines with <br> and adds the hint
    // after an empty line.
    QCOMPARE(failureLine(QStringLiteral("Digital I/O defect"), QStringLiteral("4DI11")),
        QStringLiteral("Digital I/O defect (4DI11)"));
    const QStringList lines = { "A (4DI11)", "B (4m1)", "A (4DI11)" };
    QCOMPARE(withoutDuplicates(lines), (QStringList { "A (4DI11)", "B (4m1)" }));
    QCOMPARE(finalReport(withoutDuplicates(lines), QStringLiteral("Ask your dealer.")),
        QStringLiteral("A (4DI11)<br>B (4m1)<br><br>Ask your dealer."));

    // With the last flag true, only the question and the code appear; with false, the message
    // comes first on its own line, separated by CR LF.
    QCOMPARE(retryQuestion(QStringLiteral("Check the setup."), QStringLiteral("4DI11"),
                 QStringLiteral("Digital I/O defect"), true),
        QStringLiteral("Check the setup. (4DI11)"));
    QCOMPARE(retryQuestion(QStringLiteral("Check the setup."), QStringLiteral("4211"),
                 QStringLiteral("No board"), false),
        QStringLiteral("No board\r\nCheck the setup. (4211)"));
}

// Codes are read from the last parenthesis of each line, trimmed and joined by slashes; a line
// without one adds nothing, and a missing closing parenthesis takes the rest of the line.
void TestChecksTest::resultCodes_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("codes");
    QTest::newRow("two codes in order") << QStringList { "x (4N21)", "y (4R1)" } << "4N21/4R1";
    QTest::newRow("one") << QStringList { "x (4DI11)" } << "4DI11";
    QTest::newRow("line without parenthesis")
        << QStringList { "x (4d1)", "no code", "z (4m1)" } << "4d1/4m1";
    QTest::newRow("none") << QStringList { "no code" } << "";
    QTest::newRow("no lines") << QStringList {} << "";
    QTest::newRow("blanks trimmed") << QStringList { "x ( 4251 )" } << "4251";
    QTest::newRow("message with parentheses")
        << QStringList { "Fehler (E/A) am Gerät (4DO41)" } << "4DO41";
    QTest::newRow("unclosed") << QStringList { "x (4d1" } << "4d1";
}

void TestChecksTest::resultCodes()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, codes);
    QCOMPARE(TestChecks::resultCodes(lines), codes);
}

// Runs the slots with a core application only; none of the checks needs a GUI.
QTEST_GUILESS_MAIN(TestChecksTest)
#include "tst_testchecks.moc"
