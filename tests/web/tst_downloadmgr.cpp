// Saving the files that the pages offer for download, against a local web server.
#include "downloadmgr.h"
#include "downloadname.h"
#include "recordingdialogs.h"
#include "webviewwithpopup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSslError>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebFrame>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

namespace {

constexpr int serverStartMs = 10000;
constexpr int downloadMs = 10000;
// The large download: well above anything the process holds otherwise, and the
// growth of its peak memory that counts as "flat" (buffers of the network stack,
// the reply's read buffer, the file's buffer, allocator slack).
constexpr qint64 largeSize = 200LL * 1024 * 1024;
// The limit for that growth is 64 MiB, under a third of the 200 MiB document, so a download that
// buffered the whole body in memory would fail the check.
constexpr qint64 allowedPeakGrowth = 64LL * 1024 * 1024;
// A 200 MiB download within 120 s needs about 1.7 MiB/s on the local connection; all other waits
// use downloadMs.
constexpr int largeDownloadMs = 120000;

// A web server script started for the test with Debian's python3; its first line of output
// ends with the port it listens on.
class TestServer
{
public:
    // Killing the script here means no server process outlives the test object, even when start()
    // failed halfway.
    ~TestServer() { stop(); }

    bool start(const QString &script, const QStringList &arguments = {})
    {
        // The scheme only follows the arguments; the script itself decides whether it really
        // speaks TLS.
        scheme = arguments.contains(QStringLiteral("--tls")) ? QStringLiteral("https")
                                                             : QStringLiteral("http");
        // Separate channels keep the script's error output out of readLine, so the line parsed is
        // always from its standard output.
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral("/usr/bin/python3"), QStringList{script} + arguments);
        if (!process.waitForStarted(serverStartMs))
            return false;
        QElapsedTimer timer;
        timer.start();
        while (!process.canReadLine() && timer.elapsed() < serverStartMs)
            process.waitForReadyRead(100);
        const QString line = QString::fromUtf8(process.readLine()).trimmed();
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("(\\d+)/?$")).match(line);
        port = match.hasMatch() ? match.captured(1).toUShort() : 0;
        return port != 0;
    }

    // Returns at once when nothing runs, so the destructor may follow an explicit stop or a failed
    // start.
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.kill();
        process.waitForFinished(serverStartMs);
    }

    QUrl url(const QString &pathAndQuery) const
    {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(port).arg(pathAndQuery));
    }

    // The requests the server received so far, "METHOD /path?query" each.
    QStringList requests() const
    {
        // Uses its own manager, so the downloads under test and their manager see nothing of this
        // request.
        QNetworkAccessManager manager;
        QNetworkReply *reply = manager.get(QNetworkRequest(url(QStringLiteral("/requests"))));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // A reply that has already finished would never emit finished again, so the spy only waits
        // for one that has not. After a timeout, readAll returns whatever arrived, possibly
        // nothing, giving an empty list.
        if (!reply->isFinished())
            finished.wait(serverStartMs);
        const QString text = QString::fromUtf8(reply->readAll());
        delete reply;
        // SkipEmptyParts drops the empty entry after the final newline and any blank lines.
        return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Kept public so tests and helpers can reach the process, scheme and port directly; port stays
    // 0 until start() reads it.
    QProcess process;
    QString scheme;
    quint16 port = 0;
};

// A document path whose answer carries the given Content-Disposition value.
QString withDisposition(const QString &path, const QByteArray &value)
{
    // The value is percent-encoded so its semicolons, quotes and blanks stay one query value:
    // "/files/data.bin" with "attachment; filename=report.pdf" gives
    // "/files/data.bin?cd=attachment%3B%20filename%3Dreport.pdf".
    return path + QStringLiteral("?cd=") + QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// The bytes the test server sends for a small document (every byte value once,
// so a text-mode or encoding slip shows).
QByteArray documentBytes(const QString &path)
{
    // Only the path goes into the prefix, so callers pass url.path(): the cd query added by
    // withDisposition never changes the expected bytes.
    QByteArray bytes = "content of " + path.toUtf8() + "\n";
    // Appends the 256 byte values 0 to 255 in order, after the text line.
    for (int value = 0; value < 256; ++value)
        bytes.append(char(value));
    return bytes;
}

// Returns an empty array for a missing or unreadable file, so a missing file and an empty one
// compare the same.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// WriteOnly truncates an existing file. Success needs every byte written, not just an open file.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// What the user saved under the target's name before and agreed to replace.
const QByteArray oldFileBytes = "the service notes saved last week\n";

// The files in a folder: name and content.
using FolderFiles = QMap<QString, QByteArray>;
// Hidden files are listed too, so a dot-named partial file left by a download shows up; subfolders
// are not listed. The map is sorted by name, so comparing with a literal FolderFiles checks the
// exact set of names and contents.
FolderFiles folderFiles(const QString &folder)
{
    FolderFiles files;
    for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
        files.insert(info.fileName(), fileBytes(info.filePath()));
    return files;
}

// How far the running download has come, as its progress dialog shows it (in
// bytes for the documents of these tests); -1 when none runs.
int progressValue(const DownloadMgr *downloads)
{
    // findChild searches all descendants and returns the first progress dialog found, or null once
    // the manager has deleted it.
    const auto *progress = downloads->findChild<QProgressDialog *>();
    return progress ? progress->value() : -1;
}

// A self-signed certificate for the test server on 127.0.0.1 (the tests accept it).
bool makeCertificate(const QString &certPath, const QString &keyPath)
{
    // -nodes leaves the key unencrypted, so the server script can load it without a passphrase.
    // -days 2 keeps it valid for the run.
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                   "/CN=127.0.0.1", "-keyout", keyPath, "-out", certPath});
    // Succeeds only when openssl ran, exited normally and returned 0. A missing program makes
    // waitForFinished return false.
    return openssl.waitForFinished(serverStartMs) && openssl.exitStatus() == QProcess::NormalExit
        && openssl.exitCode() == 0;
}

