// The main window's start-up, tool bars, zoom, About box, pop-ups and printing.
#include "lumora.h"
#include "pageserver.h"
#include "recordingdialogs.h"
#include "sharedvar.h"
#include "webviewwithpopup.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolBar>
#include <QWebFrame>
#include <QtTest>

#include <cstdio>

namespace {

// The window reads addInfo.TXT and Licenses/license.txt from the executable's folder, so every
// helper below writes and removes them there.
QString appDir()
{
    return QCoreApplication::applicationDirPath();
}

void writeAppFile(const QString &name, const QByteArray &bytes)
{
    // The file's subfolder is created first, for example "Licenses" for "Licenses/license.txt".
    // For a bare name, path() is "." and mkpath changes nothing.
    QDir(appDir()).mkpath(QFileInfo(name).path());
    QFile file(appDir() + QLatin1Char('/') + name);
    // A failing QVERIFY returns from this helper only and records the failure; the calling test
    // carries on.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

void removeAppFile(const QString &name)
{
    QFile::remove(appDir() + QLatin1Char('/') + name);
}

QString pageUrl(const QString &name)
{
    // SOURCE_ROOT is a string literal joined at compile time, so the URL points into the source
    // tree's test pages.
    return QUrl::fromLocalFile(QStringLiteral(SOURCE_ROOT "/tests/app/pages/") + name).toString();
}

// Started as a child process with another system language: builds the window
// without a start-up file and prints what it shows.
int probeStartupFailure(int argc, char **argv)
{
    // This process builds its own QApplication because main returns here before creating the
    // test's one.
    QApplication app(argc, argv);
    lumora window;
    auto *label = qobject_cast<QLabel *>(window.centralWidget());
    const QString shown = label ? label->text() : QStringLiteral("<no label>");
    std::printf("%s\n%s\n", qPrintable(window.QWidget::windowTitle()), shown.toUtf8().constData());
    return 0;
}

} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startupFile_data();
    void startupFile();
    void missingStartupFileShowsLocalisedText_data();
    void missingStartupFileShowsLocalisedText();
    void toolBars();
    void zoomStaysWithinLimits();
    void aboutBox();
    void popupTakesMainWindowTitleAndPrintsOneSheet();
    void printFromMainPageDoesNothing();

private:
    // Created in init and deleted in cleanup, so recorded boxes and print-dialog counts start
    // empty in every test.
    RecordingDialogs *dialogs = nullptr;
};

void MainWindowTest::init()
{
    dialogs = new RecordingDialogs;
    // Each test starts without a start-up file or licence; tests that need them write them after
    // init.
    removeAppFile(QStringLiteral("addInfo.TXT"));
    removeAppFile(QStringLiteral("Licenses/license.txt"));
}

void MainWindowTest::cleanup()
{
    delete dialogs;
    dialogs = nullptr;
}

// The rows hold the file's bytes, the address the window should keep, the path and query the page
// server must receive, and the expected title.
void MainWindowTest::startupFile_data()
{
    // "{server}" stands for the local page server's origin.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("startUrl");
    QTest::addColumn<QByteArray>("requested");
    QTest::addColumn<QString>("title");

    // The first line is the start address and the second the window title.
    QTest::newRow("unix line ends") << QByteArray("{server}/markers.html\nBench 1\n")
                                    << "{server}/markers.html" << QByteArray("/markers.html")
                                    << "Bench 1";
    QTest::newRow("windows line ends")
        << QByteArray("{server}/markers.html\r\nBench 2\r\n") << "{server}/markers.html"
        << QByteArray("/markers.html") << "Bench 2";
    QTest::newRow("lines after the second ignored")
        << QByteArray("{server}/markers.html?a=1\nBench 3\nextra\nmore")
        << "{server}/markers.html?a=1" << QByteArray("/markers.html?a=1") << "Bench 3";
    // No trimming: the blank stays part of the address and of the title.
    QTest::newRow("trailing blanks kept") << QByteArray("{server}/markers.html \nBench 4 \n")
                                          << "{server}/markers.html " << QByteArray("/markers.html%20")
                                          << "Bench 4 ";
    // With a single line and no line end, the whole content is the address and the title is empty.
    QTest::newRow("one line gives an empty title")
        << QByteArray("{server}/markers.html") << "{server}/markers.html"
        << QByteArray("/markers.html") << "";
    // The title is decoded as UTF-8, so the "ü" bytes must become one character.
    QTest::newRow("utf-8 title") << QByteArray("{server}/markers.html\nPrüfplatz\n")
                                 << "{server}/markers.html" << QByteArray("/markers.html")
                                 << QStringLiteral("Prüfplatz");
}

