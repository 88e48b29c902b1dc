/*
 * Drives SerialPortSync against a PtyPeer on a pseudo-terminal and checks the result of each
 * command: the bytes the device received, the returned answer, the timedOut and echoMismatch
 * flags, the wall time, and the CPU time of the thread that sendCommand blocks. init() gives every
 * test function a fresh peer and a link already open on it. In each data row a Script arms the
 * peer's replies before the command is sent. exchange covers single commands, and eepromPipeline
 * covers runs of writeEEPROM frames whose echoes may trail by a byte. betweenExchanges covers
 * where the betweenExchanges hook fires, and the last two tests cover a port that was closed or
 * vanished under the link.
 */
#include "ptypeer.h"
#include "serialportsync.h"
#include "serialprotocol.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include <ctime>
#include <functional>
#include <memory>

using C = SerialPortSync;
using Script = std::function<void(PtyPeer&)>;
// Lets a std::function be stored in a QTest data column, so each row can carry its own way of
// arming the peer.
Q_DECLARE_METATYPE(Script)

namespace {

// CPU time of the calling thread, the one the link blocks.
qint64 threadCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // Whole milliseconds: the nanosecond part is truncated, so a reading can lag the true value by
    // up to 1 ms.
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Stand-in for "any answer" where only the flags and the time matter.
const QByteArray anyAnswer = "<any>";

// Timing bounds below are taken from SerialProtocol itself, so they move with the protocol's
// values instead of being repeated here.
constexpr int deadline = SerialProtocol::answerDeadlineMs;
constexpr int crcDeadline = SerialProtocol::readCrcDeadlineMs;
// Slack for scheduling on a busy machine.
constexpr int slackMs = 400;

} // namespace

// The link against a device on a pseudo-terminal: the bytes it writes, the answers it
// collects, its flags and how long it waits.
class TestSerialPortSync : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void exchange_data();
    void exchange();
    void eepromPipeline_data();
    void eepromPipeline();
    void betweenExchanges_data();
    void betweenExchanges();
    void reopenedPortWorksAfterShortWrite();
    void deviceGoneMidSession();

private:
    // Owned by the fixture and recreated for every test function by init(); cleanup() releases
    // both.
    std::unique_ptr<PtyPeer> peer;
    std::unique_ptr<SerialPortSync> link;
};

// A failed QVERIFY here fails the test function before any row runs against a port that never
// opened.
void TestSerialPortSync::init()
{
    peer = std::make_unique<PtyPeer>();
    QVERIFY(peer->isValid());
    link = std::make_unique<SerialPortSync>();
    QVERIFY(link->openPort(peer->portName()));
}

// The link is released before the peer, the reverse of the order init() created them in.
void TestSerialPortSync::cleanup()
{
    link.reset();
    peer.reset();
}