// The network access of the tests, accepting the test server's own certificate.
class TestNetwork : public QNetworkAccessManager
{
public:
    // Each reply that reports TLS errors is told to ignore them, so the https rows get as far as
    // the redirect question instead of failing at the handshake.
    TestNetwork()
    {
        connect(this, &QNetworkAccessManager::sslErrors, this,
                [](QNetworkReply *reply, const QList<QSslError> &) { reply->ignoreSslErrors(); });
    }
};

// The path the manager is expected to propose: the standard download folder, a slash and the name;
// an empty name yields the folder followed by "/".
QString proposedPath(const QString &name)
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) + QLatin1Char('/')
        + name;
}

// Peak and current resident memory of this process (kB values of /proc/self/status).
qint64 statusBytes(const char *field)
{
    // field includes its colon. For the line "VmRSS:    123456 kB", the text after the field is
    // "123456 kB", whose first word 123456 times 1024 gives 126418944 bytes. Returns -1 when the
    // file cannot be read or the field is absent.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// Lets the kernel count the peak resident memory from now on ("5" resets VmHWM).
bool resetPeakMemory()
{
    // Succeeds only if the single byte was written; the test needs this to measure the download's
    // own peak.
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// Files may grow only to limitBytes while this lives; a longer write fails with
// "File too large" instead of ending the process.
class FileSizeLimit
{
public:
    // SIGXFSZ is ignored before the limit is set, so no write can meet the new limit under the
    // default handler, which ends the process. Only the soft limit changes; a value above the hard
    // limit makes setrlimit fail and leaves active false.
    explicit FileSizeLimit(rlim_t limitBytes)
    {
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        limited.rlim_cur = limitBytes;
        active = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    // Restores the limit before the handler, so no write hits the lower limit once the default
    // handler is back.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }
    // Tests must check this: when false, no limit applies and a write cannot fail for size.
    bool active = false;

private:
    rlimit previous{};
    void (*previousHandler)(int) = nullptr;
};

} // namespace

// Runs DownloadMgr and DownloadName against three local servers started once for all tests: two
// plain ones on different ports, so they count as different sites, and one with TLS. Each test
// gets a fresh target folder and cleared dialog records. Save dialogs answer with targetPath
// unless a test sets another path, and message boxes are recorded rather than shown.
class DownloadMgrTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void proposedFileName_data();
    void proposedFileName();

    void probe_data();
    void probe();
    void viewHandsOnlyItsOwnSiteOn();
    void unsupportedContent_data();
    void unsupportedContent();
    void mayOfferRedirect_data();
    void mayOfferRedirect();
    void redirect_data();
    void redirect();
    void failedDownloadKeepsExistingFile_data();
    void failedDownloadKeepsExistingFile();
    void cancelKeepsExistingFile();
    void closingDuringDownloadLeavesNoFile();
    void unwritableTargetSendsNoRequest();
    void secondDownloadIsRefused();
    void newerRequestReplacesUnansweredProbe();
    void largeDownloadKeepsMemoryFlat();

private:
    // Waits until the manager is idle again, then checks what the run left behind.
    bool waitUntilIdle(const DownloadMgr &downloads, int timeoutMs = downloadMs);

    // Serves the pages and documents of most tests.
    TestServer server;
    // The same script on another port, standing for a foreign site whose requests must stay at
    // zero or grow by exactly one.
    TestServer otherServer;
    // Declared before tlsServer, so it is destroyed after it: the server is killed before its
    // certificate and key files are removed.
    QTemporaryDir tlsDir;
    TestServer tlsServer;
    // Records message boxes, save captions and proposed paths. It answers boxes from boxAnswers
    // and save dialogs with savePath.
    RecordingDialogs dialogs;
    // A new folder for each test, created in init() and removed with its files in cleanup().
    QScopedPointer<QTemporaryDir> targetDir;
    QString targetPath;
};

// The certificate must exist before the TLS server starts, since its paths are passed as
// arguments.
void DownloadMgrTest::initTestCase()
{
    const QString script = QStringLiteral(SOURCE_ROOT "/tests/web/download_server.py");
    QVERIFY(server.start(script));
    QVERIFY(otherServer.start(script));
    const QString cert = tlsDir.filePath(QStringLiteral("cert.pem"));
    const QString key = tlsDir.filePath(QStringLiteral("key.pem"));
    QVERIFY(makeCertificate(cert, key));
    QVERIFY(tlsServer.start(script, {QStringLiteral("--tls"), cert, key}));
}

// Every save dialog answers with "saved.bin" in the fresh folder unless a test sets another path.
void DownloadMgrTest::init()
{
    dialogs.clear();
    targetDir.reset(new QTemporaryDir);
    QVERIFY(targetDir->isValid());
    targetPath = targetDir->filePath(QStringLiteral("saved.bin"));
    dialogs.savePath = targetPath;
}

void DownloadMgrTest::cleanup()
{
    targetDir.reset();
}

// Polls every 10 ms with qWait, so the network and timer events that move the download on are
// processed. Returns false if the manager is still busy after timeoutMs.
bool DownloadMgrTest::waitUntilIdle(const DownloadMgr &downloads, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (downloads.isBusy() && timer.elapsed() < timeoutMs)
        QTest::qWait(10);
    // Replies and dialogs scheduled for deletion go now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !downloads.isBusy();
}

// Each row gives a Content-Disposition value, the document's address and the name expected.
// Without a usable name from the header, the last segment of the address is proposed ("doc.pdf"
// here).
void DownloadMgrTest::proposedFileName_data()
{
    QTest::addColumn<QByteArray>("disposition");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("expected");

    const QString doc = QStringLiteral("http://bench.example/files/doc.pdf");
    QTest::newRow("quoted") << QByteArray("attachment; filename=\"report.pdf\"") << doc
                            << "report.pdf";
    QTest::newRow("unquoted") << QByteArray("attachment; filename=report.pdf") << doc
                              << "report.pdf";
    QTest::newRow("parameters after the name")
        << QByteArray("attachment; filename=report.pdf; size=1234") << doc << "report.pdf";
    // The header holds "a;b \"x\".pdf"; unescaped, the name is a;b "x".pdf, and both quotes become
    // underscores while the semicolon stays.
    QTest::newRow("quoted with semicolon and escapes")
        << QByteArray("attachment; filename=\"a;b \\\"x\\\".pdf\"") << doc << "a;b _x_.pdf";
    QTest::newRow("upper-case parameter name")
        << QByteArray("Attachment; FILENAME=\"report.pdf\"") << doc << "report.pdf";
    QTest::newRow("UTF-8 bytes in filename")
        << QByteArray("attachment; filename=\"\xc3\xa4nderung.txt\"") << doc
        << QString::fromUtf8("\xc3\xa4nderung.txt");
    QTest::newRow("filename* preferred, after")
        << QByteArray("attachment; filename=\"naive.pdf\"; filename*=UTF-8''na%C3%AFve.pdf")
        << doc << QString::fromUtf8("na\xc3\xafve.pdf");
    QTest::newRow("filename* preferred, before")
        << QByteArray("attachment; filename*=UTF-8''na%C3%AFve.pdf; filename=\"naive.pdf\"")
        << doc << QString::fromUtf8("na\xc3\xafve.pdf");
    QTest::newRow("filename* in ISO-8859-1")
        << QByteArray("attachment; filename*=iso-8859-1'de'%E4rger.txt") << doc
        << QString::fromUtf8("\xc3\xa4rger.txt");
    QTest::newRow("filename* in unknown charset")
        << QByteArray("attachment; filename*=x-none''a.txt; filename=plain.txt") << doc
        << "plain.txt";
    QTest::newRow("parent folders") << QByteArray("attachment; filename=\"../../x\"") << doc
                                    << "x";
    // The escaped header gives C:\x; the drive and everything up to the last backslash are
    // dropped, leaving x.
    QTest::newRow("drive and backslash") << QByteArray("attachment; filename=\"C:\\\\x\"") << doc
                                         << "x";
    QTest::newRow("absolute path") << QByteArray("attachment; filename=\"/etc/x\"") << doc << "x";
    QTest::newRow("path in filename*")
        << QByteArray("attachment; filename*=UTF-8''..%2F..%2Fx") << doc << "x";
    // Tab and byte 1 are removed, while ':' and '?' become underscores: "a\tb\x01:c?.txt" gives
    // "ab_c_.txt".
    QTest::newRow("control and reserved characters")
        << QByteArray("attachment; filename=\"a\tb\x01:c?.txt\"") << doc << "ab_c_.txt";
    // A device name, with or without an extension and in any case, is kept but prefixed with an
    // underscore.
    QTest::newRow("device name") << QByteArray("attachment; filename=\"CON\"") << doc << "_CON";
    QTest::newRow("device name with extension, lower case")
        << QByteArray("attachment; filename=\"nul.txt\"") << doc << "_nul.txt";
    QTest::newRow("device name with two extensions")
        << QByteArray("attachment; filename=\"Com9.tar.gz\"") << doc << "_Com9.tar.gz";
    QTest::newRow("device name, blank before extension")
        << QByteArray("attachment; filename=\"lpt1 .log\"") << doc << "_lpt1 .log";
    QTest::newRow("device name, trailing dot") << QByteArray("attachment; filename=\"aux.\"")
                                               << doc << "_aux";
    QTest::newRow("device name as filename*")
        << QByteArray("attachment; filename*=UTF-8''prn.pdf") << doc << "_prn.pdf";
    QTest::newRow("longer than a device name")
        << QByteArray("attachment; filename=\"CONSOLE.txt\"") << doc << "CONSOLE.txt";
    QTest::newRow("COM10 is no device") << QByteArray("attachment; filename=\"COM10.txt\"") << doc
                                        << "COM10.txt";
    // Trailing dots and blanks are stripped. A name left empty by this falls back to the address,
    // as the next row shows.
    QTest::newRow("trailing dots and blanks")
        << QByteArray("attachment; filename=\"report.pdf. .. \"") << doc << "report.pdf";
    QTest::newRow("only dots and blanks") << QByteArray("attachment; filename=\". . .\"") << doc
                                          << "doc.pdf";
    QTest::newRow("blank of another script before a trailing dot")
        << QByteArray("attachment; filename*=UTF-8''report.pdf%E3%80%80%C2%A0.") << doc
        << "report.pdf";
    QTest::newRow("right-to-left override hides the extension")
        << QByteArray("attachment; filename*=UTF-8''invoice%E2%80%AEfdp.exe") << doc
        << "invoicefdp.exe";
    QTest::newRow("every bidirectional control")
        << QByteArray("attachment; filename*=UTF-8''a%E2%80%8E%E2%80%8F%E2%80%AA%E2%80%AB%E2%80%AC"
                      "b%E2%80%AD%E2%80%AE%E2%81%A6%E2%81%A7%E2%81%A8%E2%81%A9.txt")
        << doc << "ab.txt";
    QTest::newRow("bidirectional control before a trailing dot")
        << QByteArray("attachment; filename*=UTF-8''setup.exe.%E2%80%8F") << doc << "setup.exe";
    // 251 'a' and ".pdf" are exactly 255 bytes, so nothing is cut; in the next row 300 'a' are cut
    // to 251, keeping the extension.
    QTest::newRow("255 bytes kept")
        << QByteArray("attachment; filename=\"" + QByteArray(251, 'a') + ".pdf\"") << doc
        << QString(251, QLatin1Char('a')) + ".pdf";
    QTest::newRow("long name cut before the extension")
        << QByteArray("attachment; filename=\"" + QByteArray(300, 'a') + ".pdf\"") << doc
        << QString(251, QLatin1Char('a')) + ".pdf";
    // 2-byte characters: 251 bytes hold 125 of them, not 125 and a half.
    QTest::newRow("long name of two-byte characters")
        << QByteArray("attachment; filename=\"" + QByteArray("\xc3\xa4").repeated(200) + ".pdf\"")
        << doc << QString(125, QChar(0xe4)) + ".pdf";
    // 4-byte characters (two UTF-16 units each): 62 of them fit in 251 bytes.
    QTest::newRow("long name of four-byte characters")
        << QByteArray("attachment; filename=\"" + QByteArray("\xf0\x9f\x93\x84").repeated(70)
                      + ".txt\"")
        << doc << QString::fromUtf8(QByteArray("\xf0\x9f\x93\x84").repeated(62)) + ".txt";
    // The extension alone exceeds the limit, so the whole name is cut to 255 bytes: "a." and 253
    // 'b'.
    QTest::newRow("extension too long to keep")
        << QByteArray("attachment; filename=\"a." + QByteArray(300, 'b') + "\"") << doc
        << "a." + QString(253, QLatin1Char('b'));
    // "con." and 251 'x' are 255 bytes. The underscore for the device name would make 256, so one
    // byte comes off the base: "_co." and 251 'x' is 255 again.
    QTest::newRow("device name with a long extension")
        << QByteArray("attachment; filename=\"con." + QByteArray(251, 'x') + "\"") << doc
        << "_co." + QString(251, QLatin1Char('x'));
    // The comma joins two header values; the later one's name wins.
    QTest::newRow("header repeated, last counts")
        << QByteArray("attachment; filename=\"first.pdf\", attachment; filename=\"second.pdf\"")
        << doc << "second.pdf";
    QTest::newRow("no file name") << QByteArray("attachment; size=12345678901") << doc
                                  << "doc.pdf";
    QTest::newRow("only a folder name") << QByteArray("attachment; filename=\"..\"") << doc
                                        << "doc.pdf";
    // The address is percent-decoded: "%20" becomes a blank.
    QTest::newRow("no header, encoded address")
        << QByteArray() << "http://bench.example/files/unit%20notes.txt" << "unit notes.txt";
    // "%5C" decodes to a backslash, and only the part after it is kept.
    QTest::newRow("no header, backslash in address")
        << QByteArray() << "http://bench.example/files/a%5Cb.txt" << "b.txt";
    // An address ending in a slash has no last segment, and with no header the proposed name is
    // empty.
    QTest::newRow("no header, address is a folder")
        << QByteArray() << "http://bench.example/files/" << "";
}

// Calls the static naming function directly, with no network and no dialogs.
void DownloadMgrTest::proposedFileName()
{
    QFETCH(QByteArray, disposition);
    QFETCH(QString, address);
    QFETCH(QString, expected);
    QCOMPARE(DownloadName::proposed(disposition, QUrl(address)), expected);
}

// started is what probeDownload must return. name is the file name the save dialog must be
// offered, inside the download folder.
void DownloadMgrTest::probe_data()
{
    QTest::addColumn<QString>("address"); // a path on the test server or a whole address
    QTest::addColumn<bool>("started");
    QTest::addColumn<QString>("name");

    QTest::newRow("quoted name")
        << withDisposition("/files/data.bin", "attachment; filename=\"report.pdf\"") << true
        << "report.pdf";
    QTest::newRow("unquoted name")
        << withDisposition("/files/data.bin", "attachment; filename=report.pdf") << true
        << "report.pdf";
    QTest::newRow("no Content-Disposition") << "/files/data.bin" << true << "data.bin";
    // Refused even though the header carries a usable name.
    QTest::newRow("address ending in /")
        << withDisposition("/dir/", "attachment; filename=\"report.pdf\"") << false << "";
    QTest::newRow("javascript:") << "javascript:window.open('/files/x.pdf')" << false << "";
    QTest::newRow("mailto:") << "mailto:service@bench.example?body=/files/x.pdf" << false << "";
}

// A HEAD request learns the name, then a GET fetches the body into targetPath. When the probe is
// refused, no dialog appears and no file is written.
void DownloadMgrTest::probe()
{
    QFETCH(QString, address);
    QFETCH(bool, started);
    QFETCH(QString, name);

    QNetworkAccessManager manager;
    DownloadMgr downloads(nullptr, &manager);
    QList<QPointer<QNetworkReply>> headReplies;
    // The manager emits finished for every reply; only HEAD replies are kept, as guarded pointers,
    // so their later deletion can be seen.
    connect(&manager, &QNetworkAccessManager::finished, this, [&](QNetworkReply *reply) {
        if (reply->operation() == QNetworkAccessManager::HeadOperation)
            headReplies.append(reply);
    });

    // Rows starting with '/' are paths on the test server; the others are whole addresses used as
    // they are.
    const QUrl url = address.startsWith(QLatin1Char('/')) ? server.url(address) : QUrl(address);
    QCOMPARE(downloads.probeDownload(QNetworkRequest(url)), started);
    QVERIFY(waitUntilIdle(downloads));
    if (!started) {
        QVERIFY(dialogs.proposedPaths.isEmpty());
        QVERIFY(QDir(targetDir->path()).isEmpty());
        return;
    }
    // The save dialog's caption is a single blank.
    QCOMPARE(dialogs.saveCaptions, QStringList{QStringLiteral(" ")});
    QCOMPARE(dialogs.proposedPaths, QStringList{proposedPath(name)});
    QCOMPARE(fileBytes(targetPath), documentBytes(url.path()));
    QVERIFY(dialogs.boxes.isEmpty());
    // The HEAD answer is not kept once its name is read.
    QCOMPARE(headReplies.size(), 1);
    QTRY_VERIFY(headReplies.first().isNull());
}

// Checks that the view passes to its manager only download requests for its own site, and that the
// manager's own widget stays hidden.
void DownloadMgrTest::viewHandsOnlyItsOwnSiteOn()
{
    WebViewWithPopup view;
    QSignalSpy loaded(&view, &QWebView::loadFinished);
    // Loads the view's page from the main test server; downloads.
    view.load(server.url(QStringLiteral("/page.html")));
    QVERIFY(loaded.wait(downloadMs));
    view.show();
    DownloadMgr *downloads = view.downloadManager();
    // The manager only parents the dialogs; a visible child would cover the page's corner.
    QVERIFY(!downloads->isVisible());

    // A HEAD request of the page's own is not a download.
    QNetworkReply *ownHead =
        view.networkAccessManager()->head(QNetworkRequest(server.url("/files/own.bin")));
    // Only the HEAD reply finishing is awaited; the manager must not treat it as a probe of its
    // own.
    QSignalSpy ownHeadFinished(ownHead, &QNetworkReply::finished);
    QVERIFY(ownHeadFinished.wait(downloadMs));
    // Lets any handler queued on that reply run before busyness is checked.
    QCoreApplication::processEvents();
    QVERIFY(!downloads->isBusy());

    // Another port is another site: nothing is asked and nothing is fetched there.
    view.downloadRequested(QNetworkRequest(otherServer.url(QStringLiteral("/files/other.bin"))));
    // A request to another site is refused at once, with no dialog and no network request.
    QVERIFY(!downloads->isBusy());
    view.downloadRequested(QNetworkRequest(server.url(QStringLiteral("/files/same.bin"))));
    // A request to the page's own site starts at once, so the manager is busy before any event is
    // processed.
    QVERIFY(downloads->isBusy());
    QVERIFY(waitUntilIdle(*downloads));

    QCOMPARE(dialogs.proposedPaths, QStringList{proposedPath(QStringLiteral("same.bin"))});
    QCOMPARE(fileBytes(targetPath), documentBytes(QStringLiteral("/files/same.bin")));
    // The foreign server saw no request at all, neither HEAD nor GET.
    QCOMPARE(otherServer.requests(), QStringList());
    // The test created this reply, so it deletes it.
    delete ownHead;
}

// "test" pages come from the shared server. "demo" starts the demo site's server, whose file is
// compared with its copy in the source tree.
void DownloadMgrTest::unsupportedContent_data()
{
    QTest::addColumn<QString>("site"); // "test" or "demo"
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("script"); // run on the page
    QTest::addColumn<QString>("name"); // of the document; empty when it is not saved

    // The page is given the document's address in its link query, and the script clicks the
    // element with id link.
    const QString clickLink = QStringLiteral("document.getElementById('link').click()");
    const QString document = withDisposition(QStringLiteral("/files/notes.bin"),
                                             "attachment; filename=\"service notes.txt\"");
    QTest::newRow("attachment link")
        << "test"
        << "/page.html?link=" + QString::fromLatin1(QUrl::toPercentEncoding(document)) << clickLink
        << "service notes.txt";
    QTest::newRow("demo downloads page")
        << "demo" << "/downloads.html" << "document.getElementById('notes-link').click()"
        << "unit-service-notes.txt";

    // A script navigates past the rule for links; the response is another site's.
    const QUrl foreign = otherServer.url(withDisposition(QStringLiteral("/files/foreign.bin"),
                                                         "attachment; filename=\"foreign.txt\""));
    QTest::newRow("script to another site")
        << "test" << "/page.html" << "window.location.href = '" + foreign.toString() + "'" << "";
    // The foreign address is fully encoded and then percent-encoded again, so it stays one value
    // of the redirect's "to" query.
    const QUrl redirected = server.url(QStringLiteral("/redirect?to=")
                                       + QString::fromLatin1(QUrl::toPercentEncoding(
                                           foreign.toString(QUrl::FullyEncoded))));
    QTest::newRow("own site redirecting to another")
        << "test" << "/page.html" << "window.location.href = '" + redirected.toString() + "'"
        << "";
}

// The view meets content it cannot show, and its reply is handed to the download manager. The
// document is saved under its proposed name only when it comes from the page's own site.
void DownloadMgrTest::unsupportedContent()
{
    QFETCH(QString, site);
    QFETCH(QString, page);
    QFETCH(QString, script);
    QFETCH(QString, name);

    // Started only for the demo row, and killed when the test ends.
    TestServer demo;
    const TestServer *pageServer = &server;
    QByteArray expected = documentBytes(QStringLiteral("/files/notes.bin"));
    if (site == QLatin1String("demo")) {
        QVERIFY(demo.start(QStringLiteral(SOURCE_ROOT "/demo/server.py")));
        pageServer = &demo;
        expected = fileBytes(QStringLiteral(SOURCE_ROOT "/demo/site/download/") + name);
        QVERIFY(!expected.isEmpty());
    }
    // Taken before the page loads, so the count afterwards grows by exactly the page's own
    // navigation.
    const QStringList foreignRequestsBefore = otherServer.requests();

    WebViewWithPopup view;
    QList<QPointer<QNetworkReply>> unsupported;
    connect(view.page(), &QWebPage::unsupportedContent, this,
            [&](QNetworkReply *reply) { unsupported.append(reply); });
    QSignalSpy loaded(&view, &QWebView::loadFinished);
    view.load(pageServer->url(page));
    QVERIFY(loaded.wait(downloadMs));

    // The save dialog answers with the document's own name, so the saved file can be found under
    // it.
    dialogs.savePath = targetDir->filePath(name.isEmpty() ? QStringLiteral("saved.bin") : name);
    view.page()->mainFrame()->evaluateJavaScript(script);
    // Exactly one reply must be reported as unsupported; the page's own load does not count.
    QTRY_COMPARE_WITH_TIMEOUT(unsupported.size(), 1, downloadMs);
    QVERIFY(waitUntilIdle(*view.downloadManager()));
    // The web view's reply is taken over and deleted, not left receiving the body.
    QTRY_VERIFY(unsupported.first().isNull());
    QVERIFY(dialogs.boxes.isEmpty());

    if (name.isEmpty()) {
        // Not asked, not fetched again, nothing saved.
        QVERIFY(dialogs.proposedPaths.isEmpty());
        QVERIFY(QDir(targetDir->path()).isEmpty());
        // The single new request is the page's navigation; the manager sent no HEAD or GET of its
        // own there.
        QCOMPARE(otherServer.requests().size(), foreignRequestsBefore.size() + 1);
        return;
    }
    QCOMPARE(dialogs.proposedPaths, QStringList{proposedPath(name)});
    QCOMPARE(fileBytes(dialogs.savePath), expected);
}

// Only http and https targets are offered, and never a step from https down to http. QUrl
// lowercases the scheme, so the upper-case row is the same case as "https to http".
void DownloadMgrTest::mayOfferRedirect_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("offered");

    QTest::newRow("http to http") << "http://a.example/x" << "http://b.example/y" << true;
    QTest::newRow("http to https") << "http://a.example/x" << "https://a.example/x" << true;
    QTest::newRow("https to https") << "https://a.example/x" << "https://b.example/y" << true;
    QTest::newRow("https to http") << "https://a.example/x" << "http://a.example/x" << false;
    QTest::newRow("upper-case schemes") << "HTTPS://a.example/x" << "HTTP://a.example/x"
                                        << false;
    QTest::newRow("local file") << "http://a.example/x" << "file:///etc/passwd" << false;
    QTest::newRow("ftp") << "http://a.example/x" << "ftp://a.example/x" << false;
    QTest::newRow("data") << "http://a.example/x" << "data:text/plain,hello" << false;
    QTest::newRow("registered program") << "https://a.example/x" << "bench-tool://run" << false;
}

