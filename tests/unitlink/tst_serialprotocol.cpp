/*
 * Tests SerialProtocol's functions on their own, with no port or peer. exchange() turns a command
 * with its data and count into a frame, a sending mode, an optional receive mode and a pause flag.
 * completion() rules on whether a collected answer is complete, given the receive mode, the bytes
 * received before it and an expected count, and names the quiet time after which silence ends the
 * answer. check() judges a finished answer against its exchange, cutting it to length and setting
 * timedOut and echoMismatch; the checks rows feed it the Exchange that exchange() builds. All
 * three are driven by QTest data tables.
 */
#include "serialprotocol.h"

#include <QtTest>

using SerialProtocol::Completion;
using SerialProtocol::Sending;
using C = SerialPortSync;

// Lets both enums be stored in and fetched from QTest data columns.
Q_DECLARE_METATYPE(SerialProtocol::Sending)
Q_DECLARE_METATYPE(SerialProtocol::Completion)

// Frames, completion rules and answer checks of the command protocol, without a port.
class TestSerialProtocol : public QObject {
    Q_OBJECT

private slots:
    void frames_data();
    void frames();
    void completion_data();
    void completion();
    void checks_data();
    void checks();
};

namespace {
// Goes in the receiveMode column for exchanges whose receives flag is false; frames() maps such
// exchanges to -1, so no command used as a mode may have that value.
constexpr int noReceive = -1;
}