// Each row holds the command, its data and count, the peer's script, the exact bytes the device
// must end up with, the expected return value (anyAnswer skips that comparison), both flags after
// the call and a wall-time window in milliseconds.
void TestSerialPortSync::exchange_data()
{
    QTest::addColumn<C::Commands>("command");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("count");
    QTest::addColumn<Script>("script");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("timedOut");
    QTest::addColumn<bool>("echoMismatch");
    QTest::addColumn<int>("minMs");
    QTest::addColumn<int>("maxMs");

    // Upper bound for rows that end as soon as the answer is complete; the sub-second waits they
    // involve fit well inside it.
    const int quick = 1000;

    QTest::newRow("version: answered line")
        << C::version << QByteArray() << 0 << Script([](PtyPeer& p) { p.answer("v", "V2.05\r\n"); })
        << QByteArray("v") << QByteArray("V2.05\r\n") << false << false << 0 << quick;
    // With no device the link waits one chunk wait plus the silent-port pause and returns empty
    // without flagging a time-out; the window allows 100 ms beyond that sum.
    QTest::newRow("whoIsThere: nothing attached")
        << C::whoIsThere << QByteArray() << 0 << Script([](PtyPeer&) {}) << QByteArray("v")
        << QByteArray() << false << false
        << SerialProtocol::chunkWaitMs + SerialProtocol::silentPortPauseMs
        << SerialProtocol::chunkWaitMs + SerialProtocol::silentPortPauseMs + 100;
    // Bytes keep coming but no line end ever does, so the answer never completes: the call ends at
    // the answer deadline with timedOut set, and its content is not compared.
    QTest::newRow("whoIsThere: endless bytes without line end")
        << C::whoIsThere << QByteArray() << 0 << Script([](PtyPeer& p) { p.sendGarbage(true); })
        << QByteArray("v") << anyAnswer << true << false << deadline - 10 << deadline + slackMs;
    // The peer echoes the four-byte frame and then sends the two value bytes, so the returned
    // answer is echo plus value, "EFF2B3".
    QTest::newRow("readEEPROM: echo and value")
        << C::readEEPROM << QByteArray("FF2") << 0 << Script([](PtyPeer& p) {
               p.echo(true);
               p.answer("EFF2", "B3");
           })
        << QByteArray("EFF2") << QByteArray("EFF2B3") << false << false << 0 << quick;
    // The echoed '2' comes back as '3'; the answer still has its full length, so only echoMismatch
    // is set, not timedOut.
    QTest::newRow("readEEPROM: echo of another address")
        << C::readEEPROM << QByteArray("FF2") << 0 << Script([](PtyPeer& p) {
               p.echo(true);
               p.corruptEcho('2', '3');
               p.answer("EFF2", "B3");
           })
        << QByteArray("EFF2") << QByteArray("EFF3B3") << false << true << 0 << quick;
    // Only one of the two value bytes arrives, so the answer stays incomplete until the deadline
    // and timedOut is set while the echo itself matched.
    QTest::newRow("readEEPROM: 5 bytes")
        << C::readEEPROM << QByteArray("FF2") << 0 << Script([](PtyPeer& p) {
               p.echo(true);
               p.answer("EFF2", "B");
           })
        << QByteArray("EFF2") << QByteArray("EFF2B") << true << false << deadline - 10
        << deadline + slackMs;
    // A connector frame is "ds", a payload length byte and the payload; the peer answers with the
    // frame followed by '!'.
    QTest::newRow("powerSwitchOn: connector frame")
        << C::powerSwitchOn << QByteArray() << 0 << Script([](PtyPeer& p) {
               p.answer(QByteArray("ds\x03"
                                   "ds1"),
                   QByteArray("ds\x03"
                              "ds1!"));
           })
        << QByteArray("ds\x03"
                      "ds1")
        << QByteArray("ds\x03"
                      "ds1!")
        << false << false << 0 << quick;
    // QKBsetPin waits pinPauseMs before it writes, so the call cannot end sooner than that pause,
    // which is the row's lower bound.
    QTest::newRow("QKBsetPin: after the pause")
        << C::QKBsetPin << QByteArray("B310") << 0 << Script([](PtyPeer& p) {
               p.answer(QByteArray("ds\x04"
                                   "B310"),
                   QByteArray("ds\x04"
                              "B310!"));
           })
        << QByteArray("ds\x04"
                      "B310")
        << QByteArray("ds\x04"
                      "B310!")
        << false << false << SerialProtocol::pinPauseMs << quick;
    // The data "10" is not sent; it gives the expected answer length, so ten bytes end the
    // exchange cleanly.
    QTest::newRow("QKBa: length from the data")
        << C::QKBa << QByteArray("10") << 0 << Script([](PtyPeer& p) {
               p.answer(QByteArray("ds\x01"
                                   "a"),
                   "0123456789");
           })
        << QByteArray("ds\x01"
                      "a")
        << QByteArray("0123456789") << false << false << 0 << quick;
    // After "m" the entry count comes low byte first: 0x82, 0x00 is 130 entries of 4 bytes, so 520
    // bytes follow the 3-byte header.
    QTest::newRow("mCmd: 130 entries") << C::mCmd << QByteArray() << 0 << Script([](PtyPeer& p) {
        p.answer("m", QByteArray("m\x82\x00", 3) + QByteArray(520, '\x7f'));
    }) << QByteArray("m") << QByteArray("m\x82\x00", 3) + QByteArray(520, '\x7f')
                                       << false << false << 0 << quick;
    // The count 2 asks for two bytes, which come back as four characters after the seven-byte echo
    // "O000002".
    QTest::newRow("OCmd: echo and count bytes")
        << C::OCmd << QByteArray("000002") << 2 << Script([](PtyPeer& p) {
               p.echo(true);
               p.answer("O000002", "ABCD");
           })
        << QByteArray("O000002") << QByteArray("O000002ABCD") << false << false << 0 << quick;
    // A second byte of 'A' completes the answer at 15 bytes, the length of "\nA2.05 20.01.15".
    QTest::newRow("testAutostart: application runs")
        << C::testAutostart << QByteArray() << 0
        << Script([](PtyPeer& p) { p.answer("b", "\nA2.05 20.01.15"); }) << QByteArray("b")
        << QByteArray("\nA2.05 20.01.15") << false << false << 0 << quick;
    // Second byte 'B': 7 + 23 = 30 bytes complete the answer, but without a following 'A' the link
    // flags it as timed out at once, well inside the quick bound.
    QTest::newRow("testAutostart: bootloader, no application")
        << C::testAutostart << QByteArray() << 0
        << Script([](PtyPeer& p) { p.answer("b", "\nB1.10 " + QByteArray(23, '.')); })
        << QByteArray("b") << "\nB1.10 " + QByteArray(23, '.') << true << false << 0 << quick;
    // With only the echo arriving, the link accepts it after echoOnlyPauseMs of quiet, which is
    // the row's lower bound.
    QTest::newRow("readCoprocessorCRC: echo only")
        << C::readCoprocessorCRC << QByteArray() << 0 << Script([](PtyPeer& p) { p.echo(true); })
        << QByteArray("fC") << QByteArray("fC") << false << false << SerialProtocol::echoOnlyPauseMs
        << quick;
    // The "Unknown" line is held back 200 ms, within the quiet period after the echo, so it is
    // still collected and the call lasts at least that long.
    QTest::newRow("readCoprocessorCRC: no coprocessor, late")
        << C::readCoprocessorCRC << QByteArray() << 0 << Script([](PtyPeer& p) {
               p.echo(true);
               p.answer("fC", "Unknown\r\n", 200);
           })
        << QByteArray("fC") << QByteArray("fCUnknown\r\n") << false << false << 200 << quick;
    // readCRC never gets its digits here, so the call runs to readCrcDeadlineMs, not the shorter
    // answer deadline.
    QTest::newRow("readCRC: the longer deadline")
        << C::readCRC << QByteArray() << 0 << Script([](PtyPeer& p) { p.echo(true); })
        << QByteArray("fc") << QByteArray("fc") << true << false << crcDeadline - 10
        << crcDeadline + slackMs;
    // The first reply repeats the address frame and carries "12"; each further byte is fetched
    // with "E+". Only the data digits of each reply are returned, giving "1234".
    QTest::newRow("VX6ReadEEPROMBlock: two bytes")
        << C::VX6ReadEEPROMBlock << QByteArray("80800000") << 2 << Script([](PtyPeer& p) {
               p.answer("E80800000", "E8080000012");
               p.answer("E+", "E+34");
           })
        << QByteArray("E80800000E+") << QByteArray("1234") << false << false << 0 << quick;
    // The reply names address ...001 instead of ...000, so echoMismatch is set, no "E+" is sent
    // and only the first byte's digits are returned.
    QTest::newRow("VX6ReadEEPROMBlock: wrong address stops")
        << C::VX6ReadEEPROMBlock << QByteArray("80800000") << 2
        << Script([](PtyPeer& p) { p.answer("E80800000", "E8080000112"); })
        << QByteArray("E80800000") << QByteArray("12") << false << true << 0 << quick;
    // A one-byte write is the address frame with its byte plus a closing '!', and the peer's echo
    // of all of it is the answer.
    QTest::newRow("VX6WriteEEPROMBlock: one byte")
        << C::VX6WriteEEPROMBlock << QByteArray("80800000AB") << 1
        << Script([](PtyPeer& p) { p.echo(true); }) << QByteArray("e80800000AB!")
        << QByteArray("e80800000AB!") << false << false << 0 << quick;
    // Each further byte goes out as "e+" and two digits, so three bytes give "e80800000AB",
    // "e+CD", "e+EF" and then '!'.
    QTest::newRow("VX6WriteEEPROMBlock: three bytes")
        << C::VX6WriteEEPROMBlock << QByteArray("80800000ABCDEF") << 3
        << Script([](PtyPeer& p) { p.echo(true); }) << QByteArray("e80800000ABe+CDe+EF!")
        << QByteArray("e80800000ABe+CDe+EF!") << false << false << 0 << quick;
    // The echoed 'D' comes back as 'X': the write stops after that frame, neither "e+EF" nor '!'
    // is sent, and the returned echo shows the wrong byte.
    QTest::newRow("VX6WriteEEPROMBlock: wrong echo stops")
        << C::VX6WriteEEPROMBlock << QByteArray("80800000ABCDEF") << 3 << Script([](PtyPeer& p) {
               p.echo(true);
               p.corruptEcho('D', 'X');
           })
        << QByteArray("e80800000ABe+CD") << QByteArray("e80800000ABe+CX") << false << true << 0
        << quick;
    // startBootloaderVX6 sends "b" and reads nothing: it returns empty within chunkWaitMs even
    // though the peer echoes.
    QTest::newRow("startBootloaderVX6: nothing read")
        << C::startBootloaderVX6 << QByteArray() << 0 << Script([](PtyPeer& p) { p.echo(true); })
        << QByteArray("b") << QByteArray() << false << false << 0 << SerialProtocol::chunkWaitMs;
}

