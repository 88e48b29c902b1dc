/*
 * Builds the main window and runs the unit operation each finished page asks for. At start-up it
 * reads the start address and window title from addInfo.TXT beside the executable. It then shows
 * that address in a web view with navigation and zoom toolbars or, when the file cannot be read,
 * only a failure label in the system language. Each finished load goes through on_load_finished,
 * which keeps operations from overlapping and hands the page to dispatchPage. dispatchPage picks
 * the read, program or test operation from marker text in the page's scripts, sharing the view,
 * the page and the unit data through SharedVar.
 */
#include "lumora.h"

#include "pagecontract.h"

#include "heximage.h"
#include "pagescripts.h"
#include "programshared.h"
#include "programunit.h"
#include "readunit.h"
#include "sharedvar.h"
#include "testunit.h"
#include "webviewwithpopup.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QScopedValueRollback>
#include <QStyle>
#include <QToolBar>
#include <QWebFrame>

namespace {
// The size given to the window on both start-up paths, with or without pages.
constexpr int windowWidth = 1024;
constexpr int windowHeight = 768;
constexpr int toolBarIconSize = 20;
// The web view's zoom factor stays strictly between these limits.
constexpr double zoomStep = 0.1;
constexpr double zoomLimit = 5.0;

// Appended directly to the window title in the about box; its leading space separates the two.
const char aboutVersion[] =
    " Version 1.3                                                                       ";
} // namespace

lumora::lumora(QWidget *parent)
    : QMainWindow(parent)
{
    // Registers the compiled-in resources so the ":/images/..." icons can be loaded; it must run
    // before the first of them is used.
    Q_INIT_RESOURCE(resources);
    // The application icon, also installed for the desktop's launcher.
    setWindowIcon(QIcon(QStringLiteral(":/images/app.png")));
    // Created before the web view and the unit objects, which are all wired to it.
    shared = new SharedVar(this);

    // The English name of the system language, such as "German"; it only chooses the failure text.
    const QString languageName = QLocale::languageToString(QLocale::system().language());
    const QString appDir = QCoreApplication::applicationDirPath();

    QFile startupFile(appDir + QStringLiteral("/addInfo.TXT"));
    bool started = false;
    if (startupFile.exists() && startupFile.open(QIODevice::ReadOnly | QIODevice::Text)) {
        const QString text = QString::fromUtf8(startupFile.readAll());
        startupFile.close();
        const QStringList lines = text.split(QLatin1Char('\n'));
        startUrl = lines.value(0);
        // A file of one line gives an empty title rather than a read past the list.
        windowTitle = lines.value(1);
        setWindowTitle(windowTitle);
        resize(windowWidth, windowHeight);
        // Built only when the pages can be shown; the failure window has no toolbar actions that
        // could reach the zoom and navigation slots.
        buildToolBars();

        auto *view = new WebViewWithPopup(this);
        shared->webView = view;
        // TolerantMode accepts a hand-edited address with small errors, such as stray spaces.
        view->load(QUrl(startUrl, QUrl::TolerantMode));
        view->show();
        setCentralWidget(view);
        // Every finished load, including history navigation and the server-error reload, goes
        // through the dispatch.
        connect(view, &QWebView::loadFinished, this, &lumora::on_load_finished);
        // Lets the view's popup windows take over this window's title.
        connect(view, &WebViewWithPopup::needWindowTitle, this, &lumora::setNewWindowTitle);

        // Created only on this path; on the failure path the pointers stay null and the
        // destructor's deletes do nothing.
        programShared = new programshared;
        programUnit = new ProgramUnit(shared);
        testUnit = new TestUnit(shared, programShared);
        readUnit = new ReadUnit(this, shared);
        started = true;
    }

    QFile licenseFile(appDir + QStringLiteral("/Licenses/license.txt"));
    if (licenseFile.exists()) {
        // A license file that exists but cannot be opened gives empty text; a missing one leaves
        // licenseText default-constructed, which is empty as well.
        licenseText = licenseFile.open(QIODevice::ReadOnly | QIODevice::Text)
                          ? QString::fromUtf8(licenseFile.readAll())
                          : QString(QLatin1String(""));
    }

    // Without the start-up file only the failure label is shown; startupFailed() reports this
    // through the label pointer.
    if (!started) {
        setWindowTitle(QStringLiteral("Programming-Tool"));
        resize(windowWidth, windowHeight);
        startupFailureLabel = new QLabel(startupFailureText(languageName), this);
        startupFailureLabel->setAlignment(Qt::AlignCenter);
        setCentralWidget(startupFailureLabel);
    }
}

