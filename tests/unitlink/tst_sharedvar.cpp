// The unit operations of the shared state against simulated devices: releasing
// the connector board, writing EEPROM entries with the shared retry budget, the
// VX6 EEPROM block, and waiting for a restarted unit's port.
#include "devicebench.h"
#include "recordingdialogs.h"
#include "serialportsync.h"
#include "sharedvar.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

using Led = DeviceBench::BoardLed;
Q_DECLARE_METATYPE(DeviceBench::BoardLed)
Q_DECLARE_METATYPE(Fault)

namespace {

// The i-th EEPROM entry of the write tests: value 30h + i at address 100h + i.
QString entry(int i)
{
    return SharedVar::hexString(0x100 + i, 3) + SharedVar::hexString(0x30 + i, 2);
}

} // namespace

class SharedVarTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void releaseConnectorBoard_data();
    void releaseConnectorBoard();
    void releaseWithoutBoardOnlyClosesTheUnitPort();
    void writeUnitEeprom_data();
    void writeUnitEeprom();
    void readVx6Eeprom_data();
    void readVx6Eeprom();
    void waitForPortsBack();

private:
    QTemporaryDir portsDir;
};

void SharedVarTest::init()
{
    qputenv("PROGRAMMING_TOOL_PORTS_DIR", portsDir.path().toLocal8Bit());
}

void SharedVarTest::releaseConnectorBoard_data()
{
    QTest::addColumn<bool>("passed");
    QTest::addColumn<bool>("idle");
    QTest::addColumn<Led>("led");
    QTest::newRow("failed") << false << false << Led::Red;
    QTest::newRow("passed") << true << false << Led::Green;
    QTest::newRow("idle wins over failed") << false << true << Led::Idle;
    QTest::newRow("idle") << true << true << Led::Idle;
}

void SharedVarTest::releaseConnectorBoard()
{
    QFETCH(bool, passed);
    QFETCH(bool, idle);
    QFETCH(Led, led);

    DeviceBench bench(portsDir.path(), Pacing::unpaced());
    QVERIFY(bench.addConnectorBoard(QStringLiteral("ttySIM0")));
    QVERIFY(bench.addUnit(QStringLiteral("ttySIM1"), UnitContents::classic("02")));
    SharedVar shared;
    shared.connectorPortName = QStringLiteral("ttySIM0");
    QVERIFY(!shared.openUnitPort(QStringLiteral("ttySIM1")));

    shared.releaseConnectorBoard(passed, idle);
    QCOMPARE(bench.led(QStringLiteral("ttySIM0")), led);
    const QList<QByteArray> frames = bench.receivedFrames(QStringLiteral("ttySIM0"));
    QCOMPARE(frames.size(), 3);
    QCOMPARE(frames.at(1), QByteArray("ds\x02" "a0"));
    QCOMPARE(frames.at(2), QByteArray("ds\x03" "ds0"));
    QVERIFY(!shared.portError);
    // Both ports are closed again: they can be opened by the next operation.
    QVERIFY(!shared.openUnitPort(QStringLiteral("ttySIM1")));
    QVERIFY(shared.connectorPort->openPort(QStringLiteral("ttySIM0")));
}

void SharedVarTest::releaseWithoutBoardOnlyClosesTheUnitPort()
{
    DeviceBench bench(portsDir.path(), Pacing::unpaced());
    QVERIFY(bench.addUnit(QStringLiteral("ttySIM1"), UnitContents::classic("02")));
    SharedVar shared;
    QVERIFY(!shared.openUnitPort(QStringLiteral("ttySIM1")));
    shared.releaseConnectorBoard(false, false);
    QVERIFY(!shared.portError);
    QVERIFY(!shared.openUnitPort(QStringLiteral("ttySIM1")));

    // A board that went away: the port does not open, which is only noted.
    shared.connectorPortName = QStringLiteral("ttySIM7");
    shared.releaseConnectorBoard(false, false);
    QVERIFY(shared.portError);
}