void TestSerialPortSync::exchange()
{
    QFETCH(C::Commands, command);
    QFETCH(QByteArray, data);
    QFETCH(int, count);
    QFETCH(Script, script);
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, answer);
    QFETCH(bool, timedOut);
    QFETCH(bool, echoMismatch);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);

    // The peer is armed before the call, because sendCommand blocks this thread until it returns.
    script(*peer);
    // Flags of an earlier exchange must not leak into this one.
    link->timedOut = !timedOut;
    // Each flag starts as the opposite of its expected value, so a link that leaves a flag
    // untouched fails the comparison below.
    link->echoMismatch = !echoMismatch;
    bool eventsRan = false;
    // A zero-delay timer can only fire if the event loop runs, so eventsRan shows whether
    // sendCommand processed events while it waited.
    QTimer::singleShot(0, this, [&eventsRan] { eventsRan = true; });

    QElapsedTimer clock;
    clock.start();
    // CPU time is measured around the call alone; a link that busy-waits would show CPU close to
    // the wall time.
    const qint64 cpuBefore = threadCpuMs();
    const QByteArray got = link->sendCommand(command, data, count);
    const qint64 cpu = threadCpuMs() - cpuBefore;
    const qint64 elapsed = clock.elapsed();

    QVERIFY2(!eventsRan, "events ran inside sendCommand");
    if (answer != anyAnswer)
        QCOMPARE(got, answer);
    QCOMPARE(link->timedOut, timedOut);
    QCOMPARE(link->echoMismatch, echoMismatch);
    // minMs shows that the link kept its pauses and deadlines, and maxMs shows that it stopped
    // waiting once the answer was complete.
    QVERIFY2(elapsed >= minMs && elapsed <= maxMs,
        qPrintable(QStringLiteral("took %1 ms").arg(elapsed)));
    // Waiting for an answer must not keep a core busy.
    QVERIFY2(cpu <= elapsed / 20 + 20,
        qPrintable(QStringLiteral("%1 ms CPU in %2 ms").arg(cpu).arg(elapsed)));
    // The peer may read the last written bytes only after sendCommand has returned, so the
    // comparison is retried until it matches or QTRY gives up.
    QTRY_COMPARE(peer->received(), written);
}

