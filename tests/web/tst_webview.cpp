// The web view's rules for links, the context menu and printing pop-ups.
#include "recordingdialogs.h"
#include "webviewwithpopup.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QWebFrame>
#include <QtTest>

namespace {
// Every scheme a link in the tests uses: whatever the view hands to the desktop
// lands in the recorder, never in a program of this computer.
const QStringList linkSchemes{"http", "https", "mailto", "file", "ftp", "tel", "bench-tool",
                              "javascript"};
// Upper bound in milliseconds for each wait on a load, a pop-up or its content in
// printedPopupStillScrolls.
constexpr int loadMs = 10000;
} // namespace

// Stands in for the desktop's handlers of link addresses.
class DesktopRecorder : public QObject
{
    Q_OBJECT
public:
    // Every URL handed to open, in arrival order; init empties it before each test function.
    QList<QUrl> opened;
public slots:
    // Registered by name as the handler for every scheme in linkSchemes, so desktop hand-overs
    // arrive here.
    void open(const QUrl &url) { opened.append(url); }
};

// Tests WebViewWithPopup's same-site rule, where clicked links go, the state of the link entries
// in its context menu, and that printing one of two pop-ups leaves both scrollable.
class WebViewTest : public QObject
{
    Q_OBJECT

private slots:
    // Clears the recorder and routes every scheme in linkSchemes to it before each test function
    // runs.
    void init();
    // Removes the handlers again after each test function, so the recorder is not left registered.
    void cleanup();

    // Pairs of addresses and whether isSameSite must call them the same site.
    void sameSite_data();
    void sameSite();
    void linkClicked_data();
    void linkClicked();
    void contextMenuDisablesLinkOpening();
    void printedPopupStillScrolls_data();
    void printedPopupStillScrolls();

private:
    DesktopRecorder desktop;
};

void WebViewTest::init()
{
    desktop.opened.clear();
    for (const QString &scheme : linkSchemes)
        QDesktopServices::setUrlHandler(scheme, &desktop, "open");
}

void WebViewTest::cleanup()
{
    for (const QString &scheme : linkSchemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

void WebViewTest::sameSite_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");

    const QString base = QStringLiteral("http://bench.example:8080/app/read.aspx?unit=1");
    QTest::newRow("identical") << base << base << true;
    QTest::newRow("other path") << base << "http://bench.example:8080/other/page.aspx" << true;
    QTest::newRow("other query") << base << "http://bench.example:8080/app/read.aspx?unit=2" << true;
    QTest::newRow("no path") << base << "http://bench.example:8080" << true;
    // Only the fragment differs, and this still counts as another site.
    QTest::newRow("other fragment") << base << "http://bench.example:8080/app/read.aspx#top" << false;
    QTest::newRow("other port") << base << "http://bench.example:8081/app/read.aspx" << false;
    // The base names port 8080 explicitly; leaving the port out means http's default, so the ports
    // differ.
    QTest::newRow("default port") << base << "http://bench.example/app/read.aspx" << false;
    QTest::newRow("other scheme") << base << "https://bench.example:8080/app/read.aspx" << false;
    QTest::newRow("other host") << base << "http://other.example:8080/app/read.aspx" << false;
    QTest::newRow("user info") << base << "http://user@bench.example:8080/app/read.aspx" << false;
}

void WebViewTest::sameSite()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    // Checked in both orders, so the rule must be symmetric.
    QCOMPARE(WebViewWithPopup::isSameSite(QUrl(a), QUrl(b)), same);
    QCOMPARE(WebViewWithPopup::isSameSite(QUrl(b), QUrl(a)), same);
}

