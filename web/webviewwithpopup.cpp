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
    if (!isSameSite(url, this->url()))
        QDesktopServices::openUrl(url);
    else
        load(url);
}

void WebViewWithPopup::downloadRequested(QNetworkRequest request)
{
    // Only the web application's own site may have files saved on this computer.
    if (isSameSite(request.url(), url()))
        downloads->probeDownload(request);
}

void WebViewWithPopup::unsupportedContent(QNetworkReply *reply)
{
    downloads->handleUnsupportedContent(reply);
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

    // Lay out the whole document, then draw it onto one sheet; what does not fit is cut off.
    QWebPage *printedPage = frame->page();
    if (popup && popup->page())
        printedPage = popup->page();
    printedPage->setViewportSize(printedPage->mainFrame()->contentsSize());
    QPainter painter;
    if (!painter.begin(&printer))
        return;
    frame->render(&painter);
    painter.end();
}