// flags has one character per entry; versionSent says whether a "v" must follow the frames to
// fetch the echo the unit still holds.
void TestSerialPortSync::eepromPipeline_data()
{
    QTest::addColumn<QList<QByteArray>>("entries");
    QTest::addColumn<Script>("script");
    // Per frame: "-" clean, "M" echoMismatch, "T" timedOut.
    QTest::addColumn<QString>("flags");
    QTest::addColumn<bool>("versionSent");

    const Script inStep = [](PtyPeer& p) { p.echo(true); };
    // echo(true, 1) makes the echo lag by one byte, so the last frame's final byte only comes back
    // once the "v" frame is answered.
    const Script trailing = [](PtyPeer& p) {
        p.echo(true, 1);
        p.answer("v", "V2.05\r\n");
    };
    const Script trailingWrongFirst = [](PtyPeer& p) {
        p.echo(true, 1);
        p.corruptEcho('A', 'X');
        p.answer("v", "V2.05\r\n");
    };
    // Echo in step, but the first frame's 'A' comes back as 'X'.
    const Script wrongFirst = [](PtyPeer& p) {
        p.echo(true);
        p.corruptEcho('A', 'X');
    };

    // Three frames echoed in step need no version command and every frame stays clean.
    QTest::newRow("echo in step") << QList<QByteArray> { "000A7", "00122", "002FF" } << inStep
                                  << "---" << false;
    // The last frame's echo is still held by the unit: the version command fetches it.
    QTest::newRow("echo trails by a byte")
        << QList<QByteArray> { "000A7", "00122" } << trailing << "--" << true;
    // The second frame finds the first echo wrong; fetching the last echo keeps that.
    QTest::newRow("wrong first echo, trailing")
        << QList<QByteArray> { "000A7", "00122" } << trailingWrongFirst << "-M" << true;
    // Even in step, the first frame's wrong echo is reported by the second exchange, not the
    // first.
    QTest::newRow("wrong first echo, in step")
        << QList<QByteArray> { "000A7", "00122" } << wrongFirst << "-M" << false;
    QTest::newRow("one frame") << QList<QByteArray> { "FF2B3" } << inStep << "-" << false;
    // With a single frame there is no later exchange, so the wrong echo is flagged in the same
    // one.
    QTest::newRow("one frame, wrong echo")
        << QList<QByteArray> { "FF2A3" } << wrongFirst << "M" << false;
    // Without any echo each frame times out, and no version command is sent.
    QTest::newRow("no echo") << QList<QByteArray> { "FF2B3", "FF398" } << Script([](PtyPeer&) {})
                             << "TT" << false;
}

