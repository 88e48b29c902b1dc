#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QProgressDialog;
class QSaveFile;

// Saves the files that the pages offer for download: asks where to save them,
// fetches them with the page's own network access (cookies and login apply),
// shows the progress with a cancel button and reports failures. The file is
// written beside its target under a temporary name and takes the target's place
// only when it is complete, so a failed or cancelled download leaves a file of
// that name as it was. One download runs at a time; a page's request for another
// one meanwhile is refused with a box.
class DownloadMgr : public QWidget
{
    Q_OBJECT
public:
    DownloadMgr(QWidget *parent, QNetworkAccessManager *manager);
    ~DownloadMgr() override;

    // A page's request to save a linked resource: sends a HEAD request to learn
    // the file name. Returns true when the request was sent.
    bool probeDownload(const QNetworkRequest &request);
    // A response the web view cannot show: downloads it anew. Returns true when started.
    // Takes the reply over from the web view and deletes it.
    bool handleUnsupportedContent(QNetworkReply *reply);

    // True from a request until its download has finished, failed or was cancelled.
    bool isBusy() const;

    // Whether the user may be asked to follow a redirect from one address to the
    // other: only to http and https, and never from https down to http.
    static bool mayOfferRedirect(const QUrl &from, const QUrl &to);

public slots:
    void getHeaders(QNetworkReply *reply);
    void httpReadyRead();
    void httpDownloadFinished();
    void updateDownloadProgress(qint64 bytesRead, qint64 totalBytes);
    void cancelDownload();
    void httpRedirected(const QUrl &url);

private:
    bool acceptsAddress(const QUrl &address) const;
    bool refuseWhileRunning();
    void abandonProbe();
    void downloadFile();
    void startRequest(const QUrl &url);
    void discardTargetFile();
    void finishDownload();
    void showInformation(const QString &text);

    QUrl downloadUrl;
    // Guarded: the page's manager, which owns its replies, may go before this object.
    QPointer<QNetworkReply> reply;
    QProgressDialog *progressDialog = nullptr;
    QSaveFile *targetFile = nullptr;
    bool downloadAborted = false;
    QString suggestedFileName;
    QString targetPath;
    QNetworkAccessManager *manager = nullptr;

    // The HEAD request of probeDownload whose answer is awaited; other HEAD
    // answers on the page's manager (the page's own traffic) are not downloads.
    QPointer<QNetworkReply> probeReply;
    // The save dialog is open.
    bool choosingTarget = false;
    // Why writing the target file failed; the download is then aborted.
    QString writeError;
    // Why a redirect was not offered; the download is then aborted and failed.
    QString refusedRedirect;
};
