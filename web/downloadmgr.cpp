#include "downloadmgr.h"

#include "downloadname.h"
#include "modaldialogs.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressDialog>
#include <QSaveFile>
#include <QStandardPaths>

#include <limits>

namespace {
// The reply keeps at most this much of the body that is not yet written to the
// file; the rest waits in the network, so a large file never collects in memory.
constexpr qint64 replyReadBufferSize = 1024 * 1024;
// The progress dialog counts in int; larger files are counted in KiB steps.
constexpr qint64 progressScaleStep = 1024;

const QString boxTitle = QStringLiteral(" ");
const QString alreadyRunningText =
    QStringLiteral("A download is already running. Please wait until it has finished.");

QString unableToSaveText(const QString &fileName, const QString &error)
{
    return QStringLiteral("Unable to save the file <b>") + fileName.toHtmlEscaped()
        + QStringLiteral("</b>: ") + error;
}
} // namespace

DownloadMgr::DownloadMgr(QWidget *parent, QNetworkAccessManager *accessManager)
    : QWidget(parent)
    , manager(accessManager)
{
    // Only the parent of the dialogs; as a visible child it would cover a corner
    // of the page and swallow its clicks.
    hide();
    connect(manager, &QNetworkAccessManager::finished, this, &DownloadMgr::getHeaders);
}

DownloadMgr::~DownloadMgr()
{
    // The program closes while a download runs: the partial file is not the document.
    abandonProbe();
    if (reply) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    discardTargetFile();
}

bool DownloadMgr::isBusy() const
{
    return probeReply || choosingTarget || reply;
}

bool DownloadMgr::mayOfferRedirect(const QUrl &from, const QUrl &to)
{
    // Any other scheme would let a server answer with a local file ("file:") or
    // hand the request to some other program; from https down to http the file
    // would travel unprotected and could be replaced on the way.
    const QString scheme = to.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    return !(from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
             && scheme == QLatin1String("http"));
}

bool DownloadMgr::acceptsAddress(const QUrl &address) const
{
    const QString text = address.toString();
    if (text.startsWith(QLatin1String("javascript:")) || text.startsWith(QLatin1String("mailto:")))
        return false;
    return !address.fileName(QUrl::FullyDecoded).isEmpty();
}

bool DownloadMgr::refuseWhileRunning()
{
    // The members hold one download; a second one would take over the running
    // one's reply and file. A request whose HEAD answer is still awaited has shown
    // nothing yet and is simply replaced by the newer one (abandonProbe).
    if (!choosingTarget && !reply)
        return false;
    showInformation(alreadyRunningText);
    return true;
}

void DownloadMgr::abandonProbe()
{
    if (!probeReply)
        return;
    QNetworkReply *probe = probeReply;
    probeReply = nullptr; // getHeaders ignores the answer that abort() delivers
    probe->abort();
    probe->deleteLater();
}

bool DownloadMgr::probeDownload(const QNetworkRequest &request)
{
    const QUrl address = request.url();
    if (!acceptsAddress(address))
        return false;
    if (refuseWhileRunning())
        return false;
    abandonProbe();
    downloadUrl = address;
    probeReply = manager->head(request);
    return true;
}

void DownloadMgr::getHeaders(QNetworkReply *finishedReply)
{
    // The page's manager finishes all the page's traffic here, its own HEAD
    // requests included; only the answer to probeDownload names a download.
    if (finishedReply->operation() != QNetworkAccessManager::HeadOperation
        || finishedReply != probeReply)
        return;
    probeReply = nullptr;
    // Header names are case-insensitive (rawHeader compares them so); a header the
    // server repeats arrives joined, and the last file name in it counts.
    suggestedFileName = DownloadName::proposed(finishedReply->rawHeader("Content-Disposition"),
                                               downloadUrl);
    finishedReply->deleteLater();
    downloadFile();
}

bool DownloadMgr::handleUnsupportedContent(QNetworkReply *unsupported)
{
    if (!unsupported)
        return false;
    const QUrl address = unsupported->url();
    const QByteArray disposition = unsupported->rawHeader("Content-Disposition");
    // The web view hands the reply over. The file is fetched anew below, so this
    // reply must not go on receiving the whole body into memory.
    unsupported->abort();
    unsupported->deleteLater();

    if (!acceptsAddress(address))
        return false;
    if (refuseWhileRunning())
        return false;
    abandonProbe();
    downloadUrl = address;
    suggestedFileName = DownloadName::proposed(disposition, address);
    downloadFile();
    return true;
}

void DownloadMgr::downloadFile()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    choosingTarget = true;
    targetPath = ModalDialogs::current().saveFileName(
        this, boxTitle, folder + QLatin1Char('/') + suggestedFileName);
    choosingTarget = false;
    if (targetPath.isEmpty())
        return;

    const QString fileName = QFileInfo(targetPath).fileName();
    // A temporary file beside the target; an existing file of that name stays
    // untouched until the download is complete.
    targetFile = new QSaveFile(targetPath, this);
    if (!targetFile->open(QIODevice::WriteOnly)) {
        const QString error = targetFile->errorString();
        delete targetFile;
        targetFile = nullptr;
        showInformation(unableToSaveText(fileName, error));
        return;
    }

    progressDialog = new QProgressDialog(this);
    progressDialog->setWindowTitle(boxTitle);
    connect(progressDialog, &QProgressDialog::canceled, this, &DownloadMgr::cancelDownload);
    downloadAborted = false;
    writeError.clear();
    refusedRedirect.clear();
    progressDialog->setLabelText(QStringLiteral("Downloading <b>") + fileName.toHtmlEscaped()
                                 + QStringLiteral("</b>."));
    startRequest(downloadUrl);
}