void TestSerialProtocol::frames_data()
{
    QTest::addColumn<C::Commands>("command");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<Sending>("sending");
    QTest::addColumn<int>("receiveMode");

    // Every row is named after the command's enumerator, looked up through QMetaEnum, which needs
    // Commands registered with Qt's meta-object system.
    const auto row = [](C::Commands command, const QByteArray& data, int count,
                         const QByteArray& frame, Sending sending, int receiveMode) {
        const QByteArray name = QMetaEnum::fromType<C::Commands>().valueToKey(command);
        QTest::newRow(name.constData())
            << command << data << count << frame << sending << receiveMode;
    };
    const Sending whole = Sending::Whole;
    const Sending echoed = Sending::Echoed;
    const Sending nothing = Sending::Nothing;

    // Unit commands.
    row(C::version, "", 0, "v", whole, C::version);
    row(C::whoIsThere, "", 0, "v", whole, C::whoIsThere);
    row(C::startApplication, "", 0, "r", whole, C::startApplication);
    row(C::readEEPROMCRC, "", 0, "R", whole, C::readEEPROMCRC);
    row(C::readCoprocessorCRC, "", 0, "fC", echoed, C::readCoprocessorCRC);
    row(C::startBootloader, "", 0, "b", whole, C::startBootloader);
    // writeEEPROM sends its data after "e" and has no receive mode; its echo is still expected, as
    // the sending column shows.
    row(C::writeEEPROM, "FF2B3", 0, "eFF2B3", echoed, noReceive);
    row(C::readBootloaderCRC, "", 0, "B", whole, C::readBootloaderCRC);
    row(C::readApplicationCRC, "", 0, "A", whole, C::readApplicationCRC);
    row(C::readEEPROM, "FF2", 0, "EFF2", echoed, C::readEEPROM);
    row(C::configVX, "1A2", 0, "g1A2", echoed, C::configVX);
    row(C::endConfig, "", 0, "gs", echoed, C::endConfig);
    row(C::readDIn, "", 0, "l", whole, C::readDIn);
    row(C::setDOut, "0300", 0, "L0300", echoed, noReceive);
    // readAIn sends "a" alone: its data is not part of the frame.
    row(C::readAIn, "20", 0, "a", whole, C::readAIn);
    row(C::setAOut, "FF00", 0, "wFF00", echoed, noReceive);
    row(C::mCmd, "", 0, "m", whole, C::mCmd);
    // The frame is "O" and the data, and the count is not in it; the count goes into the Exchange
    // alongside it.
    row(C::OCmd, "00002C", 44, "O00002C", echoed, C::OCmd);
    row(C::testAutostart, "", 0, "b", whole, C::testAutostart);
    row(C::stopCalcMachine, "", 0, "d", whole, C::stopCalcMachine);
    row(C::startCalcMachine, "", 0, "c", whole, C::startCalcMachine);
    // Receive modes without a frame.
    row(C::program, "x", 0, "", nothing, noReceive);
    row(C::receiveOneChar, "x", 0, "", nothing, noReceive);
    row(C::programCo, "x", 0, "", nothing, noReceive);
    // In-system programming of the coprocessor, its lines and coding.
    row(C::pc20, "", 0, "pc20", echoed, noReceive);
    row(C::pc10, "", 0, "pc10", echoed, noReceive);
    row(C::setCoding, "", 0, "N1", echoed, noReceive);
    // ISP steps that end in a one-character reply take receiveOneChar as their mode instead of a
    // mode of their own.
    row(C::enableLines, "", 0, "fo", echoed, C::receiveOneChar);
    row(C::initializeISP, "1", 0, "fi1", echoed, C::receiveOneChar);
    row(C::readSignature, "", 0, "fs", echoed, C::readSignature);
    row(C::setFuses, "", 0, "fu", echoed, C::receiveOneChar);
    row(C::eraseFlash, "", 0, "fe", echoed, C::receiveOneChar);
    row(C::startProg, "", 0, "fh", echoed, noReceive);
    row(C::readCRC, "", 0, "fc", echoed, C::readCRC);
    row(C::setLockbits, "", 0, "fl", echoed, C::receiveOneChar);
    row(C::deactivateISP, "", 0, "fd", echoed, C::receiveOneChar);
    row(C::disableLines, "", 0, "fp", echoed, C::receiveOneChar);
    row(C::disableCoding, "", 0, "N0", echoed, noReceive);
    row(C::disableAllCoding, "", 0, "N2", echoed, noReceive);
    // Connector board: "ds", payload length, payload.
    row(C::powerSwitchOn, "", 0,
        QByteArray("ds\x03"
                   "ds1"),
        whole, C::powerSwitchOn);
    row(C::powerSwitchOff, "", 0,
        QByteArray("ds\x03"
                   "ds0"),
        whole, C::powerSwitchOff);
    // The length byte counts the payload only: "oi" is two bytes, hence 0x02.
    row(C::idleModeLED, "", 0, QByteArray("ds\x02oi"), whole, C::idleModeLED);
    row(C::activeModeLED, "", 0, QByteArray("ds\x02oa"), whole, C::activeModeLED);
    row(C::greenModeLED, "", 0, QByteArray("ds\x02oo"), whole, C::greenModeLED);
    row(C::redModeLED, "", 0, QByteArray("ds\x02of"), whole, C::redModeLED);
    row(C::a0, "", 0,
        QByteArray("ds\x02"
                   "a0"),
        whole, C::a0);
    // QKBa1 completes by a0's rule, just as QKBdv0 and QKBdg0 below use the rules of QKBdv1 and
    // QKBdg1.
    row(C::QKBa1, "", 0,
        QByteArray("ds\x02"
                   "a1"),
        whole, C::a0);
    row(C::QKBsetPin, "B310", 0,
        QByteArray("ds\x04"
                   "B310"),
        whole, C::QKBsetPin);
    // Thirteen payload bytes give the length byte 0x0d.
    row(C::QKBsetAllPin, "0123456789ABC", 0,
        QByteArray("ds\x0d"
                   "0123456789ABC"),
        whole, C::QKBsetAllPin);
    row(C::QKBdv1, "", 0,
        QByteArray("ds\x03"
                   "dv1"),
        whole, C::QKBdv1);
    row(C::QKBdv0, "", 0,
        QByteArray("ds\x03"
                   "dv0"),
        whole, C::QKBdv1);
    row(C::QKBdg1, "", 0,
        QByteArray("ds\x03"
                   "dg1"),
        whole, C::QKBdg1);
    row(C::QKBdg0, "", 0,
        QByteArray("ds\x03"
                   "dg0"),
        whole, C::QKBdg1);
    row(C::QKBaPin, "C2", 0,
        QByteArray("ds\x03"
                   "aC2"),
        whole, C::QKBaPin);
    // Only "a" is sent, with length 1; the data "100" is kept as the expected answer length, as
    // the completion rows with "12" show.
    row(C::QKBa, "100", 0,
        QByteArray("ds\x01"
                   "a"),
        whole, C::QKBa);
    // VX6 units (first frame of the EEPROM block commands).
    row(C::startBootloaderVX6, "", 0, "b", whole, noReceive);
    row(C::startApplicationVX6, "", 0, "r", whole, noReceive);
    // Only the first frame of a block is built: the address, plus the first data byte for a write;
    // count is the byte count for the whole block.
    row(C::VX6ReadEEPROMBlock, "80800000", 512, "E80800000", whole, C::VX6ReadEEPROMBlock);
    row(C::VX6WriteEEPROMBlock, "80800000ABCD", 2, "e80800000AB", whole, C::VX6WriteEEPROMBlock);
    row(C::initializeAWIREVX6, "", 0, "pa", whole, C::initializeAWIREVX6);
    row(C::eraseFlashVX6, "", 0, "pe", whole, C::eraseFlashVX6);
    row(C::setFusesVX6, "", 0, "pu", whole, C::setFusesVX6);
    row(C::setLockBitVX6, "", 0, "pl", whole, C::setLockBitVX6);
    row(C::deactivateAWIREVX6, "", 0, "pA", whole, C::deactivateAWIREVX6);
    row(C::readCoProcCRCVX6, "", 0, "pC", whole, C::readCoProcCRCVX6);
    row(C::writeFlashCoVX6, "", 0, "pf", whole, C::writeFlashCoVX6);
}

