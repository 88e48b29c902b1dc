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
    void vx6EepromBlockRoundTrip();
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
    QTest::newRow("clean") << "" << false;
    QTest::newRow("one corrupted echo, repaired") << "corrupt once" << false;
    QTest::newRow("late echoes") << "lag" << false;
    QTest::newRow("persistent corruption exhausts the budget") << "corrupt always" << true;
    QTest::newRow("unit stops answering") << "stop" << true;
}

void SharedVarTest::writeUnitEeprom()
{
    QFETCH(QString, fault);
    QFETCH(bool, failed);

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
        entries << SharedVar::hexString(0x100 + i, 3) + SharedVar::hexString(0x30 + i, 2);

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(shared.writeUnitEeprom(entries), failed);
    const QByteArray eeprom = bench.eeprom(QStringLiteral("ttySIM1"));
    if (!failed) {
        for (int i = 0; i < 12; ++i)
            QCOMPARE(quint8(eeprom.at(0x100 + i)), quint8(0x30 + i));
    }
    const int frames = bench.receivedFrames(QStringLiteral("ttySIM1")).size();
    if (fault == QLatin1String("corrupt always")) {
        // Ten repairs in all, shared by the entries; then it gives up.
        QVERIFY2(frames <= 12 + 2 * 10 + 1, qPrintable(QString::number(frames)));
        QVERIFY(frames > 12);
    }
    if (fault == QLatin1String("stop"))
        QVERIFY(clock.elapsed() < 10000); // one answer deadline, then it stops
}

void SharedVarTest::vx6EepromBlockRoundTrip()
{
    DeviceBench bench(portsDir.path(), Pacing::unpaced());
    QVERIFY(bench.addUnit(QStringLiteral("ttySIM1"), UnitContents::vx6("06")));
    SharedVar shared;
    QVERIFY(!shared.openUnitPort(QStringLiteral("ttySIM1")));
    shared.readVx6Eeprom();
    QCOMPARE(shared.vx6Eeprom, bench.eeprom(QStringLiteral("ttySIM1")));

    for (int i = 0; i < 16; ++i)
        shared.vx6Eeprom[480 + i] = char(0xA0 + i);
    QVERIFY(!shared.writeVx6Eeprom());
    QCOMPARE(bench.eeprom(QStringLiteral("ttySIM1")), shared.vx6Eeprom);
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