void DownloadMgr::startRequest(const QUrl &url)
{
    QNetworkRequest request(QUrl(url.toString()));
    // Each redirect is announced by redirected() and followed only after
    // redirectAllowed(); the redirect answer's own body is never delivered.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    reply = manager->get(request);
    reply->setReadBufferSize(replyReadBufferSize);
    connect(reply, &QNetworkReply::redirected, this, &DownloadMgr::httpRedirected);
    connect(reply, &QNetworkReply::readyRead, this, &DownloadMgr::httpReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, &DownloadMgr::updateDownloadProgress);
    connect(reply, &QNetworkReply::finished, this, &DownloadMgr::httpDownloadFinished);
}

void DownloadMgr::httpReadyRead()
{
    if (!reply || !targetFile || !writeError.isEmpty())
        return;
    // Written as it arrives, so memory stays flat however large the file is.
    const QByteArray chunk = reply->readAll();
    if (targetFile->write(chunk) != chunk.size()) {
        // A full disk or a lost drive: the file would be incomplete, so the
        // download stops and is reported as not saved.
        writeError = targetFile->errorString();
        reply->abort();
    }
}

void DownloadMgr::updateDownloadProgress(qint64 bytesRead, qint64 totalBytes)
{
    if (downloadAborted || !progressDialog)
        return;
    if (totalBytes < 0) {
        // The server sent no length: the dialog shows that it is busy.
        progressDialog->setRange(0, 0);
        return;
    }
    qint64 scale = 1;
    while (totalBytes / scale > std::numeric_limits<int>::max())
        scale *= progressScaleStep;
    progressDialog->setMaximum(static_cast<int>(totalBytes / scale));
    progressDialog->setValue(static_cast<int>(bytesRead / scale));
}

void DownloadMgr::cancelDownload()
{
    downloadAborted = true;
    if (reply)
        reply->abort();
}

void DownloadMgr::httpRedirected(const QUrl &url)
{
    QNetworkReply *redirecting = qobject_cast<QNetworkReply *>(sender());
    if (!reply || redirecting != reply)
        return;
    if (!mayOfferRedirect(downloadUrl, url)) {
        refusedRedirect =
            QStringLiteral("Redirect to ") + url.toString() + QStringLiteral(" refused");
        reply->abort();
        return;
    }
    const QMessageBox::StandardButton answer = ModalDialogs::current().messageBox(
        this, QMessageBox::Question, boxTitle,
        QStringLiteral("Redirect to ") + url.toString() + QStringLiteral(" ?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    // The box runs its own event loop: the download may have ended meanwhile.
    if (!reply || reply != redirecting)
        return;
    if (answer != QMessageBox::Yes) {
        // Declined: ends like a cancelled download, nothing written in place.
        downloadAborted = true;
        reply->abort();
        return;
    }
    downloadUrl = url;
    reply->redirectAllowed();
}

void DownloadMgr::httpDownloadFinished()
{
    if (!reply)
        return;
    const QString fileName = QFileInfo(targetPath).fileName();
    if (downloadAborted) {
        discardTargetFile();
        finishDownload();
        return;
    }

    if (progressDialog)
        progressDialog->hide();
    if (!refusedRedirect.isEmpty()) {
        const QString refusal = refusedRedirect;
        discardTargetFile();
        finishDownload();
        showInformation(QStringLiteral("Download failed: ") + refusal);
        return;
    }
    httpReadyRead(); // whatever arrived with the end of the reply
    if (writeError.isEmpty() && reply->error() == QNetworkReply::NoError && targetFile
        && !targetFile->commit())
        writeError = targetFile->errorString(); // the temporary file could not take its place
    if (!writeError.isEmpty()) {
        const QString error = writeError;
        discardTargetFile();
        finishDownload();
        showInformation(unableToSaveText(fileName, error));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        // The server's error page or a cut-off body is not the document.
        const QString error = reply->errorString();
        discardTargetFile();
        finishDownload();
        showInformation(QStringLiteral("Download failed: ") + error);
        return;
    }
    // Complete and in place.
    delete targetFile;
    targetFile = nullptr;
    finishDownload();
}

void DownloadMgr::discardTargetFile()
{
    if (!targetFile)
        return;
    // Removes the temporary file; the target path keeps what it held before.
    targetFile->cancelWriting();
    delete targetFile;
    targetFile = nullptr;
}

void DownloadMgr::finishDownload()
{
    if (reply) {
        reply->deleteLater();
        reply = nullptr;
    }
    if (progressDialog) {
        // Deleted, not only hidden: its own timer would show it again later.
        progressDialog->hide();
        progressDialog->deleteLater();
        progressDialog = nullptr;
    }
    writeError.clear();
    refusedRedirect.clear();
}

void DownloadMgr::showInformation(const QString &text)
{
    ModalDialogs::current().messageBox(this, QMessageBox::Information, boxTitle, text,
                                       QMessageBox::Ok, QMessageBox::Ok);
}
