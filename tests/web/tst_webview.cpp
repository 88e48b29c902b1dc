// The web view's rules for links and the context menu.
#include "recordingdialogs.h"
#include "webviewwithpopup.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QtTest>

class WebViewTest : public QObject
{
    Q_OBJECT

private slots:
    void sameSite_data();
    void sameSite();
    void linkToSameSiteLoadsInTheView();
    void contextMenuDisablesLinkOpening();
};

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
    QTest::newRow("other fragment") << base << "http://bench.example:8080/app/read.aspx#top" << false;
    QTest::newRow("other port") << base << "http://bench.example:8081/app/read.aspx" << false;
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
    QCOMPARE(WebViewWithPopup::isSameSite(QUrl(a), QUrl(b)), same);
    QCOMPARE(WebViewWithPopup::isSameSite(QUrl(b), QUrl(a)), same);
}

void WebViewTest::linkToSameSiteLoadsInTheView()
{
    WebViewWithPopup view;
    const QUrl start(QStringLiteral("about:blank"));
    view.load(start);
    // An invalid address is ignored.
    view.linkclicked(QUrl(QStringLiteral("http://[broken")));
    QCOMPARE(view.url(), start);
    // about:blank has no host: a link to about:blank?x is the same site and loads here.
    const QUrl next(QStringLiteral("about:blank?second"));
    view.linkclicked(next);
    QTRY_COMPARE(view.url(), next);
}

void WebViewTest::contextMenuDisablesLinkOpening()
{
    RecordingDialogs dialogs;
    WebViewWithPopup view;
    view.setHtml(QStringLiteral("<body style='margin:0'><a href='http://bench.example/x' "
                                "style='display:block;width:400px;height:300px'>link</a></body>"));
    view.resize(400, 300);
    view.show();

    // Look at the menu while it is open, then close it.
    bool menuShown = false;
    bool offersOpenLink = false;
    bool openLinkEnabled = true;
    bool openInNewWindowEnabled = true;
    bool copyLinkEnabled = false;
    QTimer::singleShot(0, [&] {
        QWidget *menu = QApplication::activePopupWidget();
        if (!menu)
            return;
        menuShown = true;
        QAction *openLink = view.page()->action(QWebPage::OpenLink);
        offersOpenLink = menu->actions().contains(openLink);
        openLinkEnabled = openLink->isEnabled();
        openInNewWindowEnabled = view.page()->action(QWebPage::OpenLinkInNewWindow)->isEnabled();
        copyLinkEnabled = view.page()->action(QWebPage::CopyLinkToClipboard)->isEnabled();
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20), view.mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(&view, &event);

    QVERIFY(menuShown);
    QVERIFY(offersOpenLink); // the pointer is over the link
    QVERIFY(!openLinkEnabled);
    QVERIFY(!openInNewWindowEnabled);
    QVERIFY(copyLinkEnabled); // the other entries stay as the standard menu has them
}

QTEST_MAIN(WebViewTest)
#include "tst_webview.moc"