void SharedVarTest::writeUnitEeprom_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("failed");
    // Frames the unit received: each repair sends the entry before the wrong echo
    // and the entry itself again.
    QTest::addColumn<QList<QByteArray>>("frames");

    auto entryFrames = [](std::initializer_list<int> entries) {
        QList<QByteArray> frames;
        for (const int i : entries)
            frames << "e" + entry(i).toLatin1();
        return frames;
    };
    QTest::newRow("clean") << "" << false
                           << entryFrames({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    // The fifth echo is checked when the sixth frame has been sent.
    QTest::newRow("one corrupted echo, repaired")
        << "corrupt once" << false
        << entryFrames({0, 1, 2, 3, 4, 5, 4, 5, 6, 7, 8, 9, 10, 11});
    // The last frame's echo is still on its way: a version command fetches it.
    QTest::newRow("late echoes") << "lag" << false
                                 << entryFrames({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})
                                        + QList<QByteArray>{"v"};
    // Ten repairs in all, shared by the entries; the eleventh wrong echo ends it.
    QList<QByteArray> exhausted = entryFrames({0, 1, 2, 3, 4, 5});
    for (int repair = 0; repair < SharedVar::eepromRetryBudget; ++repair)
        exhausted += entryFrames({4, 5});
    QTest::newRow("persistent corruption exhausts the budget")
        << "corrupt always" << true << exhausted;
    QTest::newRow("unit stops answering") << "stop" << true << entryFrames({0, 1, 2, 3, 4});
}

void SharedVarTest::writeUnitEeprom()
{
    QFETCH(QString, fault);
    QFETCH(bool, failed);
    QFETCH(QList<QByteArray>, frames);

    DeviceBench bench(portsDir.path(), Pacing::unpaced());
    UnitContents contents = UnitContents::classic("02");
    if (fault == QLatin1String("lag"))
        contents.writeEchoLagBytes = 2;
    QVERIFY(bench.addUnit(QStringLiteral("ttySIM1"), contents));
    if (fault == QLatin1String("corrupt once"))
        bench.addFault(QStringLiteral("ttySIM1"), Fault::corruptedEcho(5));
    else if (fault == QLatin1String("corrupt always"))
        bench.addFault(QStringLiteral("ttySIM1"), Fault::corruptedEcho(5, true));
    else if (fault == QLatin1String("stop"))
        bench.addFault(QStringLiteral("ttySIM1"), Fault::stopAnswering("e", 5));

    SharedVar shared;
    QVERIFY(!shared.openUnitPort(QStringLiteral("ttySIM1")));
    QStringList entries;
    for (int i = 0; i < 12; ++i)
        entries << entry(i);

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(shared.writeUnitEeprom(entries), failed);
    const QByteArray eeprom = bench.eeprom(QStringLiteral("ttySIM1"));
    if (!failed) {
        for (int i = 0; i < 12; ++i)
            QCOMPARE(quint8(eeprom.at(0x100 + i)), quint8(0x30 + i));
    }
    QCOMPARE(bench.receivedFrames(QStringLiteral("ttySIM1")), frames);
    if (fault == QLatin1String("stop"))
        QVERIFY(clock.elapsed() < 10000); // one answer deadline, then it stops
}

void SharedVarTest::readVx6Eeprom_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("timedOut");
    QTest::addColumn<bool>("echoMismatch");

    QTest::newRow("whole block") << Fault() << false << false;
    Fault garbled{Fault::CorruptByte, "E+", 200, false, 2};
    QTest::newRow("value digit garbled") << garbled << false << true;
    QTest::newRow("late stray byte") << Fault::strayByte("E+", 100, 5) << false << true;
    QTest::newRow("unit stops answering") << Fault::stopAnswering("E+", 300) << true << false;
}

// The block is read whole or not at all: a read that fails leaves no byte of it, not
// even of the unit read before, that a caller could take for this unit's or write back.
void SharedVarTest::readVx6Eeprom()
{
    QFETCH(Fault, fault);
    QFETCH(bool, timedOut);
    QFETCH(bool, echoMismatch);

    DeviceBench bench(portsDir.path(), Pacing::unpaced());
    const QString unit = QStringLiteral("ttySIM1");
    QVERIFY(bench.addUnit(unit, UnitContents::vx6("06")));
    if (!fault.command.isEmpty())
        bench.addFault(unit, fault);
    SharedVar shared;
    QVERIFY(!shared.openUnitPort(unit));
    shared.vx6Eeprom = QByteArray(SharedVar::vx6EepromSize, char(0x5A)); // an earlier unit's

    shared.readVx6Eeprom();
    QCOMPARE(shared.unitPort->timedOut, timedOut);
    QCOMPARE(shared.unitPort->echoMismatch, echoMismatch);
    if (timedOut || echoMismatch) {
        QCOMPARE(shared.vx6Eeprom, QByteArray(SharedVar::vx6EepromSize, '\0'));
        return;
    }
    QCOMPARE(shared.vx6Eeprom, bench.eeprom(unit));

    for (int i = 0; i < 16; ++i)
        shared.vx6Eeprom[480 + i] = char(0xA0 + i);
    QVERIFY(!shared.writeVx6Eeprom());
    QCOMPARE(bench.eeprom(unit), shared.vx6Eeprom);
}

void SharedVarTest::waitForPortsBack()
{
    DeviceBench bench(portsDir.path(), Pacing::unpaced());
    UnitContents contents = UnitContents::vx6("06");
    contents.restartPauseMs = 800;
    QVERIFY(bench.addUnit(QStringLiteral("ttySIM1"), contents));
    QVERIFY(bench.addSilentPort(QStringLiteral("ttySIM2")));
    SharedVar shared;
    shared.scanPorts();
    QCOMPARE(shared.allPorts.size(), 2);

    // All ports there: no wait at all.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!shared.waitForPortsBack());
    QVERIFY(clock.elapsed() < 1000);

    // The unit restarts: its port goes away and comes back.
    QVERIFY(!shared.openUnitPort(QStringLiteral("ttySIM1")));
    shared.startUnitBootloaderVx6();
    shared.closeUnitPort();
    QTRY_VERIFY_WITH_TIMEOUT(!bench.isPortPresent(QStringLiteral("ttySIM1")), 2000);
    shared.allPorts = QStringList{QStringLiteral("ttySIM1"), QStringLiteral("ttySIM2")};
    clock.restart();
    QVERIFY(!shared.waitForPortsBack());
    QVERIFY(clock.elapsed() < SharedVar::portsBackTimeoutMs);
    QCOMPARE(shared.freePorts.size(), 2);

    // A port that never comes back: time-out after the window.
    shared.allPorts << QStringLiteral("ttySIM9");
    clock.restart();
    QVERIFY(shared.waitForPortsBack());
    QVERIFY(clock.elapsed() >= SharedVar::portsBackTimeoutMs);
    QVERIFY(clock.elapsed() < SharedVar::portsBackTimeoutMs + 1500);
}

QTEST_MAIN(SharedVarTest)
#include "tst_sharedvar.moc"