// Static check of a pair of addresses; no request is made.
void DownloadMgrTest::mayOfferRedirect()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, offered);
    QCOMPARE(DownloadMgr::mayOfferRedirect(QUrl(from), QUrl(to)), offered);
}

// answer is the button the recorded box returns. saved is the content under "saved.bin"
// afterwards, where the old file is written first.
void DownloadMgrTest::redirect_data()
{
    QTest::addColumn<QUrl>("address"); // of the document, which redirects
    QTest::addColumn<QString>("question"); // address asked for; empty when not offered
    QTest::addColumn<int>("answer");
    QTest::addColumn<QByteArray>("saved"); // under the target's name afterwards

    // Builds "/redirect?to=<location>" on the given server, with the location percent-encoded as
    // one query value.
    const auto redirectTo = [](const TestServer &from, const QString &location) {
        return from.url(QStringLiteral("/redirect?to=")
                        + QString::fromLatin1(QUrl::toPercentEncoding(location)));
    };
    const QString moved = QStringLiteral("/files/moved.bin");
    // Yes: the moved document replaces the old file.
    QTest::newRow("followed") << redirectTo(server, moved) << server.url(moved).toString()
                              << int(QMessageBox::Yes) << documentBytes(moved);
    // No: nothing is fetched and the old file stays.
    QTest::newRow("declined") << redirectTo(server, moved) << server.url(moved).toString()
                              << int(QMessageBox::No) << oldFileBytes;
    QTest::newRow("https followed") << redirectTo(tlsServer, moved)
                                    << tlsServer.url(moved).toString() << int(QMessageBox::Yes)
                                    << documentBytes(moved);
    // Never offered; the existing file stays as it was.
    const QUrl localFile = QUrl::fromLocalFile(QStringLiteral(SOURCE_ROOT "/README.md"));
    // Not offered: the box reports a failure, and the queued answer does not change anything.
    QTest::newRow("to a local file") << redirectTo(server, localFile.toString()) << ""
                                     << int(QMessageBox::Yes) << oldFileBytes;
    QTest::newRow("from https to http")
        << redirectTo(tlsServer, server.url(QStringLiteral("/files/downgraded.bin")).toString())
        << "" << int(QMessageBox::Yes) << oldFileBytes;
}