void TestSerialProtocol::frames()
{
    QFETCH(C::Commands, command);
    QFETCH(QByteArray, data);
    QFETCH(int, count);
    QFETCH(QByteArray, frame);
    QFETCH(Sending, sending);
    QFETCH(int, receiveMode);

    const SerialProtocol::Exchange x = SerialProtocol::exchange(command, data, count);
    QCOMPARE(x.frame, frame);
    QCOMPARE(x.sending, sending);
    // For a non-receiving exchange only the receives flag is compared, since its receiveMode is
    // mapped to noReceive.
    QCOMPARE(x.receives ? int(x.receiveMode) : noReceive, receiveMode);
    // Only QKBsetPin pauses before sending; every other command in the table must have pauseFirst
    // false.
    QCOMPARE(x.pauseFirst, command == C::QKBsetPin);
}

// already holds what came before the collected bytes, usually the echo, but for some modes a
// length, record or frame index; expected is the expected count and quietMs the silence in ms that
// completes a CompleteIfQuiet answer.
void TestSerialProtocol::completion_data()
{
    QTest::addColumn<C::Commands>("mode");
    QTest::addColumn<QByteArray>("collected");
    QTest::addColumn<QByteArray>("already");
    QTest::addColumn<int>("expected");
    QTest::addColumn<Completion>("verdict");
    QTest::addColumn<int>("quietMs");

    const Completion no = Completion::Incomplete;
    const Completion yes = Completion::Complete;
    const Completion quiet = Completion::CompleteIfQuiet;
    const auto bytes = [](int n, char fill = 'x') { return QByteArray(n, fill); };

    // Line answers complete on CR LF or LF CR; a lone CR or a lone LF is not enough.
    QTest::newRow("version: CR LF")
        << C::version << QByteArray("V1.0\r\n") << QByteArray() << 0 << yes << 0;
    QTest::newRow("version: LF CR")
        << C::version << QByteArray("V1.0\n\r") << QByteArray() << 0 << yes << 0;
    QTest::newRow("version: CR alone")
        << C::version << QByteArray("V1.0\r") << QByteArray() << 0 << no << 0;
    QTest::newRow("startApplication: LF alone")
        << C::startApplication << QByteArray("rA\n") << QByteArray() << 0 << no << 0;
    // With nothing collected yet, whoIsThere completes after 25 ms of quiet; once bytes arrive, it
    // needs a line end.
    QTest::newRow("whoIsThere: nothing yet")
        << C::whoIsThere << QByteArray() << QByteArray() << 0 << quiet << 25;
    QTest::newRow("whoIsThere: no line end")
        << C::whoIsThere << QByteArray("vA12") << QByteArray() << 0 << no << 0;
    QTest::newRow("whoIsThere: line end")
        << C::whoIsThere << QByteArray("vA12\r\n") << QByteArray() << 0 << yes << 0;
    // startBootloader accepts only LF CR: CR LF leaves it incomplete.
    QTest::newRow("startBootloader: CR LF is not enough")
        << C::startBootloader << QByteArray("B\r\n") << QByteArray() << 0 << no << 0;
    QTest::newRow("startBootloader: LF CR")
        << C::startBootloader << QByteArray("B\n\r") << QByteArray() << 0 << yes << 0;
    // A checksum answer needs nine bytes, its letter and eight digits, as the check rows below
    // confirm.
    QTest::newRow("readApplicationCRC: 8")
        << C::readApplicationCRC << bytes(8) << QByteArray() << 0 << no << 0;
    QTest::newRow("readApplicationCRC: 9")
        << C::readApplicationCRC << bytes(9) << QByteArray() << 0 << yes << 0;
    // After the echo "EFF2", two value bytes complete the answer; with no echo received, five
    // bytes are still one short of echo plus value.
    QTest::newRow("readEEPROM: echo came, value half")
        << C::readEEPROM << QByteArray("B") << QByteArray("EFF2") << 0 << no << 0;
    QTest::newRow("readEEPROM: echo came, value")
        << C::readEEPROM << QByteArray("B3") << QByteArray("EFF2") << 0 << yes << 0;
    QTest::newRow("readEEPROM: no echo came, 5")
        << C::readEEPROM << bytes(5) << QByteArray() << 0 << no << 0;
    // configVX and endConfig complete on the byte that finishes their echo.
    QTest::newRow("configVX: last byte")
        << C::configVX << QByteArray("3") << QByteArray("g12") << 0 << yes << 0;
    QTest::newRow("endConfig: last byte")
        << C::endConfig << QByteArray("s") << QByteArray("g") << 0 << yes << 0;
    // After the echo, readSignature needs six bytes and readCRC needs nine.
    QTest::newRow("readSignature: 5 after echo")
        << C::readSignature << bytes(5) << QByteArray("fs") << 0 << no << 0;
    QTest::newRow("readSignature: 6 after echo")
        << C::readSignature << bytes(6) << QByteArray("fs") << 0 << yes << 0;
    QTest::newRow("readCRC: 8 after echo")
        << C::readCRC << bytes(8) << QByteArray("fc") << 0 << no << 0;
    QTest::newRow("readCRC: 9 after echo")
        << C::readCRC << bytes(9) << QByteArray("fc") << 0 << yes << 0;

    // The coprocessor checksum: 8 digits, "Unknown" and a line end, or the echo alone.
    QTest::newRow("readCoprocessorCRC: echo only")
        << C::readCoprocessorCRC << QByteArray() << QByteArray("fC") << 0 << quiet << 250;
    // The echo may turn up in collected rather than already; either way a bare echo completes
    // after 250 ms of quiet.
    QTest::newRow("readCoprocessorCRC: echo came late")
        << C::readCoprocessorCRC << QByteArray("fC") << QByteArray() << 0 << quiet << 250;
    // The digits complete at eight, while "Unknown" also needs its CR LF.
    QTest::newRow("readCoprocessorCRC: 7 digits")
        << C::readCoprocessorCRC << QByteArray("1234ABC") << QByteArray("fC") << 0 << no << 0;
    QTest::newRow("readCoprocessorCRC: 8 digits")
        << C::readCoprocessorCRC << QByteArray("1234ABCD") << QByteArray("fC") << 0 << yes << 0;
    QTest::newRow("readCoprocessorCRC: Unknown without line end")
        << C::readCoprocessorCRC << QByteArray("Unknown\r") << QByteArray("fC") << 0 << no << 0;
    QTest::newRow("readCoprocessorCRC: Unknown and line end")
        << C::readCoprocessorCRC << QByteArray("Unknown\r\n") << QByteArray("fC") << 0 << yes << 0;

    // program and programCo complete once collected holds the whole record given in already; five
    // of six bytes is short.
    QTest::newRow("program: short of the record")
        << C::program << QByteArray(":1000") << QByteArray(":10000") << 0 << no << 0;
    QTest::newRow("programCo: the record")
        << C::programCo << QByteArray(":10000") << QByteArray(":10000") << 0 << yes << 0;
    // receiveOneChar completes on the first byte after the echo.
    QTest::newRow("receiveOneChar: nothing")
        << C::receiveOneChar << QByteArray() << QByteArray("fo") << 0 << no << 0;
    QTest::newRow("receiveOneChar: one")
        << C::receiveOneChar << QByteArray("!") << QByteArray("fo") << 0 << yes << 0;

    // A connector answer is the frame plus '!', so it completes at frame length plus one: 6 + 1
    // for powerSwitchOn, 16 + 1 for QKBsetAllPin.
    QTest::newRow("powerSwitchOn: 6")
        << C::powerSwitchOn << bytes(6) << QByteArray() << 0 << no << 0;
    QTest::newRow("powerSwitchOn: 7")
        << C::powerSwitchOn << bytes(7) << QByteArray() << 0 << yes << 0;
    QTest::newRow("QKBdg1: 7") << C::QKBdg1 << bytes(7) << QByteArray() << 0 << yes << 0;
    QTest::newRow("idleModeLED: 5") << C::idleModeLED << bytes(5) << QByteArray() << 0 << no << 0;
    QTest::newRow("a0: 6") << C::a0 << bytes(6) << QByteArray() << 0 << yes << 0;
    QTest::newRow("QKBsetPin: 7") << C::QKBsetPin << bytes(7) << QByteArray() << 0 << no << 0;
    QTest::newRow("QKBaPin: 8") << C::QKBaPin << bytes(8) << QByteArray() << 0 << yes << 0;
    QTest::newRow("QKBsetAllPin: 16")
        << C::QKBsetAllPin << bytes(16) << QByteArray() << 0 << no << 0;
    QTest::newRow("QKBsetAllPin: 17")
        << C::QKBsetAllPin << bytes(17) << QByteArray() << 0 << yes << 0;
    // QKBa and readAIn take their answer length from already: "12" needs 12 bytes and "4" needs 4.
    QTest::newRow("QKBa: 11 of 12") << C::QKBa << bytes(11) << QByteArray("12") << 0 << no << 0;
    QTest::newRow("QKBa: 12 of 12") << C::QKBa << bytes(12) << QByteArray("12") << 0 << yes << 0;
    QTest::newRow("readAIn: 4 of 4") << C::readAIn << bytes(4) << QByteArray("4") << 0 << yes << 0;
    // readDIn has a fixed length of five bytes.
    QTest::newRow("readDIn: 4") << C::readDIn << bytes(4) << QByteArray() << 0 << no << 0;
    QTest::newRow("readDIn: 5") << C::readDIn << bytes(5) << QByteArray() << 0 << yes << 0;

    // The input snapshot: "m", entry count low byte first, 4 bytes per entry.
    QTest::newRow("mCmd: count not there")
        << C::mCmd << QByteArray("m\x01") << QByteArray() << 0 << no << 0;
    // The header is three bytes, so zero entries complete right after it.
    QTest::newRow("mCmd: no entries")
        << C::mCmd << QByteArray("m\x00\x00", 3) << QByteArray() << 0 << yes << 0;
    QTest::newRow("mCmd: 1 entry short") << C::mCmd
                                         << QByteArray("m\x01\x00"
                                                       "abc",
                                                6)
                                         << QByteArray() << 0 << no << 0;
    QTest::newRow("mCmd: 1 entry") << C::mCmd
                                   << QByteArray("m\x01\x00"
                                                 "abcd",
                                          7)
                                   << QByteArray() << 0 << yes << 0;
    // 0x80, 0x00 is 128 entries: 512 bytes after the header, and 511 is short.
    QTest::newRow("mCmd: 128 entries short")
        << C::mCmd << QByteArray("m\x80\x00", 3) + bytes(511) << QByteArray() << 0 << no << 0;
    QTest::newRow("mCmd: 128 entries")
        << C::mCmd << QByteArray("m\x80\x00", 3) + bytes(512) << QByteArray() << 0 << yes << 0;
    // 0x80, 0x01 is 128 + 256 = 384 entries, needing 1536 bytes after the header.
    QTest::newRow("mCmd: 384 entries short")
        << C::mCmd << QByteArray("m\x80\x01", 3) + bytes(1535) << QByteArray() << 0 << no << 0;
    QTest::newRow("mCmd: 384 entries")
        << C::mCmd << QByteArray("m\x80\x01", 3) + bytes(1536) << QByteArray() << 0 << yes << 0;

    // expected 95, less the 7-byte echo already received, leaves 88 bytes to collect.
    QTest::newRow("OCmd: 87 after echo of 7")
        << C::OCmd << bytes(87) << QByteArray("O00002C") << 95 << no << 0;
    QTest::newRow("OCmd: 88 after echo of 7")
        << C::OCmd << bytes(88) << QByteArray("O00002C") << 95 << yes << 0;

    // Autostart: the second byte names what runs; a bootloader must be followed by "A".
    QTest::newRow("testAutostart: A, 14")
        << C::testAutostart << "xA" + bytes(12) << QByteArray() << 0 << no << 0;
    // With 'A', 15 bytes complete the answer. With 'B' it takes 30, and it completes cleanly only
    // when byte 30 is 'A'; otherwise it is CompleteTimedOut.
    QTest::newRow("testAutostart: A, 15")
        << C::testAutostart << "xA" + bytes(13) << QByteArray() << 0 << yes << 0;
    QTest::newRow("testAutostart: B, 29")
        << C::testAutostart << "xB" + bytes(27) << QByteArray() << 0 << no << 0;
    QTest::newRow("testAutostart: B, 30 without A")
        << C::testAutostart << "xB" + bytes(28) << QByteArray() << 0 << Completion::CompleteTimedOut
        << 0;
    QTest::newRow("testAutostart: B, 30 with A")
        << C::testAutostart << "xB" + bytes(27) + "A" << QByteArray() << 0 << yes << 0;
    // Any other second byte never completes, however many bytes arrive.
    QTest::newRow("testAutostart: other")
        << C::testAutostart << "xC" + bytes(40, 'A') << QByteArray() << 0 << no << 0;

    // For the VX6 block modes already gives the frame index: "0", the first reply, needs 11 bytes,
    // and "1", a later one, needs 4.
    QTest::newRow("VX6 block, first: 10")
        << C::VX6ReadEEPROMBlock << bytes(10) << QByteArray("0") << 0 << no << 0;
    QTest::newRow("VX6 block, first: 11")
        << C::VX6ReadEEPROMBlock << bytes(11) << QByteArray("0") << 0 << yes << 0;
    QTest::newRow("VX6 block, next: 3")
        << C::VX6WriteEEPROMBlock << bytes(3) << QByteArray("1") << 0 << no << 0;
    QTest::newRow("VX6 block, next: 4")
        << C::VX6WriteEEPROMBlock << bytes(4) << QByteArray("1") << 0 << yes << 0;
    // Other VX6 answers have fixed lengths: 2 bytes are short for the erase but complete
    // writeFlashCoVX6, and 11 complete the coprocessor checksum.
    QTest::newRow("eraseFlashVX6: 2")
        << C::eraseFlashVX6 << bytes(2) << QByteArray() << 0 << no << 0;
    QTest::newRow("deactivateAWIREVX6: 3")
        << C::deactivateAWIREVX6 << bytes(3) << QByteArray() << 0 << yes << 0;
    QTest::newRow("readCoProcCRCVX6: 10")
        << C::readCoProcCRCVX6 << bytes(10) << QByteArray() << 0 << no << 0;
    QTest::newRow("readCoProcCRCVX6: 11")
        << C::readCoProcCRCVX6 << bytes(11) << QByteArray() << 0 << yes << 0;
    QTest::newRow("writeFlashCoVX6: 2")
        << C::writeFlashCoVX6 << bytes(2) << QByteArray() << 0 << yes << 0;

    // The stop answer completes only once the full stopped message has come with its final CR LF;
    // the start answer completes on its own message, not on the stop one.
    QTest::newRow("stopCalcMachine: stopped")
        << C::stopCalcMachine << QByteArray("d\r\nRechenmaschine angehalten!\r\n") << QByteArray()
        << 0 << yes << 0;
    QTest::newRow("stopCalcMachine: cut off")
        << C::stopCalcMachine << QByteArray("d\r\nRechenmaschine angehalten") << QByteArray() << 0
        << no << 0;
    QTest::newRow("startCalcMachine: wrong text")
        << C::startCalcMachine << QByteArray("Rechenmaschine angehalten!") << QByteArray() << 0
        << no << 0;
    QTest::newRow("startCalcMachine: started")
        << C::startCalcMachine << QByteArray("Rechenmaschine gestartet!") << QByteArray() << 0
        << yes << 0;

    // A command without a receive mode of its own never completes an answer.
    QTest::newRow("pc20: no rule") << C::pc20 << bytes(100) << QByteArray() << 0 << no << 0;
}