void TestSerialPortSync::eepromPipeline()
{
    QFETCH(QList<QByteArray>, entries);
    QFETCH(Script, script);
    QFETCH(QString, flags);
    QFETCH(bool, versionSent);

    script(*peer);
    // The echo log, previous frame and echo position are cleared, and frameCount is set to the
    // number of entries, before the run begins.
    link->echoLog.clear();
    link->previousFrame.clear();
    link->echoPosition = 0;
    link->frameCount = entries.size();
    QString got;
    QByteArray frames;
    for (const QByteArray& entry : entries) {
        link->sendCommand(C::writeEEPROM, entry);
        // echoMismatch is reported ahead of timedOut when a frame sets both.
        got += link->echoMismatch ? QLatin1Char('M')
            : link->timedOut      ? QLatin1Char('T')
                                  : QLatin1Char('-');
        frames += "e" + entry;
    }
    QCOMPARE(got, flags);
    // frames is each entry with its "e" prefix; the trailing "v" is expected only when the last
    // echo had to be fetched.
    QTRY_COMPARE(peer->received(), versionSent ? frames + "v" : frames);
}

void TestSerialPortSync::betweenExchanges_data()
{
    QTest::addColumn<C::Commands>("command");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("count");
    QTest::addColumn<Script>("script");
    // What the device had received each time the hook ran: always whole frames,
    // never part of one, and never while an answer was outstanding.
    QTest::addColumn<QList<QByteArray>>("hookSaw");

    // readEEPROM runs the hook once, before its frame is written.
    QTest::newRow("echoed frame: only before it")
        << C::readEEPROM << QByteArray("FF2") << 0 << Script([](PtyPeer& p) {
               p.echo(true);
               p.answer("EFF2", "B3");
           })
        << QList<QByteArray> { "" };
    // The hook runs before each frame of the block read, and the device's input grows by one whole
    // frame between calls.
    QTest::newRow("VX6 block read: between its frames")
        << C::VX6ReadEEPROMBlock << QByteArray("80800000") << 3 << Script([](PtyPeer& p) {
               p.answer("E80800000", "E8080000012");
               p.answer("E+", "E+34");
           })
        << QList<QByteArray> { "", "E80800000", "E80800000E+" };
    // One call before each of the three byte frames, plus one more after the last before the
    // closing '!' is written.
    QTest::newRow("VX6 block write: between its frames and before the store")
        << C::VX6WriteEEPROMBlock << QByteArray("80800000ABCDEF") << 3
        << Script([](PtyPeer& p) { p.echo(true); })
        << QList<QByteArray> { "", "e80800000AB", "e80800000ABe+CD", "e80800000ABe+CDe+EF" };
    // Both calls come before the frame is written, one on each side of the pin pause, so the
    // device has received nothing either time.
    QTest::newRow("pin command: before and after its pause")
        << C::QKBsetPin << QByteArray("B310") << 0 << Script([](PtyPeer& p) {
               p.answer(QByteArray("ds\x04"
                                   "B310"),
                   QByteArray("ds\x04"
                              "B310!"));
           })
        << QList<QByteArray> { "", "" };
    // The version command that fetches the rest of a late echo belongs to the write.
    QTest::newRow("EEPROM write with a late echo")
        << C::writeEEPROM << QByteArray("FF2B3") << 0 << Script([](PtyPeer& p) {
               p.echo(true, 1);
               p.answer("v", "V2.05\r\n");
           })
        << QList<QByteArray> { "" };
}

