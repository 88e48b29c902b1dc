#include "downloadmgr.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

DownloadMgr::DownloadMgr(QWidget *parent, QNetworkAccessManager *manager)
    : QWidget(parent)
    , manager(manager)
{
}

DownloadMgr::~DownloadMgr() = default;

bool DownloadMgr::probeDownload(const QNetworkRequest &)
{
    return false;
}

bool DownloadMgr::handleUnsupportedContent(QNetworkReply *)
{
    return false;
}

void DownloadMgr::getHeaders(QNetworkReply *) {}
void DownloadMgr::httpReadyRead() {}
void DownloadMgr::httpDownloadFinished() {}
void DownloadMgr::updateDownloadProgress(qint64, qint64) {}
void DownloadMgr::cancelDownload() {}
void DownloadMgr::downloadFile() {}
void DownloadMgr::startRequest(const QUrl &) {}
