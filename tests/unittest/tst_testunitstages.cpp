// Stages of a unit test run one by one against the simulated product-33 unit and its
// board, without a page: what the stage leaves in the result code and failure lines.
#include "devicebench.h"
#include "recordingdialogs.h"
#include "serialportsync.h"
#include "sharedvar.h"
#include "testunit.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
const QString board = QStringLiteral("ttySIM0");
const QString unit = QStringLiteral("ttySIM1");
} // namespace

class TestUnitStagesTest : public QObject {
    Q_OBJECT

private slots:
    void cleanupFailureIsNotHiddenByAnOldCode_data();
    void cleanupFailureIsNotHiddenByAnOldCode();
};

void TestUnitStagesTest::cleanupFailureIsNotHiddenByAnOldCode_data()
{
    QTest::addColumn<int>("firstRefusedSetting");
    // Digital inputs: four pins held low, four times one driven and released, four
    // loaded, then the four releases of the cleanup (settings 17 to 20).
    QTest::newRow("digital inputs, release of H1 refused") << 17;
    QTest::newRow("digital inputs, release of J2 refused") << 20;
}

void TestUnitStagesTest::cleanupFailureIsNotHiddenByAnOldCode()
{
    QFETCH(int, firstRefusedSetting);

    RecordingDialogs dialogs;
    QTemporaryDir portsDir;
    qputenv("PROGRAMMING_TOOL_PORTS_DIR", portsDir.path().toLocal8Bit());
    DeviceBench bench(portsDir.path(), Pacing::unpaced());
    QVERIFY(bench.addConnectorBoard(board));
    QVERIFY(bench.addUnit(unit, UnitContents::product33(), board));
    // Every try of one release is refused: the stage's only failure is its cleanup.
    bench.addFault(
        board, Fault::refusedPinSetting(firstRefusedSetting, TestUnit::connectorAttempts));

    SharedVar shared;
    TestUnit test(&shared, nullptr);
    test.beginTest(0, QString());
    QVERIFY(!test.openConnector(board));
    shared.connectorPort->sendCommand(SerialPortSync::powerSwitchOn);
    QVERIFY(shared.unitPort->openPort(unit));
    QVERIFY(!test.startUnit(0, 44));
    QVERIFY(!test.setupTestAlgorithm());
    // A code left by an earlier attempt.
    shared.resultCode = QStringLiteral("4DI21");

    QVERIFY(test.testDigitalInputs());
    QCOMPARE(shared.resultCode, QStringLiteral("4d1"));
    QCOMPARE(test.failureLines, QStringList { QStringLiteral(" (4d1)") });
    QCOMPARE(dialogs.boxes.size(), 1); // the retry question
    QVERIFY(dialogs.boxes.first().text.endsWith(QStringLiteral("(4d1)")));
    // The unit's own configuration was put back.
    QCOMPARE(bench.configurationArea(unit), UnitContents::product33Configuration());
}

QTEST_MAIN(TestUnitStagesTest)
#include "tst_testunitstages.moc"