void MainWindowTest::startupFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, startUrl);
    QFETCH(QByteArray, requested);
    QFETCH(QString, title);
    PageServer server(QStringLiteral(SOURCE_ROOT "/tests/app/pages"));
    QVERIFY(server.isListening());
    // The server's origin is known only now, so the placeholder is filled in both the file bytes
    // and the expected address.
    content.replace("{server}", server.origin().toUtf8());
    startUrl.replace(QStringLiteral("{server}"), server.origin());
    writeAppFile(QStringLiteral("addInfo.TXT"), content);

    // The window reads addInfo.TXT in its constructor, so the file must exist before this line.
    lumora window;
    QVERIFY(!window.startupFailed());
    QCOMPARE(window.startAddress(), startUrl);
    QCOMPARE(window.QWidget::windowTitle(), title);
    QCOMPARE(window.size(), QSize(1024, 768));
    QVERIFY(qobject_cast<WebViewWithPopup *>(window.centralWidget()));
    QCOMPARE(window.sharedVar()->webView, window.centralWidget());
    // The address as the server saw it asked for.
    QTRY_VERIFY_WITH_TIMEOUT(!server.requests().isEmpty(), 10000);
    // The server records the path and query as sent; the trailing blank of one row arrives as
    // "%20".
    QCOMPARE(server.requests().first(), requested);
}

void MainWindowTest::missingStartupFileShowsLocalisedText_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("text");

    QTest::newRow("German") << "de_DE.UTF-8"
                            << QStringLiteral("Das Programm kann nicht ausgeführt werden. Bitte laden "
                                              "Sie das Setup erneut von der Lumora und führen dieses aus!");
    QTest::newRow("French") << "fr_FR.UTF-8"
                            << QStringLiteral("Le programme ne peut pas être executé. S'il vous plaît "
                                              "télécharger le programme d'installation à nouveau de la "
                                              "base de données et l'exécuter!");
    QTest::newRow("Spanish") << "es_ES.UTF-8"
                             << QStringLiteral("El programa no puede ser ejecutado. Por favor, descargue "
                                               "de nuevo la configuración de la base de datos y "
                                               "ejecutarlo!");
    // A language other than the three listed gets the English text.
    QTest::newRow("other") << "it_IT.UTF-8"
                           << QStringLiteral("The Program can not be executed. Please download the setup "
                                             "again from the database and execute it!");
}

