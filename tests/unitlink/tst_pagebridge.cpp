// The texts the program builds for the pages and the log: scripts, escaping,
// number formats, serial numbers and log lines.
#include "pagescripts.h"
#include "readunit.h"
#include "recordingdialogs.h"
#include "sharedvar.h"

#include <QWebFrame>
#include <QWebPage>
#include <QtTest>

// The two box tests create a RecordingDialogs, so every box is answered at once and recorded.
class PageBridgeTest : public QObject
{
    Q_OBJECT

private slots:
    void escapedValuesReachThePageIntact_data();
    void escapedValuesReachThePageIntact();
    void progressBarScripts();
    void percentText_data();
    void percentText();
    void hexString_data();
    void hexString();
    void hexToDecimal_data();
    void hexToDecimal();
    void serialNumber_data();
    void serialNumber();
    void logLine_data();
    void logLine();
    void messageBoxShowsPlainText();
    void missingMessageKeyGivesEmptyText();
};

void PageBridgeTest::escapedValuesReachThePageIntact_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << "01.02.03-ABCD-0000042";
    QTest::newRow("single quote") << "AQ'M.217.02.0";
    QTest::newRow("double quote") << "AQ\"M.217";
    QTest::newRow("backslash") << "A\\Q\\'x";
    QTest::newRow("line end") << "A03.00.06.01\r\n";
    // A closing script tag would end an inline script block if the value reached the HTML
    // unescaped.
    QTest::newRow("closing script tag") << "</script><script>window.hacked=1</script>";
    // The quotes in this value would end a single-quoted string and run the statement after it.
    QTest::newRow("code injection") << "x'; window.hacked = 1; '";
    // U+2028 and U+2029 are JavaScript line terminators, so they too must not appear raw inside a
    // string literal.
    QTest::newRow("control and separators") << QString::fromUtf8("a\x01b\u2028c\u2029d\te");
    QTest::newRow("umlauts") << QStringLiteral("Prüfgerät");
}

void PageBridgeTest::escapedValuesReachThePageIntact()
{
    QFETCH(QString, value);
    QWebPage page;
    // The hidden field is the element the field scripts address.
    page.mainFrame()->setHtml(QStringLiteral("<input type='hidden' id='hiSerial'><span id='statusLabelSpan'></span>"));
    QWebElement document = page.mainFrame()->documentElement();

    // The value takes two routes, setFieldValue with fieldValue and escaped inside a double-quoted
    // literal, and both must return the exact text.
    document.evaluateJavaScript(PageScripts::setFieldValue(QStringLiteral("hiSerial"), value));
    QCOMPARE(document.evaluateJavaScript(PageScripts::fieldValue(QStringLiteral("hiSerial"))).toString(),
             value);
    document.evaluateJavaScript(QStringLiteral("sSerialNumber = \"") + PageScripts::escaped(value)
                                + QStringLiteral("\";"));
    QCOMPARE(document.evaluateJavaScript(QStringLiteral("sSerialNumber")).toString(), value);
    // window.hacked is undefined unless an injected statement ran, and undefined converts to
    // false.
    QVERIFY(!document.evaluateJavaScript(QStringLiteral("window.hacked")).toBool());
}

void PageBridgeTest::progressBarScripts()
{
    QCOMPARE(PageScripts::resetProgressBar(),
             QStringLiteral("document.getElementById('progbarImg').width = 8;document.getElementById("
                            "'progbarImg').height = 8;document.getElementById('percDoneSpan')."
                            "innerText = \"\""));
    // For "37", the width is 74 and the text is " 37%", with a leading blank.
    QCOMPARE(PageScripts::updateProgressBar(QStringLiteral("37")),
             QStringLiteral("document.getElementById('progbarImg').width = 74;document.getElementById("
                            "'percDoneSpan').innerText = \" 37%\";"));
    // The complete script only sets the text; no width is written.
    QCOMPARE(PageScripts::completeProgressBar(),
             QStringLiteral("document.getElementById('percDoneSpan').innerText = \" 100%\";"));
    // An empty text gives an empty single-quoted literal.
    QCOMPARE(PageScripts::setInnerText(QStringLiteral("percDoneSpan"), QString()),
             QStringLiteral("document.getElementById('percDoneSpan').innerText = ''"));
}

void PageBridgeTest::percentText_data()
{
    QTest::addColumn<double>("done");
    QTest::addColumn<double>("total");
    QTest::addColumn<QString>("percent");
    // 37.5 of 100 gives 37, so the share is cut toward zero, not rounded.
    QTest::newRow("cut, not rounded") << 37.5 << 100.0 << "37";
    // 2 of 3 is 66.67, shown as 66.
    QTest::newRow("two thirds") << 2.0 << 3.0 << "66";
    QTest::newRow("whole") << 1.0 << 1.0 << "100";
    // A total of 0 gives "0" instead of dividing by zero.
    QTest::newRow("no total") << 5.0 << 0.0 << "0";
    // 1 in a billion is far below one percent and gives 0.
    QTest::newRow("tiny share") << 1.0 << 1e9 << "0";
}

void PageBridgeTest::percentText()
{
    QFETCH(double, done);
    QFETCH(double, total);
    QFETCH(QString, percent);
    QCOMPARE(PageScripts::percentText(done, total), percent);
}

void PageBridgeTest::hexString_data()
{
    QTest::addColumn<qint64>("number");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("text");
    // 10 is A, padded with a zero to width 2.
    QTest::newRow("padded") << qint64(10) << 2 << "0A";
    // 0x1234 needs four digits; width is only a minimum, so nothing is dropped.
    QTest::newRow("never cut") << qint64(0x1234) << 2 << "1234";
    QTest::newRow("address") << qint64(0xFF2) << 3 << "FF2";
    QTest::newRow("zero") << qint64(0) << 4 << "0000";
}