lumora::~lumora()
{
    delete programShared;
    delete programUnit;
    delete testUnit;
}

// Compared with QLocale's English language names; every other language, including the C locale,
// gets the English text.
QString lumora::startupFailureText(const QString &languageName)
{
    if (languageName == QLatin1String("German"))
        return QStringLiteral("Das Programm kann nicht ausgeführt werden. Bitte laden Sie das Setup "
                              "erneut von der Lumora und führen dieses aus!");
    if (languageName == QLatin1String("French"))
        return QStringLiteral("Le programme ne peut pas être executé. S'il vous plaît télécharger le "
                              "programme d'installation à nouveau de la base de données et "
                              "l'exécuter!");
    if (languageName == QLatin1String("Spanish"))
        return QStringLiteral("El programa no puede ser ejecutado. Por favor, descargue de nuevo la "
                              "configuración de la base de datos y ejecutarlo!");
    return QStringLiteral("The Program can not be executed. Please download the setup again from "
                          "the database and execute it!");
}

void lumora::buildToolBars()
{
    // Creates an icon-only action owned by the window and connects its trigger to the given member
    // slot.
    auto makeAction = [this](const QIcon &icon, void (lumora::*slot)()) {
        auto *action = new QAction(icon, QString(), this);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    QAction *zoomIn = makeAction(QIcon(QStringLiteral(":/images/zoom_in.png")),
                                 &lumora::setNewZoomFactorPlus);
    zoomIn->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_Plus));
    QAction *zoomOut = makeAction(QIcon(QStringLiteral(":/images/zoom_out.png")),
                                  &lumora::setNewZoomFactorMinus);
    zoomOut->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_Minus));
    QAction *zoomReset = makeAction(QIcon(QStringLiteral(":/images/view.png")),
                                    &lumora::resetZoomFactor);
    QAction *about = makeAction(style()->standardIcon(QStyle::SP_MessageBoxQuestion),
                                &lumora::createAboutBox);
    QAction *back = makeAction(style()->standardIcon(QStyle::SP_ArrowLeft), &lumora::goBackOnePage);
    QAction *forward = makeAction(style()->standardIcon(QStyle::SP_ArrowRight),
                                  &lumora::goForwardOnePage);

    auto *navigation = new QToolBar(this);
    navigation->setObjectName(QStringLiteral("navigationToolBar"));
    auto *aboutBar = new QToolBar(this);
    aboutBar->setObjectName(QStringLiteral("aboutToolBar"));
    addToolBar(Qt::TopToolBarArea, navigation);
    addToolBar(Qt::TopToolBarArea, aboutBar);
    navigation->addAction(back);
    navigation->addAction(forward);
    navigation->addAction(zoomIn);
    navigation->addAction(zoomOut);
    navigation->addAction(zoomReset);
    aboutBar->addAction(about);
    // Right-to-left layout places the about button at the far end of its bar.
    aboutBar->setLayoutDirection(Qt::RightToLeft);
    navigation->setIconSize(QSize(toolBarIconSize, toolBarIconSize));
    aboutBar->setIconSize(QSize(toolBarIconSize, toolBarIconSize));
}