// handedOver means the link reaches the recorder; loadsHere means the view itself navigates to it.
void WebViewTest::linkClicked_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("handedOver"); // to the desktop
    QTest::addColumn<bool>("loadsHere");

    // about:blank has no host: a link to about:blank?x is the same site and loads here.
    QTest::newRow("same site") << "about:blank?second" << false << true;
    // Another site over http or https, or a mail address, goes to the desktop and the view stays
    // put.
    QTest::newRow("other site, https") << "https://help.example/unit.html" << true << false;
    QTest::newRow("other site, http") << "http://help.example:8080/unit.html" << true << false;
    QTest::newRow("mail address") << "mailto:service@bench.example?subject=unit" << true << false;
    // From here on, nothing goes to the desktop and nothing loads; the view keeps its start page.
    QTest::newRow("local file") << "file:///etc/passwd" << false << false;
    QTest::newRow("ftp") << "ftp://files.example/firmware.bin" << false << false;
    QTest::newRow("telephone") << "tel:+4930123456" << false << false;
    QTest::newRow("registered program") << "bench-tool://erase?all=1" << false << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false << false;
    // The unclosed bracket makes the QUrl invalid.
    QTest::newRow("invalid address") << "http://[broken" << false << false;
}

void WebViewTest::linkClicked()
{
    QFETCH(QString, address);
    QFETCH(bool, handedOver);
    QFETCH(bool, loadsHere);

    WebViewWithPopup view;
    const QUrl start(QStringLiteral("about:blank"));
    view.load(start);
    const QUrl link(address);
    // Called directly, as a click on the link would call it.
    view.linkclicked(link);
    // Lets queued work from the click run before the checks.
    QCoreApplication::processEvents();

    // Compares the whole list, so exactly one hand-over of this link, or none at all.
    QCOMPARE(desktop.opened, handedOver ? QList<QUrl>{link} : QList<QUrl>());
    // Loading is asynchronous, so the new address is awaited; the other branch checks at once that
    // nothing replaced the start page.
    if (loadsHere)
        QTRY_COMPARE(view.url(), link);
    else
        QCOMPARE(view.url(), start);
}

void WebViewTest::contextMenuDisablesLinkOpening()
{
    RecordingDialogs dialogs;
    WebViewWithPopup view;
    // With no margin the link fills the whole 400 by 300 view, so the point 20,20 lies on it.
    view.setHtml(QStringLiteral("<body style='margin:0'><a href='http://bench.example/x' "
                                "style='display:block;width:400px;height:300px'>link</a></body>"));
    view.resize(400, 300);
    view.show();

    // Look at the menu while it is open, then close it.
    bool menuShown = false;
    // Each flag starts at the value that fails its check, so a timer that finds no menu fails the
    // test.
    bool offersOpenLink = false;
    bool openLinkEnabled = true;
    bool openInNewWindowEnabled = true;
    bool copyLinkEnabled = false;
    // The menu runs its own loop inside sendEvent; this zero timer fires within that loop, so the
    // checks after sendEvent see what it recorded.
    QTimer::singleShot(0, [&] {
        QWidget *menu = QApplication::activePopupWidget();
        if (!menu)
            return;
        menuShown = true;
        // Checks for the page's own OpenLink action object among the menu's entries.
        QAction *openLink = view.page()->action(QWebPage::OpenLink);
        offersOpenLink = menu->actions().contains(openLink);
        openLinkEnabled = openLink->isEnabled();
        openInNewWindowEnabled = view.page()->action(QWebPage::OpenLinkInNewWindow)->isEnabled();
        copyLinkEnabled = view.page()->action(QWebPage::CopyLinkToClipboard)->isEnabled();
        // Closing the menu ends its loop and lets sendEvent return.
        menu->close();
    });
    // Local and global positions name the same point over the link.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20), view.mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(&view, &event);

    QVERIFY(menuShown);
    QVERIFY(offersOpenLink); // the pointer is over the link
    QVERIFY(!openLinkEnabled);
    QVERIFY(!openInNewWindowEnabled);
    QVERIFY(copyLinkEnabled); // the other entries stay as the standard menu has them
}

void WebViewTest::printedPopupStillScrolls_data()
{
    // Chooses which of the two open pop-ups is printed.
    QTest::addColumn<bool>("printNewer"); // of the two pop-ups that are open
    QTest::newRow("newer pop-up") << true;
    QTest::newRow("older pop-up") << false;
}

