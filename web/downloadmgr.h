#pragma once

#include <QFile>
#include <QPointer>
#include <QUrl>
#include <QWidget>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QProgressDialog;

// Saves the files that the pages offer for download: asks where to save them,
// fetches them with the page's own network access (cookies and login apply),
// shows the progress with a cancel button and reports failures. One download
// runs at a time; a page's request for another one meanwhile is refused with a box.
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

public slots:
    void getHeaders(QNetworkReply *reply);
    void httpReadyRead();
    void httpDownloadFinished();
    void updateDownloadProgress(qint64 bytesRead, qint64 totalBytes);
    void cancelDownload();

private:
    bool acceptsAddress(const QUrl &address) const;
    bool refuseWhileRunning();
    void abandonProbe();
    void downloadFile();
    void startRequest(const QUrl &url);
    void closeTargetFile(bool removeFromDisk);
    void finishDownload();
    void showInformation(const QString &text);

    QUrl downloadUrl;
    // Guarded: the page's manager, which owns its replies, may go before this object.
    QPointer<QNetworkReply> reply;
    QProgressDialog *progressDialog = nullptr;
    QFile *targetFile = nullptr;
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
};
