#include "webviewwithpopup.h"

#include "downloadmgr.h"
#include "modaldialogs.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMarginsF>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QWebFrame>
#include <QWebSettings>

namespace {
// Pop-up windows of the pages (result reports) are small portrait windows.
constexpr int popupWidth = 600;
constexpr int popupHeight = 800;
// Printed pop-ups keep this margin on every side of the sheet.
constexpr qreal printMarginMm = 17.0;

// Links to other sites go to the desktop only for http, https and mailto.
bool mayHandToDesktop(const QUrl &url)
{
    // The desktop would start whatever program is registered for a scheme; a page
    // (or what was injected into a plain-http page) must not launch those.
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https")
        || scheme == QLatin1String("mailto");
}
} // namespace

WebViewWithPopup::WebViewWithPopup(QWidget *parent)
    : QWebView(parent)
{
    // One cookie jar for the main page and every pop-up, kept in memory for this run.
    cookieJar = new QNetworkCookieJar;
    manager = page()->networkAccessManager();
    manager->setCookieJar(cookieJar);

    page()->settings()->setAttribute(QWebSettings::JavascriptEnabled, true);
    page()->settings()->setAttribute(QWebSettings::JavascriptCanOpenWindows, true);
    page()->setForwardUnsupportedContent(true);
    page()->setLinkDelegationPolicy(QWebPage::DelegateExternalLinks);
    page()->mainFrame()->setScrollBarPolicy(Qt::Vertical, Qt::ScrollBarAlwaysOn);

    connect(page(), &QWebPage::linkClicked, this, &WebViewWithPopup::linkclicked);
    connect(page(), &QWebPage::downloadRequested, this, &WebViewWithPopup::downloadRequested);
    connect(page(), &QWebPage::unsupportedContent, this, &WebViewWithPopup::unsupportedContent);

    downloads = new DownloadMgr(this, manager);
}

bool WebViewWithPopup::isSameSite(const QUrl &a, const QUrl &b)
{
    const auto siteOnly = QUrl::RemovePath | QUrl::RemoveQuery;
    return a.adjusted(siteOnly) == b.adjusted(siteOnly);
}

void WebViewWithPopup::linkclicked(QUrl url)
{
    if (!url.isValid())
        return;
    if (isSameSite(url, this->url()))
        load(url);
    else if (mayHandToDesktop(url))
        QDesktopServices::openUrl(url);
}

void WebViewWithPopup::downloadRequested(QNetworkRequest request)
{
    // Only the web application's own site may have files saved on this computer.
    if (isSameSite(request.url(), url()))
        downloads->probeDownload(request);
}

void WebViewWithPopup::unsupportedContent(QNetworkReply *reply)
{
    if (!reply)
        return;
    // A script can navigate anywhere, past the rule for links: like a download
    // request, only a response of the page's own site is saved, judged by where
    // the response finally came from after any redirects.
    if (isSameSite(reply->url(), url())) {
        downloads->handleUnsupportedContent(reply);
        return;
    }
    reply->abort();
    reply->deleteLater();
}

void WebViewWithPopup::contextMenuEvent(QContextMenuEvent *event)
{
    // Links must not open outside the flow of the pages.
    page()->action(QWebPage::OpenLinkInNewWindow)->setEnabled(false);
    page()->action(QWebPage::OpenLink)->setEnabled(false);
    QWebView::contextMenuEvent(event);
}

QWebView *WebViewWithPopup::createWindow(QWebPage::WebWindowType)
{
    auto *window = new QMainWindow(this);
    emit needWindowTitle(window);
    window->setWindowModality(Qt::WindowModal);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(popupWidth, popupHeight);

    auto *view = new QWebView(window);
    popup = view;
    window->setCentralWidget(view);
    view->setAttribute(Qt::WA_DeleteOnClose);

    // The pop-up shares the main page's network access, so cookies and login carry over.
    auto *popupPage = new QWebPage(view);
    popupPage->setNetworkAccessManager(manager);
    view->setPage(popupPage);
    view->show();

    connect(popupPage, &QWebPage::printRequested, this, &WebViewWithPopup::onPrintRequested);

    // The program and test operations set a wait cursor before the page opens
    // its result window; the new window ends that wait.
    QGuiApplication::restoreOverrideCursor();
    QCoreApplication::processEvents();
    return view;
}

void WebViewWithPopup::onPrintRequested(QWebFrame *frame)
{
    if (!frame)
        return;
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setPageMargins(QMarginsF(printMarginMm, printMarginMm, printMarginMm, printMarginMm),
                           QPageLayout::Millimeter);
    if (!ModalDialogs::current().print(&printer, this))
        return;

    QPainter painter;
    if (!painter.begin(&printer))
        return;
    renderWhole(frame, &painter);
    painter.end();
}

void WebViewWithPopup::renderWhole(QWebFrame *frame, QPainter *painter)
{
    // The page of the requesting frame (not the newest pop-up's) is laid out at the
    // size of its whole document, so all of it is drawn; what does not fit the sheet
    // is cut off. Afterwards the page gets back the viewport of its view, or the
    // pop-up could no longer be scrolled.
    QWebPage *printedPage = frame->page();
    QWebFrame *mainFrame = printedPage->mainFrame();
    const QSize viewport = printedPage->viewportSize();
    const QPoint scrolled = mainFrame->scrollPosition();
    printedPage->setViewportSize(mainFrame->contentsSize());
    frame->render(painter);
    printedPage->setViewportSize(viewport);
    mainFrame->setScrollPosition(scrolled);
}
