#include "ptypeer.h"
#include "serialports.h"
#include "serialportsync.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// The ports directory: which ports exist, where they are opened, and a port that goes
// away. No test here touches the machine's own serial lines.
class TestSerialPorts : public QObject {
    Q_OBJECT

private slots:
    void directoryEntriesAreThePorts();
    void missingDirectoryMeansNoPorts();
    void linkOpensThroughTheDirectory();
};

void TestSerialPorts::directoryEntriesAreThePorts()
{
    QTemporaryDir bench;
    PtyPeer board(QStringLiteral("COM4"), bench.path());
    PtyPeer unit(QStringLiteral("COM3"), bench.path());
    QVERIFY(board.isValid() && unit.isValid());
    // A link whose device has gone is no port, nor is a hidden entry.
    QVERIFY(
        QFile::link(QStringLiteral("/nonexistent/tty"), bench.filePath(QStringLiteral("COM5"))));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), bench.filePath(QStringLiteral(".COM6"))));

    QCOMPARE(SerialPorts::available(), QStringList({ "COM3", "COM4" }));
    QCOMPARE(SerialPorts::systemLocation(QStringLiteral("COM3")),
        bench.filePath(QStringLiteral("COM3")));
    QCOMPARE(SerialPorts::systemLocation(QStringLiteral("COM5")), QString());
    QCOMPARE(SerialPorts::systemLocation(QStringLiteral("../COM3")), QString());

    unit.unpublish();
    QCOMPARE(SerialPorts::available(), QStringList({ "COM4" }));
}

void TestSerialPorts::missingDirectoryMeansNoPorts()
{
    QTemporaryDir parent;
    qputenv(
        "PROGRAMMING_TOOL_PORTS_DIR", QFile::encodeName(parent.filePath(QStringLiteral("notyet"))));
    QCOMPARE(SerialPorts::available(), QStringList());
    QCOMPARE(SerialPorts::systemLocation(QStringLiteral("ttyS0")), QString());
    qunsetenv("PROGRAMMING_TOOL_PORTS_DIR");
}

void TestSerialPorts::linkOpensThroughTheDirectory()
{
    PtyPeer unit;
    QVERIFY(unit.isValid());
    unit.answer("v", "vA1.0\r\n");
    SerialPortSync link;

    QVERIFY(link.openPort(unit.portName()));
    QVERIFY(link.isOpen());
    QVERIFY(!link.openPort(unit.portName()));
    QCOMPARE(link.sendCommand(SerialPortSync::whoIsThere), QByteArray("vA1.0\r\n"));
    link.closePort();
    QVERIFY(!link.isOpen());

    // The unit restarts: its port is gone and cannot be opened until it is back.
    unit.unpublish();
    QVERIFY(!link.openPort(unit.portName()));
    QVERIFY(!link.isOpen());
    QVERIFY(!link.openPort(QStringLiteral("COM9")));
}

QTEST_GUILESS_MAIN(TestSerialPorts)
#include "tst_serialports.moc"