void WebViewTest::printedPopupStillScrolls()
{
    QFETCH(bool, printNewer);

    // A report far taller than its pop-up, ending in a red bar.
    constexpr int reportHeight = 3000;
    // The bar's 40 pixels end the report; the sample near the sheet's bottom lands in its middle.
    constexpr int barHeight = 40;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile report(dir.filePath(QStringLiteral("report.html")));
    QVERIFY(report.open(QIODevice::WriteOnly));
    report.write(QStringLiteral("<html><body style='margin:0'><div style='height:%1px'>Report</div>"
                                "<div style='height:%2px;background:#ff0000'></div></body></html>")
                     .arg(reportHeight)
                     .arg(barHeight)
                     .toUtf8());
    report.close();

    RecordingDialogs dialogs;
    // RecordingDialogs writes the print output to this file; the test later needs it to be
    // non-empty.
    dialogs.printPdfPath = dir.filePath(QStringLiteral("report.pdf"));
    WebViewWithPopup view;
    // Set up before setHtml so a loadFinished during the call is still counted.
    QSignalSpy loaded(&view, &QWebView::loadFinished);
    // The base URL ends in a slash, so report.html resolves inside the temporary folder.
    view.setHtml(QStringLiteral("<script>function openReport() { window.open('report.html'); }"
                                "</script>"),
                 QUrl::fromLocalFile(dir.path() + QLatin1Char('/')));
    // The load may already have finished; otherwise wait for it.
    QVERIFY(loaded.count() == 1 || loaded.wait(loadMs));

    // QPointer turns null instead of dangling if a pop-up is deleted.
    QList<QPointer<QWebView>> popups;
    for (int i = 0; i < 2; ++i) {
        view.page()->mainFrame()->evaluateJavaScript(QStringLiteral("openReport()"));
        // Waits for a pop-up not yet in the list, so the second round yields a second window.
        QTRY_VERIFY_WITH_TIMEOUT(view.popupView() && !popups.contains(view.popupView()), loadMs);
        popups.append(view.popupView());
        // Content taller than the report shows report.html loaded, not an empty page.
        QTRY_VERIFY_WITH_TIMEOUT(
            popups.last()->page()->mainFrame()->contentsSize().height() > reportHeight, loadMs);
    }
    QList<QSize> viewports;
    for (const QPointer<QWebView> &popup : popups) {
        viewports.append(popup->page()->viewportSize());
        QVERIFY(!viewports.last().isEmpty());
        // A viewport shorter than the report is what makes scrolling possible later.
        QVERIFY(viewports.last().height() < reportHeight);
    }

    QWebFrame *printed = popups.at(printNewer ? 1 : 0)->page()->mainFrame();
    printed->evaluateJavaScript(QStringLiteral("window.print()"));
    // Exactly one print dialog for the one window.print().
    QCOMPARE(dialogs.printDialogs, 1);
    QVERIFY(QFileInfo(dialogs.printPdfPath).size() > 0);

    // Both pop-ups keep the viewport of their windows and can still be scrolled.
    for (int i = 0; i < popups.size(); ++i) {
        QWebPage *page = popups.at(i)->page();
        QCOMPARE(page->viewportSize(), viewports.at(i));
        // Scrolling to 500 only sticks if the viewport is still shorter than the content.
        page->mainFrame()->setScrollPosition(QPoint(0, 500));
        QCOMPARE(page->mainFrame()->scrollPosition(), QPoint(0, 500));
    }

    // What goes onto the sheet is the printed pop-up's whole report, down to the bar.
    const QSize contents = printed->contentsSize();
    // Sized to the whole content, not to the viewport.
    QImage sheet(contents, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    WebViewWithPopup::renderWhole(printed, &painter);
    painter.end();
    // For content 3040 pixels high, y is 3040 minus 20, so 3020, in the bar.
    QCOMPARE(sheet.pixelColor(10, contents.height() - barHeight / 2), QColor(Qt::red));
    // Rendering the whole report must not move the scroll position set above.
    QCOMPARE(printed->scrollPosition(), QPoint(0, 500));
    // Nor change the printed pop-up's viewport.
    QCOMPARE(printed->page()->viewportSize(), viewports.at(printNewer ? 1 : 0));
}

QTEST_MAIN(WebViewTest)
#include "tst_webview.moc"