void lumora::createAboutBox()
{
    // Deleted when closed and window-modal, so show() returns at once and only this window is
    // blocked while the box is open.
    auto *box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(windowTitle);
    box->setText(windowTitle + QLatin1String(aboutVersion));
    // The license text sits behind the box's details button.
    box->setDetailedText(licenseText);
    box->setWindowModality(Qt::WindowModal);
    box->show();
}

void lumora::goBackOnePage()
{
    // Goes through the page's history action, so the page it reaches finishes loading and is
    // dispatched like any other.
    if (shared->webView)
        shared->webView->page()->triggerAction(QWebPage::Back);
}

void lumora::goForwardOnePage()
{
    if (shared->webView)
        shared->webView->page()->triggerAction(QWebPage::Forward);
}

void lumora::setNewWindowTitle(QMainWindow *newWindow)
{
    // Gives each popup window the title read from the start-up file.
    newWindow->setWindowTitle(windowTitle);
}

void lumora::setNewZoomFactorPlus()
{
    if (!shared->webView)
        return;
    // From 1.0 one press gives 1.1; a step is applied only while the result stays below 5.0,
    // otherwise the zoom stays as it is.
    const double zoom = zoomFactor + zoomStep;
    if (zoom < zoomLimit)
        applyZoomFactor(zoom);
}

void lumora::setNewZoomFactorMinus()
{
    if (!shared->webView)
        return;
    // A step that would reach zero or below is refused, so the factor stays positive.
    const double zoom = zoomFactor - zoomStep;
    if (zoom > 0.0)
        applyZoomFactor(zoom);
}

void lumora::resetZoomFactor()
{
    if (shared->webView)
        applyZoomFactor(1.0);
}

void lumora::applyZoomFactor(double zoom)
{
    // Stored before it goes to the view, so the next step starts from this double value.
    zoomFactor = zoom;
    shared->webView->setZoomFactor(zoom);
}

void lumora::on_load_finished()
{
    if (!shared->webView)
        return;
    // Operations let pending events run; a page that finishes loading meanwhile
    // must not start a second operation on the same serial ports. It is not
    // dropped either: whatever page is loaded when the operation ends is
    // dispatched then.
    if (operationRunning) {
        dispatchPending = true;
        return;
    }
    // Cleared before the dispatch, so only a load finishing during this operation asks for another
    // one.
    dispatchPending = false;
    {
        // Restores operationRunning to its earlier value, false, when the block is left.
        const QScopedValueRollback<bool> running(operationRunning, true);
        dispatchPage();
    }
    if (dispatchPending) {
        // From the event loop, after this notification has returned; a load that
        // finishes before then is dispatched by its own notification instead.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Checked again because a load notification arriving first may already have
                // dispatched the current page and cleared the flag.
                if (dispatchPending)
                    on_load_finished();
            },
            Qt::QueuedConnection);
    }
}