void TestSerialProtocol::completion()
{
    QFETCH(C::Commands, mode);
    QFETCH(QByteArray, collected);
    QFETCH(QByteArray, already);
    QFETCH(int, expected);
    QFETCH(Completion, verdict);
    QFETCH(int, quietMs);

    // quietMs is compared as well, and it is zero in every row whose verdict is not
    // CompleteIfQuiet.
    const SerialProtocol::Verdict v
        = SerialProtocol::completion(mode, collected, already, expected);
    QCOMPARE(v.completion, verdict);
    QCOMPARE(v.quietMs, quietMs);
}

// Each row runs check() on an exchange and a raw answer; result is the answer check() returns,
// possibly cut, and the two flags are what it sets.
void TestSerialProtocol::checks_data()
{
    QTest::addColumn<C::Commands>("command");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<bool>("timedOut");
    QTest::addColumn<bool>("echoMismatch");

    // readEEPROM wants exactly six bytes, four of echo and two of value. Five or seven is a
    // time-out, while the right length with another address is a mismatch.
    QTest::newRow("readEEPROM: echo and value")
        << C::readEEPROM << QByteArray("FF2") << 0 << QByteArray("EFF2B3") << QByteArray("EFF2B3")
        << false << false;
    QTest::newRow("readEEPROM: other address")
        << C::readEEPROM << QByteArray("FF2") << 0 << QByteArray("EFF3B3") << QByteArray("EFF3B3")
        << false << true;
    QTest::newRow("readEEPROM: 5 bytes")
        << C::readEEPROM << QByteArray("FF2") << 0 << QByteArray("EFF2B") << QByteArray("EFF2B")
        << true << false;
    QTest::newRow("readEEPROM: 7 bytes")
        << C::readEEPROM << QByteArray("FF2") << 0 << QByteArray("EFF2B3x") << QByteArray("EFF2B3x")
        << true << false;
    QTest::newRow("configVX: echo") << C::configVX << QByteArray("1A2") << 0 << QByteArray("g1A2")
                                    << QByteArray("g1A2") << false << false;
    QTest::newRow("configVX: wrong echo")
        << C::configVX << QByteArray("1A2") << 0 << QByteArray("g1A3") << QByteArray("g1A3")
        << false << true;
    QTest::newRow("pc20: echo") << C::pc20 << QByteArray() << 0 << QByteArray("pc20")
                                << QByteArray("pc20") << false << false;
    // Missing bytes are a time-out; only a byte that came back wrong is a wrong echo.
    QTest::newRow("pc20: echo cut off")
        << C::pc20 << QByteArray() << 0 << QByteArray("pc2") << QByteArray("pc2") << true << false;
    // Both flags at once: 'x' is a wrong byte and the fourth byte is missing.
    QTest::newRow("pc20: wrong and cut off")
        << C::pc20 << QByteArray() << 0 << QByteArray("px") << QByteArray("px") << true << true;
    // An empty answer is a time-out, not a mismatch.
    QTest::newRow("readEEPROM: nothing")
        << C::readEEPROM << QByteArray("FF2") << 0 << QByteArray() << QByteArray() << true << false;
    // disableAllCoding expects "N2"; "N1" is the frame of setCoding.
    QTest::newRow("disableAllCoding: wrong echo")
        << C::disableAllCoding << QByteArray() << 0 << QByteArray("N1") << QByteArray("N1") << false
        << true;
    // A checksum answer repeats its letter and carries eight hexadecimal digits; a
    // garbled line is no checksum, even when its two halves agree.
    QTest::newRow("readApplicationCRC: checksum")
        << C::readApplicationCRC << QByteArray() << 0 << QByteArray("A5a3C5a3C")
        << QByteArray("A5a3C5a3C") << false << false;
    QTest::newRow("readApplicationCRC: garbled")
        << C::readApplicationCRC << QByteArray() << 0 << QByteArray("?????????")
        << QByteArray("?????????") << false << true;
    // The first byte must be the command's own letter, so a readBootloaderCRC answer starting with
    // 'A' is a mismatch.
    QTest::newRow("readBootloaderCRC: other letter")
        << C::readBootloaderCRC << QByteArray() << 0 << QByteArray("A1F2E1F2E")
        << QByteArray("A1F2E1F2E") << false << true;
    // One character that is not a hexadecimal digit, in either half, is enough for a mismatch.
    QTest::newRow("readEEPROMCRC: digit garbled")
        << C::readEEPROMCRC << QByteArray() << 0 << QByteArray("R7B1?7B10")
        << QByteArray("R7B1?7B10") << false << true;
    // Only the length counts here: the third byte is the unit's answer.
    QTest::newRow("enableLines: 3 bytes, any")
        << C::enableLines << QByteArray() << 0 << QByteArray("xy!") << QByteArray("xy!") << false
        << false;
    // Two bytes fall short of the three needed, so the answer is a time-out.
    QTest::newRow("enableLines: 2 bytes") << C::enableLines << QByteArray() << 0 << QByteArray("fo")
                                          << QByteArray("fo") << true << false;
    // initializeISP wants four bytes, the three-byte echo "fi0" and one reply byte of any value.
    QTest::newRow("initializeISP: 4 bytes")
        << C::initializeISP << QByteArray("0") << 0 << QByteArray("fi00") << QByteArray("fi00")
        << false << false;
    // readCRC wants eleven bytes, the two-byte echo plus nine; ten is short.
    QTest::newRow("readCRC: 10 bytes")
        << C::readCRC << QByteArray() << 0 << QByteArray("fc12341234") << QByteArray("fc12341234")
        << true << false;
    // setDOut's answer is its echo alone, so one byte short is a time-out.
    QTest::newRow("setDOut: echo") << C::setDOut << QByteArray("0300") << 0 << QByteArray("L0300")
                                   << QByteArray("L0300") << false << false;
    QTest::newRow("setDOut: short") << C::setDOut << QByteArray("0300") << 0 << QByteArray("L030")
                                    << QByteArray("L030") << true << false;
    // OCmd: 7 echo bytes and two digits per byte; longer answers are cut, short ones not compared.
    QTest::newRow("OCmd: whole") << C::OCmd << QByteArray("000002") << 2
                                 << QByteArray("O000002ABCD") << QByteArray("O000002ABCD") << false
                                 << false;
    // Longer answers are cut to 7 + 2 × count = 11 bytes, and the flags stay clear.
    QTest::newRow("OCmd: longer") << C::OCmd << QByteArray("000002") << 2
                                  << QByteArray("O000002ABCDEF") << QByteArray("O000002ABCD")
                                  << false << false;
    // A short answer is only a time-out; its wrong address digit is not compared.
    QTest::newRow("OCmd: short") << C::OCmd << QByteArray("000002") << 2 << QByteArray("O000003ABC")
                                 << QByteArray("O000003ABC") << true << false;
    // At full length, the wrong address digit is a mismatch.
    QTest::newRow("OCmd: wrong echo")
        << C::OCmd << QByteArray("000002") << 2 << QByteArray("O000003ABCD")
        << QByteArray("O000003ABCD") << false << true;
    // version has no check: any answer passes unchanged with both flags clear.
    QTest::newRow("version: anything")
        << C::version << QByteArray() << 0 << QByteArray("?") << QByteArray("?") << false << false;
}

void TestSerialProtocol::checks()
{
    QFETCH(C::Commands, command);
    QFETCH(QByteArray, data);
    QFETCH(int, count);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, result);
    QFETCH(bool, timedOut);
    QFETCH(bool, echoMismatch);

    // check() is given the Exchange built by exchange(), so the echo it compares against is the
    // frame that frames() tests.
    const SerialProtocol::Checked checked
        = SerialProtocol::check(SerialProtocol::exchange(command, data, count), answer);
    QCOMPARE(checked.answer, result);
    QCOMPARE(checked.timedOut, timedOut);
    QCOMPARE(checked.echoMismatch, echoMismatch);
}

// Runs the tests without a GUI application object; the included moc file supplies the meta-object
// code for the Q_OBJECT class defined in this .cpp.
QTEST_GUILESS_MAIN(TestSerialProtocol)
#include "tst_serialprotocol.moc"