void PageBridgeTest::hexString()
{
    QFETCH(qint64, number);
    QFETCH(int, width);
    QFETCH(QString, text);
    QCOMPARE(SharedVar::hexString(number, width), text);
}

void PageBridgeTest::hexToDecimal_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("decimal");
    // Bytes are read least significant first: E8 03 is 0x03E8, which is 1000.
    QTest::newRow("least significant first") << "E803" << "1000";
    // 34 12 is 0x1234, which is 4660.
    QTest::newRow("3412") << "3412" << "4660";
    // An empty string gives 0.
    QTest::newRow("empty") << "" << "0";
    // DB 27 00 00 is 0x27DB, which is 10203.
    QTest::newRow("32-bit") << "DB270000" << "10203";
    // Four FF bytes read as a signed 32-bit value give -1.
    QTest::newRow("signed wrap") << "FFFFFFFF" << "-1";
}

void PageBridgeTest::hexToDecimal()
{
    QFETCH(QString, hex);
    QFETCH(QString, decimal);
    QCOMPARE(SharedVar::hexToDecimal(hex), decimal);
}

void PageBridgeTest::serialNumber_data()
{
    QTest::addColumn<int>("hardware");
    QTest::addColumn<QByteArray>("middle");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("serial");
    // Hardware 10203 gives 01.02.03, and the number is padded to seven digits, so 42 becomes
    // 0000042.
    QTest::newRow("five digits") << 10203 << QByteArray("ABCD") << 42 << "01.02.03-ABCD-0000042";
    // A six-digit hardware value, 110203, gives 01.10.203.
    QTest::newRow("six digits") << 110203 << QByteArray("WXYZ") << 1234567 << "01.10.203-WXYZ-1234567";
    // An eight-digit number is kept whole, not cut to seven.
    QTest::newRow("long number") << 10203 << QByteArray("ABCD") << 12345678 << "01.02.03-ABCD-12345678";
}

void PageBridgeTest::serialNumber()
{
    QFETCH(int, hardware);
    QFETCH(QByteArray, middle);
    QFETCH(int, number);
    QFETCH(QString, serial);
    QCOMPARE(ReadUnit::formatSerialNumber(hardware, middle, number), serial);
}

void PageBridgeTest::logLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");
    // The code in parentheses at the end becomes its own tab-separated field after the serial
    // number.
    QTest::newRow("with code") << "Unit not found. (010)" << "SN\tUnit not found.\t010";
    // Blanks inside the parentheses are trimmed, so "(4251 )" gives 4251.
    QTest::newRow("code with blank") << "No test algorithm. (4251 )" << "SN\tNo test algorithm.\t4251";
    // Without a code the text is trimmed and the last field stays empty, so the line still has two
    // tabs.
    QTest::newRow("without code") << "  Programming completed.  " << "SN\tProgramming completed.\t";
}

void PageBridgeTest::logLine()
{
    QFETCH(QString, text);
    QFETCH(QString, line);
    SharedVar shared;
    shared.unitData.serialNumber = QStringLiteral("SN");
    QCOMPARE(shared.logLineFor(text), line);
}

void PageBridgeTest::messageBoxShowsPlainText()
{
    RecordingDialogs dialogs;
    SharedVar shared;
    // The box text shows that <br> becomes a line break and &amp; becomes &.
    shared.showMessage(QStringLiteral("Line one<br>Line &amp; two"));
    shared.askOkCancel(QStringLiteral("Again?"));
    // No answer is queued for the first askOkCancel, so it gets the fallback button and its result
    // is not checked.
    QCOMPARE(dialogs.boxes.size(), 2);
    QCOMPARE(dialogs.boxes.at(0).title, QStringLiteral("Message"));
    QCOMPARE(dialogs.boxes.at(0).icon, QMessageBox::Warning);
    QCOMPARE(dialogs.boxes.at(0).text, QStringLiteral("Line one\nLine & two"));
    QCOMPARE(dialogs.boxes.at(0).buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(dialogs.boxes.at(1).buttons, QMessageBox::Ok | QMessageBox::Cancel);

    // Each queued answer is used by the very next box, so Cancel gives false and Ok gives true.
    dialogs.boxAnswers.enqueue(QMessageBox::Cancel);
    QVERIFY(!shared.askOkCancel(QStringLiteral("Again?")));
    dialogs.boxAnswers.enqueue(QMessageBox::Ok);
    QVERIFY(shared.askOkCancel(QStringLiteral("Again?")));
}

void PageBridgeTest::missingMessageKeyGivesEmptyText()
{
    RecordingDialogs dialogs;
    SharedVar shared;
    QWebPage page;
    // Only PROGRAMtimeout is defined in the page, so PROGRAMnotdefined is looked up and not found.
    page.mainFrame()->setHtml(QStringLiteral("<script>var PROGRAMtimeout = 'Time-out.';</script>"));
    shared.page = page.mainFrame()->documentElement();
    shared.resultCode = QStringLiteral("2V1");
    shared.reportFailure(QStringLiteral("PROGRAMtimeout"));
    shared.reportFailure(QStringLiteral("PROGRAMnotdefined"));
    // Both failures show a box, even the one whose message key is missing.
    QCOMPARE(dialogs.boxes.size(), 2);
    QCOMPARE(dialogs.boxes.at(0).text, QStringLiteral("Time-out. (2V1)"));
    QCOMPARE(dialogs.boxes.at(1).text, QStringLiteral("(2V1)")); // HTML drops the leading blank
}

QTEST_MAIN(PageBridgeTest)
#include "tst_pagebridge.moc"
