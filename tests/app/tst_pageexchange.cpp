// The main window's side of the pages: which operation a page's scripts start,
// the reload after a server error, the programming consent and the test gate.
#include "devicebench.h"
#include "lumora.h"
#include "pageserver.h"
#include "recordingdialogs.h"
#include "sharedvar.h"
#include "webviewwithpopup.h"

#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWebFrame>
#include <QtTest>

namespace {

QString pageUrl(const QString &name)
{
    return QUrl::fromLocalFile(QStringLiteral(SOURCE_ROOT "/tests/app/pages/") + name).toString();
}

// Writes the start address and the title "Bench"; the window reads this file when it is
// constructed.
void writeStartupFile(const QString &startUrl)
{
    QFile file(QCoreApplication::applicationDirPath() + QStringLiteral("/addInfo.TXT"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write((startUrl + QStringLiteral("\nBench\n")).toUtf8());
}

// The log lives in the Documents folder. The result is empty when the file can't be opened, so
// callers compare against a snapshot taken earlier.
QByteArray logContents()
{
    QFile file(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
               + QStringLiteral("/Progamming-Tool-Logfile.txt"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class PageExchangeTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void markers_data();
    void markers();
    void serverErrorReloadsTheStartPageOnce();
    void programmingConsent_data();
    void programmingConsent();
    void testGate_data();
    void testGate();

private:
    // Shows the markers page with the two scripts' texts and returns when its
    // dispatch has finished.
    void showMarkersPage(lumora &window, const QString &first, const QString &second,
                         const QString &query = QString());

    // One temporary directory serves every test of this object; the environment variable below
    // points the window at it.
    QTemporaryDir portsDir;
};

// init runs before each test, so the variable is set before any window or bench is built.
void PageExchangeTest::init()
{
    // No serial ports unless a test adds simulated devices.
    qputenv("PROGRAMMING_TOOL_PORTS_DIR", portsDir.path().toLocal8Bit());
}

void PageExchangeTest::showMarkersPage(lumora &window, const QString &first, const QString &second,
                                       const QString &query)
{
    // The scripts' texts are put into the page before its dispatch runs: the
    // page is given as HTML with the texts filled in.
    QFile file(QStringLiteral(SOURCE_ROOT "/tests/app/pages/markers.html"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QString html = QString::fromUtf8(file.readAll());
    // The empty script elements are replaced by ones that carry the given text.
    html.replace(QStringLiteral("<script id=\"first\"></script>"),
                 QStringLiteral("<script id=\"first\">") + first + QStringLiteral("</script>"));
    html.replace(QStringLiteral("<script id=\"second\"></script>"),
                 QStringLiteral("<script id=\"second\">") + second + QStringLiteral("</script>"));
    // The page's own test of location.search is replaced by a constant. The answer comes from the
    // query argument: "consent=yes" gives true, anything else false.
    html.replace(QStringLiteral("/consent=yes/.test(location.search)"),
                 query.contains(QLatin1String("consent=yes")) ? QStringLiteral("true")
                                                              : QStringLiteral("false"));
    // With "noconsent", BeforeProgram is renamed, so the page has no such function.
    if (query.contains(QLatin1String("noconsent")))
        html.replace(QStringLiteral("function BeforeProgram()"), QStringLiteral("function Other()"));

    WebViewWithPopup *view = window.sharedVar()->webView;
    QSignalSpy loaded(view, &QWebView::loadFinished);
    view->setHtml(html, QUrl(QStringLiteral("http://bench.invalid/markers.aspx")));
    // The dispatch may already have finished inside setHtml, so loadFinished may have fired; only
    // wait if it has not been seen yet.
    if (loaded.isEmpty())
        QVERIFY(loaded.wait(10000));
}

// The rows hold the two scripts' texts and the box texts expected, in the order they are shown.
void PageExchangeTest::markers_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QStringList>("boxes");

    const QString notFound = QStringLiteral("Unit not found. (010)");
    const QString warning = QStringLiteral("The test switches the outputs.");
    QTest::newRow("no marker") << "var x = 1;" << "" << QStringList();
    // The marker counts even inside a script comment. Without devices, the read reports "Unit not
    // found. (010)".
    QTest::newRow("read") << "// ReadUnit()" << "" << QStringList{notFound};
    // When one script names both markers, the read is the operation started.
    QTest::newRow("read wins within one script") << "// TestUnit() and ReadUnit()" << ""
                                                 << QStringList{notFound};
    // Without devices the test's own discovery fails too, and a failed discovery is
    // not repeated.
    QTest::newRow("read, then test in a later script") << "// ReadUnit()" << "// TestUnit()"
                                                       << QStringList{notFound, warning, notFound};
    // Lower case does not match, so no operation starts and no box appears.
    QTest::newRow("marker is case-sensitive") << "// readunit()" << "" << QStringList();
    QTest::newRow("program") << "// ProgramUnit()" << "" << QStringList{notFound};
}

void PageExchangeTest::markers()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QStringList, boxes);

    RecordingDialogs dialogs;
    writeStartupFile(QStringLiteral("about:blank"));
    lumora window;
    showMarkersPage(window, first, second);
    QStringList shown;
    for (const auto &box : dialogs.boxes)
        shown << box.text;
    // Box texts are compared in the order shown, so an extra or missing box fails the row.
    QCOMPARE(shown, boxes);
}

void PageExchangeTest::serverErrorReloadsTheStartPageOnce()
{
    RecordingDialogs dialogs;
    // A start page that shows a server error itself is loaded again once, not forever.
    {
        PageServer server(QStringLiteral(SOURCE_ROOT "/tests/app/pages"));
        QVERIFY(server.isListening());
        writeStartupFile(server.origin() + QStringLiteral("/server-error.html"));
        lumora window;
        WebViewWithPopup *view = window.sharedVar()->webView;
        QSignalSpy loaded(view, &QWebView::loadFinished);
        // The start page, and its one reload; then the server hears nothing more.
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 2, 10000);
        QCOMPARE(server.requests(), (QList<QByteArray>{"/server-error.html", "/server-error.html"}));
        // After waiting half a second the counts must be unchanged, showing that no third load was
        // started.
        QTest::qWait(500);
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(loaded.size(), 2);
    }

    // Another page with a server error is replaced by the start page.
    writeStartupFile(pageUrl(QStringLiteral("popup-opener.html")));
    lumora window;
    WebViewWithPopup *view = window.sharedVar()->webView;
    QTRY_COMPARE_WITH_TIMEOUT(view->url().fileName(), QStringLiteral("popup-opener.html"), 10000);
    QSignalSpy loaded(view, &QWebView::loadFinished);
    // A server-error page loaded later is not reloaded itself: the window returns to the start
    // page, so the second load ends on popup-opener.html.
    view->load(QUrl(pageUrl(QStringLiteral("server-error.html"))));
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 2, 10000);
    QCOMPARE(view->url().fileName(), QStringLiteral("popup-opener.html"));
    QTest::qWait(300);
    QCOMPARE(loaded.size(), 2);
}

void PageExchangeTest::programmingConsent_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("consent");
    // Only the page that agrees yields consent; a refusal or a missing BeforeProgram yields false.
    QTest::newRow("page agrees") << "consent=yes" << true;
    QTest::newRow("page refuses") << "consent=no" << false;
    QTest::newRow("page has no BeforeProgram") << "noconsent" << false;
}

void PageExchangeTest::programmingConsent()
{
    QFETCH(QString, query);
    QFETCH(bool, consent);

    RecordingDialogs dialogs;
    // An unpaced bench with only a connector board on ttySIM0; no unit is needed for consent.
    DeviceBench bench(portsDir.path(), Pacing::unpaced());
    QVERIFY(bench.addConnectorBoard(QStringLiteral("ttySIM0")));
    writeStartupFile(QStringLiteral("about:blank"));
    lumora window;
    showMarkersPage(window, QString(), QString(), query);
    // The port name is set after the page has loaded, so askProgrammingConsent can reach the
    // board.
    window.sharedVar()->connectorPortName = QStringLiteral("ttySIM0");

    // The serial contains a double quote. It must reach the page's script intact and read back
    // unchanged as sSerialNumber.
    const QString serial = QStringLiteral("01.02.03-AB\"C-0000042");
    QCOMPARE(window.askProgrammingConsent(serial), consent);
    QCOMPARE(window.sharedVar()->evaluate(QStringLiteral("sSerialNumber")).toString(), serial);
    QVERIFY(dialogs.boxes.isEmpty());
    // Refused: the board shows the failure; agreed: nothing is sent to it.
    QCOMPARE(bench.led(QStringLiteral("ttySIM0")),
             consent ? DeviceBench::BoardLed::Off : DeviceBench::BoardLed::Red);
}

void PageExchangeTest::testGate_data()
{
    QTest::addColumn<QString>("generation");
    QTest::addColumn<bool>("refused");
    // Only generation 2 passes the gate; generation 3 and an empty generation are refused.
    QTest::newRow("generation 2") << "2" << false;
    QTest::newRow("generation 3") << "3" << true;
    QTest::newRow("no generation") << "" << true;
}

void PageExchangeTest::testGate()
{
    QFETCH(QString, generation);
    QFETCH(bool, refused);

    RecordingDialogs dialogs;
    DeviceBench bench(portsDir.path(), Pacing::unpaced());
    QVERIFY(bench.addConnectorBoard(QStringLiteral("ttySIM0")));
    writeStartupFile(QStringLiteral("about:blank"));
    lumora window;
    showMarkersPage(window, QString(), QString());
    window.sharedVar()->connectorPortName = QStringLiteral("ttySIM0");
    window.sharedVar()->unitData.serialNumber = QStringLiteral("01.03.03-ABCD-0000042");
    // Log snapshot, so only the lines written by the refusal are checked.
    const QByteArray logBefore = logContents();

    QCOMPARE(window.refuseUntestableUnit(generation), refused);
    if (!refused) {
        QVERIFY(dialogs.boxes.isEmpty());
        QCOMPARE(bench.led(QStringLiteral("ttySIM0")), DeviceBench::BoardLed::Off);
        return;
    }
    QCOMPARE(dialogs.boxes.size(), 1);
    // The box shows the text with the code in parentheses, while the log line holds serial, text
    // and code separated by tabs.
    QCOMPARE(dialogs.boxes.first().text, QStringLiteral("No test algorithm for this unit. (4251 )"));
    QVERIFY(logContents().mid(logBefore.size()).endsWith(
        "\t01.03.03-ABCD-0000042\tNo test algorithm for this unit.\t4251\n"));
    // A refusal also turns the board's LED red and its power switch off.
    QCOMPARE(bench.led(QStringLiteral("ttySIM0")), DeviceBench::BoardLed::Red);
    QCOMPARE(bench.powerSwitch(QStringLiteral("ttySIM0")), false);
}

QTEST_MAIN(PageExchangeTest)
#include "tst_pageexchange.moc"