void TestSerialPortSync::betweenExchanges()
{
    QFETCH(C::Commands, command);
    QFETCH(QByteArray, data);
    QFETCH(int, count);
    QFETCH(Script, script);
    QFETCH(QList<QByteArray>, hookSaw);

    script(*peer);
    link->echoLog.clear();
    link->previousFrame.clear();
    link->echoPosition = 0;
    // frameCount 1 makes a writeEEPROM frame the last of its run, so any late echo is fetched
    // within this exchange.
    link->frameCount = 1;
    QList<QByteArray> saw;
    // Each call records what the peer has received so far, and these snapshots place the hook
    // relative to the frames.
    link->betweenExchanges = [&saw, this] { saw.append(peer->received()); };
    link->sendCommand(command, data, count);

    // Every row must end cleanly, so the hook's placement is checked on successful exchanges only.
    QVERIFY(!link->timedOut);
    QVERIFY(!link->echoMismatch);
    QCOMPARE(saw, hookSaw);
}

// A write that takes fewer bytes than asked (the port had been closed under it) spoils
// that exchange only: once the port is opened again the link answers as before.
void TestSerialPortSync::reopenedPortWorksAfterShortWrite()
{
    // The peer is ready to answer "v", but the port is closed first, so the frame never reaches
    // it.
    peer->answer("v", "V2.05\r\n");
    link->closePort();
    // Writing on the closed port emits a Qt warning matching "device not open", which this call
    // tells QTest to expect.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("device not open"));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(link->sendCommand(C::version), QByteArray());
    QVERIFY(link->timedOut);
    QVERIFY2(clock.elapsed() < deadline, "a lost frame cannot be answered; no need to wait");

    // After reopening the same port name, the peer's armed answer arrives and the exchange ends
    // cleanly.
    QVERIFY(link->openPort(peer->portName()));
    QCOMPARE(link->sendCommand(C::version), QByteArray("V2.05\r\n"));
    QVERIFY(!link->timedOut);
}

// The unit restarts and its port goes away while the link has it open: the exchange
// ends at its deadline, and waiting on the dead port does not keep a core busy.
void TestSerialPortSync::deviceGoneMidSession()
{
    // Destroying the peer removes the pseudo-terminal while the link still holds its port open.
    peer.reset();
    QElapsedTimer clock;
    clock.start();
    const qint64 cpuBefore = threadCpuMs();
    link->sendCommand(C::version);
    const qint64 cpu = threadCpuMs() - cpuBefore;
    const qint64 elapsed = clock.elapsed();
    QVERIFY(link->timedOut);
    QVERIFY2(elapsed <= deadline + slackMs, qPrintable(QStringLiteral("took %1 ms").arg(elapsed)));
    QVERIFY2(cpu <= elapsed / 20 + 20,
        qPrintable(QStringLiteral("%1 ms CPU in %2 ms").arg(cpu).arg(elapsed)));
}

// Runs the tests without a GUI application object; the included moc file supplies the meta-object
// code for the Q_OBJECT class defined in this .cpp.
QTEST_GUILESS_MAIN(TestSerialPortSync)
#include "tst_serialportsync.moc"
