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
// shows the progress with a cancel button and reports failures.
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
    bool handleUnsupportedContent(QNetworkReply *reply);

public slots:
    void getHeaders(QNetworkReply *reply);
    void httpReadyRead();
    void httpDownloadFinished();
    void updateDownloadProgress(qint64 bytesRead, qint64 totalBytes);
    void cancelDownload();

private:
    void downloadFile();
    void startRequest(const QUrl &url);

    QUrl downloadUrl;
    QNetworkReply *reply = nullptr;
    QProgressDialog *progressDialog = nullptr;
    QFile *targetFile = nullptr;
    bool downloadAborted = false;
    QString suggestedFileName;
    QString targetPath;
    QNetworkAccessManager *manager = nullptr;
};