void MainWindowTest::missingStartupFileShowsLocalisedText()
{
    QFETCH(QString, lang);
    QFETCH(QString, text);

    // Runs this same binary again. Its main sees PROBE_STARTUP_FAILURE and calls
    // probeStartupFailure instead of the tests. LANG, LC_ALL and LANGUAGE are all set, so the
    // child's window is built under that language.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LANG"), lang);
    env.insert(QStringLiteral("LC_ALL"), lang);
    env.insert(QStringLiteral("LANGUAGE"), lang);
    env.insert(QStringLiteral("PROBE_STARTUP_FAILURE"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    // The 30-second cap makes a hung child fail the test instead of blocking it.
    QVERIFY(child.waitForFinished(30000));
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'));
    // lines.value() yields an empty string when the child printed fewer lines, so the comparison
    // fails instead of asserting.
    QCOMPARE(lines.value(0), QStringLiteral("Programming-Tool"));
    QCOMPARE(lines.value(1), text);

    // The same window in this process: failure label only, no tool bar, no web view.
    lumora window;
    // init removed addInfo.TXT, so this window must report a failed start-up.
    QVERIFY(window.startupFailed());
    QCOMPARE(window.size(), QSize(1024, 768));
    auto *label = qobject_cast<QLabel *>(window.centralWidget());
    QVERIFY(label);
    QCOMPARE(label->alignment(), Qt::AlignCenter);
    QVERIFY(window.findChildren<QToolBar *>().isEmpty());
    QVERIFY(!window.sharedVar()->webView);
}

void MainWindowTest::toolBars()
{
    writeAppFile(QStringLiteral("addInfo.TXT"), "about:blank\nBench\n");
    lumora window;
    const auto bars = window.findChildren<QToolBar *>();
    // The first bar found is treated as the navigation bar with five actions, and the second as
    // the About bar with one.
    QCOMPARE(bars.size(), 2);
    QToolBar *navigation = bars.at(0);
    QToolBar *about = bars.at(1);
    QCOMPARE(window.toolBarArea(navigation), Qt::TopToolBarArea);
    QCOMPARE(window.toolBarArea(about), Qt::TopToolBarArea);
    QCOMPARE(navigation->actions().size(), 5);
    QCOMPARE(about->actions().size(), 1);
    QCOMPARE(about->layoutDirection(), Qt::RightToLeft);
    QCOMPARE(navigation->iconSize(), QSize(20, 20));
    QCOMPARE(about->iconSize(), QSize(20, 20));
    // The window shows the application icon that the desktop entry names too.
    const auto argb = QImage::Format_ARGB32_Premultiplied;
    // Both images are converted to one format, so the pixel comparison does not depend on how each
    // was loaded.
    QCOMPARE(window.windowIcon().pixmap(QSize(64, 64)).toImage().convertToFormat(argb),
             QImage(QStringLiteral(":/images/app.png")).convertToFormat(argb));

    const auto actions = navigation->actions();
    // Actions 2 and 3 zoom in and out with Ctrl+Plus and Ctrl+Minus; action 4 resets the zoom.
    QCOMPARE(actions.at(2)->shortcut(), QKeySequence(Qt::CTRL + Qt::Key_Plus));
    QCOMPARE(actions.at(3)->shortcut(), QKeySequence(Qt::CTRL + Qt::Key_Minus));
    // Every action shows only an icon: no text, but never a null icon.
    for (QAction *action : actions + about->actions()) {
        QVERIFY(action->text().isEmpty());
        QVERIFY(!action->icon().isNull());
    }

    // Triggering the actions reaches the window: zoom in, zoom out and reset.
    actions.at(2)->trigger();
    // One step from 1.0 gives 1.1 or 0.9 with floating-point error, so these are compared with a
    // tolerance; the reset gives exactly 1.0.
    QVERIFY(qAbs(window.currentZoomFactor() - 1.1) < 1e-12);
    actions.at(4)->trigger();
    QCOMPARE(window.currentZoomFactor(), 1.0);
    actions.at(3)->trigger();
    QVERIFY(qAbs(window.currentZoomFactor() - 0.9) < 1e-12);
}

void MainWindowTest::zoomStaysWithinLimits()
{
    writeAppFile(QStringLiteral("addInfo.TXT"), "about:blank\nBench\n");
    lumora window;
    QWebView *view = window.sharedVar()->webView;

    // Forty steps are more than enough to reach the upper limit, which lies just below 5.0. One
    // more step must leave it unchanged.
    for (int step = 0; step < 40; ++step)
        window.setNewZoomFactorPlus();
    const double top = window.currentZoomFactor();
    QVERIFY(top < 5.0);
    QVERIFY(top > 4.99);
    window.setNewZoomFactorPlus();
    QCOMPARE(window.currentZoomFactor(), top);
    // The view itself must show the window's zoom factor, within 1e-5.
    QVERIFY(qAbs(view->zoomFactor() - top) < 1e-5);

    window.resetZoomFactor();
    QCOMPARE(window.currentZoomFactor(), 1.0);
    // Ten steps down from 1.0 leave only a floating-point residue. It must be positive and under
    // 1e-12, and a further step must not lower it.
    for (int step = 0; step < 10; ++step)
        window.setNewZoomFactorMinus();
    const double bottom = window.currentZoomFactor();
    QVERIFY(bottom > 0.0);
    QVERIFY(bottom < 1e-12);
    window.setNewZoomFactorMinus();
    QCOMPARE(window.currentZoomFactor(), bottom);
}

void MainWindowTest::aboutBox()
{
    writeAppFile(QStringLiteral("addInfo.TXT"), "about:blank\nBench 7\n");
    writeAppFile(QStringLiteral("Licenses/license.txt"), "Licence text\nsecond line\n");
    lumora window;
    // Called twice to show that each call makes a new box rather than reusing the first.
    window.createAboutBox();
    window.createAboutBox();
    const auto boxes = window.findChildren<QMessageBox *>();
    QCOMPARE(boxes.size(), 2); // a new box on every trigger
    QMessageBox *box = boxes.first();
    QCOMPARE(box->windowTitle(), QStringLiteral("Bench 7"));
    // The expected text is the title, " Version 1.3" and 71 blanks after it.
    const QString expected = QStringLiteral("Bench 7 Version 1.3") + QString(71, QLatin1Char(' '));
    QCOMPARE(box->text(), expected);
    // The licence file's content becomes the detailed text unchanged, line ends included.
    QCOMPARE(box->detailedText(), QStringLiteral("Licence text\nsecond line\n"));
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    QVERIFY(box->isVisible()); // shown without blocking
    // The About box must not be among the boxes the dialog recorder saw.
    QVERIFY(dialogs->boxes.isEmpty());
}

void MainWindowTest::popupTakesMainWindowTitleAndPrintsOneSheet()
{
    writeAppFile(QStringLiteral("addInfo.TXT"),
                 (pageUrl(QStringLiteral("popup-opener.html")) + QStringLiteral("\nBench 9\n")).toUtf8());
    lumora window;
    WebViewWithPopup *view = window.sharedVar()->webView;
    QSignalSpy loaded(view, &QWebView::loadFinished);
    QVERIFY(loaded.wait(10000));

    // A wait cursor is set first: opening the popup must clear it, so overrideCursor is null
    // afterwards.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    view->page()->mainFrame()->evaluateJavaScript(QStringLiteral("openReport()"));
    QTRY_VERIFY_WITH_TIMEOUT(view->popupView() != nullptr, 10000);
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);

    QWebView *popup = view->popupView();
    auto *popupWindow = qobject_cast<QMainWindow *>(popup->window());
    QVERIFY(popupWindow);
    QCOMPARE(popupWindow->windowTitle(), QStringLiteral("Bench 9"));
    QCOMPARE(popupWindow->size(), QSize(600, 800));
    QCOMPARE(popupWindow->windowModality(), Qt::WindowModal);
    QVERIFY(popupWindow->testAttribute(Qt::WA_DeleteOnClose));
    // The popup shares the main view's network access manager.
    QCOMPARE(popup->page()->networkAccessManager(), view->networkAccessManager());
    // Printing waits for the report's last text, so the whole report is loaded before the sheet is
    // made.
    QTRY_VERIFY_WITH_TIMEOUT(
        popup->page()->mainFrame()->toPlainText().contains(QStringLiteral("End of report")), 10000);

    QTemporaryDir dir;
    // With printPdfPath set, the recorded print dialog is expected to print to that file.
    dialogs->printPdfPath = dir.filePath(QStringLiteral("report.pdf"));
    popup->page()->mainFrame()->evaluateJavaScript(QStringLiteral("window.print()"));
    QCOMPARE(dialogs->printDialogs, 1);
    QFile pdf(dialogs->printPdfPath);
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();
    // Counting "/Type /Page" followed by a newline or a blank skips the "/Type /Pages" tree node,
    // so only page objects are counted.
    QVERIFY(bytes.startsWith("%PDF"));
    // Everything on one sheet, however tall the report.
    QCOMPARE(bytes.count("/Type /Page\n") + bytes.count("/Type /Page "), 1);

    // A cancelled print dialog prints nothing.
    dialogs->printPdfPath.clear();
    popup->page()->mainFrame()->evaluateJavaScript(QStringLiteral("window.print()"));
    // The dialog still opens and is counted, but with the path cleared no PDF is expected.
    QCOMPARE(dialogs->printDialogs, 2);

    // The popup window deletes itself on close, after which popupView() must return null.
    popupWindow->close();
    QTRY_VERIFY(view->popupView() == nullptr);
}

// window.print() on the main page must open no print dialog at all.
void MainWindowTest::printFromMainPageDoesNothing()
{
    writeAppFile(QStringLiteral("addInfo.TXT"),
                 (pageUrl(QStringLiteral("popup-opener.html")) + QStringLiteral("\nBench\n")).toUtf8());
    lumora window;
    WebViewWithPopup *view = window.sharedVar()->webView;
    QSignalSpy loaded(view, &QWebView::loadFinished);
    QVERIFY(loaded.wait(10000));
    view->page()->mainFrame()->evaluateJavaScript(QStringLiteral("window.print()"));
    QCOMPARE(dialogs->printDialogs, 0);
}

int main(int argc, char **argv)
{
    // Checked before any QApplication exists, because the probe builds its own.
    if (qEnvironmentVariableIsSet("PROBE_STARTUP_FAILURE"))
        return probeStartupFailure(argc, argv);
    QApplication app(argc, argv);
    MainWindowTest test;
    // argc and argv reach qExec, so command-line test selection still works.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
