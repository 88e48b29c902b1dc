#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>

class QLabel;
class ProgramUnit;
class ReadUnit;
class SharedVar;
class TestUnit;
class programshared;

// The main window: hosts the pages of the web application in its web view and
// runs the unit operation that a finished page asks for.
class lumora : public QMainWindow
{
    Q_OBJECT
public:
    explicit lumora(QWidget *parent = nullptr);
    ~lumora() override;

    SharedVar *sharedVar() const { return shared; }
    // True when addInfo.TXT could not be read: only the failure label is shown.
    bool startupFailed() const { return startupFailureLabel != nullptr; }
    QString startAddress() const { return startUrl; }
    double currentZoomFactor() const { return zoomFactor; }

    // The text shown instead of the pages when the start-up file is missing,
    // chosen by the English name of the system language.
    static QString startupFailureText(const QString &languageName);

    // Read-unit page exchange: writes the unit record into the page's hidden
    // fields, checks the allowed serial number and calls AfterReadUnit.
    void exchangeReadUnitPage();
    // Programming consent: hands the serial number to the page and asks its
    // BeforeProgram(); true when programming may go on.
    bool askProgrammingConsent(const QString &serialNumber);
    // Test gate: true when a unit of this generation cannot be tested (reported).
    bool refuseUntestableUnit(const QString &generation);

    // The program-unit and test-unit operations of the pages.
    void programUnitPage();
    // The steps after the main flash, in the order of the unit's generation; true when
    // one failed (it has reported).
    bool runProgramming();
    // After a successful run: the unit's data into the page, green LED, the completion
    // box and the page's AfterProgramUnit(true). Does nothing when failed.
    void finishProgramming(bool failed);
    bool runTestUnit(int attempt);

public slots:
    void on_load_finished();
    void createAboutBox();
    void goBackOnePage();
    void goForwardOnePage();
    void setNewWindowTitle(QMainWindow *newWindow);
    void setNewZoomFactorPlus();
    void setNewZoomFactorMinus();
    void resetZoomFactor();

protected:
    // A close request while an operation runs is ignored: closing the window
    // mid-write would leave the unit half programmed.
    void closeEvent(QCloseEvent *event) override;

private:
    void buildToolBars();
    void dispatchPage();
    void readUnitForPage();
    void testUnitForPage();
    void applyZoomFactor(double zoom);
    // Program-unit helpers: the first malformed image is refused with its code; a unit
    // whose identity code and generation are not a known pair is refused before consent.
    bool refuseMalformedImage(bool vx6);
    bool refuseUnknownHardware();
    void refuseWithUnknownHardware();
    bool writeImageDescriptor();

    programshared *programShared = nullptr;
    ProgramUnit *programUnit = nullptr;
    TestUnit *testUnit = nullptr;
    ReadUnit *readUnit = nullptr;
    SharedVar *shared = nullptr;
    QLabel *startupFailureLabel = nullptr;
    QString startUrl;
    QString windowTitle;
    QString licenseText;
    int testAttempt = 0;

    // The images of the program page and what the run derived from them.
    QString flashImageText;
    QString secondImageText;
    QString thirdImageText;
    QString eepromImageText;
    QStringList eepromLines;
    QString flashImageCrc;
    QString secondImageCrc;
    QString thirdImageCrc;
    QString eepromImageCrc;
    qint32 eepromImageSize = 0;
    qint32 flashImageLength = 0;
    qint32 secondImageLength = 0;

    // An operation is running: page loads that finish meanwhile start nothing, and
    // the window cannot be closed.
    bool operationRunning = false;
    // A page finished loading while an operation ran: the page loaded when the
    // operation ends is dispatched then, once.
    bool dispatchPending = false;
    // The start page was loaded again because a page showed a server error.
    bool reloadedAfterServerError = false;
    // The zoom factor in double precision: the web view keeps it only as a float,
    // which would make the zoom steps drift from their limits.
    double zoomFactor = 1.0;
};