// Each row shows exactly one box: either the redirect question or a failure notice. The folder
// holds only "saved.bin", with the expected content.
void DownloadMgrTest::redirect()
{
    QFETCH(QUrl, address);
    QFETCH(QString, question);
    QFETCH(int, answer);
    QFETCH(QByteArray, saved);

    // Written first, so declined or refused rows can show the old file kept.
    QVERIFY(writeFile(targetPath, oldFileBytes));
    // Accepts the TLS server's certificate for the https rows.
    TestNetwork manager;
    DownloadMgr downloads(nullptr, &manager);
    // Queued before the probe, since the box comes up while waitUntilIdle processes events.
    dialogs.boxAnswers.enqueue(QMessageBox::StandardButton(answer));
    QVERIFY(downloads.probeDownload(QNetworkRequest(address)));
    QVERIFY(waitUntilIdle(downloads));

    QCOMPARE(dialogs.boxes.size(), 1);
    const RecordingDialogs::Box &box = dialogs.boxes.first();
    QCOMPARE(box.title, QStringLiteral(" "));
    if (question.isEmpty()) {
        QCOMPARE(box.icon, QMessageBox::Information);
        QVERIFY2(box.text.startsWith(QStringLiteral("Download failed: ")), qPrintable(box.text));
    } else {
        QCOMPARE(box.icon, QMessageBox::Question);
        QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(box.text, "Redirect to " + question + " ?");
    }
    // Nothing of the redirect answer itself, no temporary file left over.
    QCOMPARE(folderFiles(targetDir->path()), (FolderFiles{{QStringLiteral("saved.bin"), saved}}));
    // The https row's plain-http target was never fetched from the plain server, whichever row
    // ran.
    QVERIFY(!server.requests().contains(QStringLiteral("GET /files/downgraded.bin")));
}

