#pragma once

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <QWebPage>
#include <QWebView>

class DownloadMgr;
class QMainWindow;
class QNetworkAccessManager;
class QNetworkCookieJar;
class QNetworkReply;
class QPainter;
class QWebFrame;

// The web view that fills the main window: JavaScript on and allowed to open
// windows, links to other sites handed to the desktop, downloads handed to the
// download manager, and pop-up windows that can print their content.
class WebViewWithPopup : public QWebView
{
    Q_OBJECT
public:
    explicit WebViewWithPopup(QWidget *parent = nullptr);

    // Two addresses are the same site when they are equal without path and query.
    static bool isSameSite(const QUrl &a, const QUrl &b);

    QNetworkAccessManager *networkAccessManager() const { return manager; }
    DownloadMgr *downloadManager() const { return downloads; }
    // The view of the latest pop-up window (null when none is open).
    QWebView *popupView() const { return popup; }

    // Draws the frame with its page's whole document laid out (what printing a
    // pop-up puts on the sheet); the page keeps its viewport size.
    static void renderWhole(QWebFrame *frame, QPainter *painter);

signals:
    void needWindowTitle(QMainWindow *newWindow);

public slots:
    void onPrintRequested(QWebFrame *frame);
    void linkclicked(QUrl url);
    void downloadRequested(QNetworkRequest request);
    void unsupportedContent(QNetworkReply *reply);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    QWebView *createWindow(QWebPage::WebWindowType type) override;

private:
    QNetworkCookieJar *cookieJar = nullptr;
    QNetworkAccessManager *manager = nullptr;
    QPointer<QWebView> popup;
    DownloadMgr *downloads = nullptr;
};