void lumora::closeEvent(QCloseEvent *event)
{
    if (operationRunning) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void lumora::dispatchPage()
{
    // Stored in SharedVar so the unit operations work on the same document element.
    shared->page = shared->webView->page()->mainFrame()->documentElement();

    const QWebElementCollection scripts = shared->page.findAll(QStringLiteral("script"));
    // Each script holding a marker starts an operation, at most one per script, read before
    // program before test; a page with several marked scripts runs several in document order.
    for (const QWebElement &scriptElement : scripts) {
        const QString text = scriptElement.toPlainText();
        if (text.contains(PageContract::readUnitMarker))
            readUnitForPage();
        else if (text.contains(PageContract::programUnitMarker))
            programUnitPage();
        else if (text.contains(PageContract::testUnitMarker))
            testUnitForPage();
    }

    bool serverError = false;
    const QWebElementCollection bodies = shared->page.findAll(QStringLiteral("body"));
    for (const QWebElement &body : bodies) {
        const QString text = body.toPlainText();
        // Either error text in any body marks the page as a server error.
        if (text.contains(PageContract::nullReferenceError) || text.contains(PageContract::httpError))
            serverError = true;
    }
    // A page showing a server error is replaced by the start page, once: when the
    // start page itself shows the error, reloading it again would hammer the
    // server and lock the window in an endless loop.
    if (serverError && !reloadedAfterServerError) {
        reloadedAfterServerError = true;
        shared->webView->load(QUrl(startUrl, QUrl::TolerantMode));
    } else {
        // A page without the error, or a second error page in a row, clears the flag, so a later
        // error page is reloaded once again.
        reloadedAfterServerError = false;
    }
}

void lumora::readUnitForPage()
{
    // Reset first so a VX6 flag or unit data left from an earlier unit cannot steer this read.
    shared->vx6Unit = false;
    ReadUnit::clearUnitData(shared->unitData);
    // Each step returns true when it failed; the operation then ends without the page exchange.
    if (shared->findUnitAndConnector(1))
        return;
    if (readUnit->readUnit(QStringLiteral("ReadUnit")))
        return;
    exchangeReadUnitPage();
    shared->releaseConnectorBoard(true, true);
}

void lumora::testUnitForPage()
{
    testAttempt = 0;
    // The warning is shown once, before all attempts.
    shared->showMessage(shared->messageKeyText(PageContract::Key::testWarning));
    bool failed = runTestUnit(testAttempt);
    // Attempt 0 is the first run; while an attempt fails and TestUnit allowed a retry during it,
    // up to two more follow, numbered 1 and 2.
    while (failed && testAttempt < 2 && testUnit->retryAllowed) {
        ++testAttempt;
        failed = runTestUnit(testAttempt);
    }
}

bool lumora::runTestUnit(int attempt)
{
    // Cleared so that only a step of this attempt can allow the next retry.
    testUnit->retryAllowed = false;
    // Every attempt finds and reads the unit afresh, as the read-unit page does.
    shared->vx6Unit = false;
    ReadUnit::clearUnitData(shared->unitData);
    if (shared->findUnitAndConnector(1))
        return true;
    if (readUnit->readUnit(QStringLiteral("TestUnit")))
        return true;
    if (refuseUntestableUnit(shared->unitData.generation))
        return true;

    // Reads a page field by script; a null result becomes an empty string, which then gives no
    // checksum.
    const auto field = [this](const QLatin1String &id) {
        const QVariant value = shared->evaluate(PageScripts::fieldValue(id));
        return value.isNull() ? QString() : value.toString();
    };
    const QString application = field(PageContract::flashImageField);
    const QString coprocessor = field(PageContract::thirdImageField);
    const QString eeprom = field(PageContract::eepromImageField);
    // The checksums the unit would report for the page's images; none for an empty field.
    const QString applicationChecksum = application.isEmpty() ? QString()
                                                              : HexImage::imageCrc(application, 256);
    const QString coprocessorChecksum = coprocessor.isEmpty() ? QString()
                                                              : HexImage::imageCrc(coprocessor, 64);
    const QString eepromChecksum = eeprom.isEmpty() ? QString() : HexImage::storedEepromCrc(eeprom);

    testUnit->beginTest(attempt, eepromChecksum);
    if (testUnit->openConnector(shared->connectorPortName))
        return true;
    if (testUnit->checkSoftwareVersions(applicationChecksum, coprocessorChecksum, eepromChecksum))
        return true;
    if (testUnit->startUnit(attempt, shared->unitData.eepromSize))
        return true;
    if (testUnit->setupTestAlgorithm())
        return true;
    // Short-circuit: the first failing test group ends the attempt, and the groups after it are
    // not run.
    if (testUnit->testDigitalInputs() || testUnit->testDigitalOutputs()
        || testUnit->testAnalogInputs() || testUnit->testAnalogOutputs())
        return true;
    // When every earlier step passed, endTest's result decides the attempt.
    return testUnit->endTest();
}