// existing says whether an old file sits under the target's name before the download.
void DownloadMgrTest::failedDownloadKeepsExistingFile_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("existing"); // a file of the target's name is there before

    // Listens on a free port and closes it again, so the address points at a port where nothing
    // listens and the connection is refused.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QString closedPort =
        QStringLiteral("http://127.0.0.1:%1/files/gone.bin").arg(closed.serverPort());
    closed.close();

    // A 404 and a 500 answer are failures, so their bodies must not be saved.
    QTest::newRow("not found") << server.url("/status/404/x.bin").toString() << true;
    QTest::newRow("server error") << server.url("/status/500/x.bin").toString() << true;
    // Half of the document arrives, then the connection is gone.
    QTest::newRow("cut off") << server.url("/cut/x.bin?size=4194304").toString() << true;
    QTest::newRow("no server") << closedPort << false;
}

// A failed download shows one box with only an Ok button. The folder ends as it began: the old
// file, or nothing.
void DownloadMgrTest::failedDownloadKeepsExistingFile()
{
    QFETCH(QString, address);
    QFETCH(bool, existing);

    // Without an old file, before stays empty, so the folder must end empty.
    FolderFiles before;
    if (existing) {
        QVERIFY(writeFile(targetPath, oldFileBytes));
        before.insert(QStringLiteral("saved.bin"), oldFileBytes);
    }
    QNetworkAccessManager manager;
    DownloadMgr downloads(nullptr, &manager);
    QVERIFY(downloads.probeDownload(QNetworkRequest(QUrl(address))));
    QVERIFY(waitUntilIdle(downloads));

    QCOMPARE(dialogs.boxes.size(), 1);
    QCOMPARE(dialogs.boxes.first().title, QStringLiteral(" "));
    QCOMPARE(dialogs.boxes.first().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    const QString text = dialogs.boxes.first().text;
    QVERIFY2(text.startsWith(QStringLiteral("Download failed: ")), qPrintable(text));
    QCOMPARE(folderFiles(targetDir->path()), before);
}

// Cancelling leaves the old file in place and shows no box.
void DownloadMgrTest::cancelKeepsExistingFile()
{
    QVERIFY(writeFile(targetPath, oldFileBytes));
    QNetworkAccessManager manager;
    DownloadMgr downloads(nullptr, &manager);
    QVERIFY(downloads.probeDownload(QNetworkRequest(server.url(QStringLiteral("/slow/big.bin")))));
    // A value above 0 means body bytes have arrived and the file is being written.
    QTRY_VERIFY_WITH_TIMEOUT(progressValue(&downloads) > 0, downloadMs);
    // While the download runs (and if the program stopped now), the target's name
    // still holds the old file, not the first part of the new one.
    QCOMPARE(fileBytes(targetPath), oldFileBytes);

    auto *progress = downloads.findChild<QProgressDialog *>();
    QVERIFY(progress);
    // The label names the file being saved, in bold.
    QCOMPARE(progress->labelText(), QStringLiteral("Downloading <b>saved.bin</b>."));
    // Files above 2 GiB still show a sensible share.
    downloads.updateDownloadProgress(3LL << 30, 6LL << 30);
    QVERIFY(progress->maximum() > 0);
    QCOMPARE(progress->value(), progress->maximum() / 2);

    // The dialog's first push button, its cancel button.
    auto *cancel = progress->findChild<QPushButton *>();
    QVERIFY(cancel);
    cancel->click();
    QVERIFY(waitUntilIdle(downloads));
    QCOMPARE(folderFiles(targetDir->path()),
             (FolderFiles{{QStringLiteral("saved.bin"), oldFileBytes}}));
    QVERIFY(dialogs.boxes.isEmpty());
}

// Deleting the view takes its network access and download manager with it; neither a partial file
// nor a box may remain.
void DownloadMgrTest::closingDuringDownloadLeavesNoFile()
{
    // The program is closed while a download runs: the view, its page and the
    // page's network access go first, then the download manager.
    auto *view = new WebViewWithPopup;
    // Started through the view's own manager, which the view owns and deletes.
    QVERIFY(view->downloadManager()->probeDownload(
        QNetworkRequest(server.url(QStringLiteral("/slow/closing.bin")))));
    QTRY_VERIFY_WITH_TIMEOUT(progressValue(view->downloadManager()) > 0, downloadMs);
    delete view;
    QVERIFY(QDir(targetDir->path()).isEmpty());
    QVERIFY(dialogs.boxes.isEmpty());
}

// A target that cannot be created is reported before the document is requested. A write failing
// partway is reported too, and the old file is kept.
void DownloadMgrTest::unwritableTargetSendsNoRequest()
{
    QNetworkAccessManager manager;
    DownloadMgr downloads(nullptr, &manager);
    // A path in a folder that does not exist cannot be opened for writing.
    dialogs.savePath = targetDir->filePath(QStringLiteral("missing/report.pdf"));
    QVERIFY(downloads.probeDownload(QNetworkRequest(server.url("/files/unwritable.bin"))));
    QVERIFY(waitUntilIdle(downloads));

    QCOMPARE(dialogs.boxes.size(), 1);
    QCOMPARE(dialogs.boxes.first().title, QStringLiteral(" "));
    QVERIFY2(dialogs.boxes.first().text.startsWith("Unable to save the file <b>report.pdf</b>: "),
             qPrintable(dialogs.boxes.first().text));
    // The HEAD for the name was sent, but no GET followed.
    const QStringList requests = server.requests();
    QVERIFY(requests.contains(QStringLiteral("HEAD /files/unwritable.bin")));
    QVERIFY(!requests.contains(QStringLiteral("GET /files/unwritable.bin")));

    // A disk that fills up while the file is written: reported, not saved, and
    // the file it was to replace is kept.
    dialogs.clear();
    // Points the save dialog back at the default target for the second part.
    dialogs.savePath = targetPath;
    QVERIFY(writeFile(targetPath, oldFileBytes));
    // Files may grow to 256 KiB while the document is 4 MiB, so the write fails partway. The limit
    // lasts to the end of the test; the old file was written before it.
    FileSizeLimit limit(256 * 1024);
    QVERIFY(limit.active);
    QVERIFY(downloads.probeDownload(QNetworkRequest(server.url("/big/full.bin?size=4194304"))));
    QVERIFY(waitUntilIdle(downloads));
    QCOMPARE(dialogs.boxes.size(), 1);
    QVERIFY2(dialogs.boxes.first().text.startsWith("Unable to save the file <b>saved.bin</b>: "),
             qPrintable(dialogs.boxes.first().text));
    QCOMPARE(folderFiles(targetDir->path()),
             (FolderFiles{{QStringLiteral("saved.bin"), oldFileBytes}}));
}

// While one download runs, both a new request and a handed-over reply are refused with the same
// box, and the first download goes on.
void DownloadMgrTest::secondDownloadIsRefused()
{
    QNetworkAccessManager manager;
    DownloadMgr downloads(nullptr, &manager);
    QVERIFY(downloads.probeDownload(QNetworkRequest(server.url("/slow/first.bin"))));
    QTRY_VERIFY_WITH_TIMEOUT(progressValue(&downloads) > 0, downloadMs);

    // A download request and an unsupported response of the page meanwhile.
    QVERIFY(!downloads.probeDownload(QNetworkRequest(server.url("/files/second.bin"))));
    // A plain GET, as the page's own request would be. Its headers are awaited before it is handed
    // over.
    QPointer<QNetworkReply> third = manager.get(QNetworkRequest(server.url("/files/third.bin")));
    QSignalSpy thirdHeaders(third.data(), &QNetworkReply::metaDataChanged);
    QVERIFY(thirdHeaders.wait(downloadMs));
    // The refused reply is deleted by the manager, as the check on third shows further down.
    QVERIFY(!downloads.handleUnsupportedContent(third));

    const QString refused =
        QStringLiteral("A download is already running. Please wait until it has finished.");
    // One box for each refusal, both with the same text.
    QCOMPARE(dialogs.boxes.size(), 2);
    for (const RecordingDialogs::Box &box : qAsConst(dialogs.boxes)) {
        QCOMPARE(box.title, QStringLiteral(" "));
        QCOMPARE(box.text, refused);
    }
    // Only the first download got a save dialog.
    QCOMPARE(dialogs.proposedPaths.size(), 1);
    QTRY_VERIFY(third.isNull());

    // The first download goes on.
    const int progressBefore = progressValue(&downloads);
    // Bytes still arrive after both refusals.
    QTRY_VERIFY_WITH_TIMEOUT(progressValue(&downloads) > progressBefore, downloadMs);
    // Cancelled directly; with no old file the folder must end empty.
    downloads.cancelDownload();
    QVERIFY(waitUntilIdle(downloads));
    QVERIFY(QDir(targetDir->path()).isEmpty());
}

// A second probe before the first HEAD answer replaces the first: one save dialog, for the second
// name, and no box.
void DownloadMgrTest::newerRequestReplacesUnansweredProbe()
{
    QNetworkAccessManager manager;
    DownloadMgr downloads(nullptr, &manager);
    // The second request comes before the first HEAD answer: nothing was shown
    // for the first yet, and the file saved is the second with its own name.
    QVERIFY(downloads.probeDownload(QNetworkRequest(server.url("/files/first.bin"))));
    // Also accepted, since no download runs yet.
    QVERIFY(downloads.probeDownload(QNetworkRequest(server.url("/files/second.bin"))));
    QVERIFY(waitUntilIdle(downloads));
    QCOMPARE(dialogs.proposedPaths, QStringList{proposedPath(QStringLiteral("second.bin"))});
    QCOMPARE(fileBytes(targetPath), documentBytes(QStringLiteral("/files/second.bin")));
    QVERIFY(dialogs.boxes.isEmpty());
}

// A 200 MiB download through a page link must not grow the peak resident memory by 64 MiB or more.
// The saved file must match the expected pattern throughout.
void DownloadMgrTest::largeDownloadKeepsMemoryFlat()
{
    WebViewWithPopup view;
    QSignalSpy loaded(&view, &QWebView::loadFinished);
    // The document is 200 MiB, from the server's large-document path.
    const QString document = QStringLiteral("/big/large.bin?size=%1").arg(largeSize);
    view.load(server.url(QStringLiteral("/page.html?link=")
                         + QString::fromLatin1(QUrl::toPercentEncoding(document))));
    QVERIFY(loaded.wait(downloadMs));

    // Peak resident memory from here on, against the resident memory now.
    const qint64 before = statusBytes("VmRSS:");
    // Resets the peak after reading the current memory, so the page load does not count toward the
    // growth.
    QVERIFY(resetPeakMemory());
    view.page()->mainFrame()->evaluateJavaScript(
        QStringLiteral("document.getElementById('link').click()"));
    // The click acts asynchronously; waiting for busy first keeps waitUntilIdle from returning
    // before the download starts.
    QTRY_VERIFY_WITH_TIMEOUT(view.downloadManager()->isBusy(), downloadMs);
    QVERIFY(waitUntilIdle(*view.downloadManager(), largeDownloadMs));
    // The peak since the reset minus the memory before the click.
    const qint64 growth = statusBytes("VmHWM:") - before;
    qInfo("peak resident memory grew by %lld KiB during a %lld MiB download", growth / 1024,
          largeSize / (1024 * 1024));

    QVERIFY(dialogs.boxes.isEmpty());
    QFile saved(targetPath);
    QCOMPARE(saved.size(), largeSize);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // The expected content repeats the bytes 0 to 255. 4096 repetitions make a 1 MiB block, and
    // 200 blocks make the document.
    QByteArray block;
    for (int value = 0; value < 256; ++value)
        block.append(char(value));
    block = block.repeated(4096);
    // Reads one block per step; a failure prints the offset of the first block that differs.
    for (qint64 offset = 0; offset < largeSize; offset += block.size())
        QVERIFY2(saved.read(block.size()) == block, qPrintable(QString::number(offset)));
    // Checked last, so a wrong size or content is reported before memory growth.
    QVERIFY2(growth < allowedPeakGrowth, qPrintable(QString::number(growth)));
}

QTEST_MAIN(DownloadMgrTest)
#include "tst_downloadmgr.moc"
