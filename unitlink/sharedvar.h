#pragma once

#include "unitdata.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QWebElement>

class LoggingClass;
class SerialPortSync;
class WebViewWithPopup;

// The state that every unit operation shares, and the page bridge: the only way
// the operations read from and write into the loaded page and show messages.
// Failures are reported where they are found (result code, message with the code,
// log line); the operations return true for "failed" and their callers only stop.
class SharedVar : public QObject
{
    Q_OBJECT
public:
    // How long a VX6 unit's restarted USB serial port may take to come back.
    static constexpr int portsBackTimeoutMs = 5000;
    // Power-up time of a unit after the connector board switched it on.
    static constexpr int powerUpMs = 2000;
    // Echo errors that writeUnitEeprom repairs in one call before it gives up.
    static constexpr int eepromRetryBudget = 10;
    static constexpr int vx6EepromSize = 512;

    explicit SharedVar(QObject *parent = nullptr);
    ~SharedVar() override;

    // Page bridge: everything runs on `page`, the document element of the loaded page.
    QVariant evaluate(const QString &javaScript);
    // Evaluates a statement built for the page, keeping it in `script` first.
    void evaluateScript(const QString &statement);
    // Looks up a message key (a page global holding a localised text); the value
    // is kept in messageText, its text is returned.
    QString messageKeyText(const QString &key);
    void setStatusLabel(const QString &text);
    void setProgressText(const QString &text);
    void clearProgressText();
    // Progress bar driven by progressDone / progressTotal.
    void resetProgressBar();
    void updateProgressBar();
    void completeProgressBar();

    // Messages: a modal box titled "Message"; each returns when the box is closed.
    void showMessage(const QString &text);
    void showLoggedMessage(const QString &text);
    bool askOkCancel(const QString &text);
    // The usual failure report: the text of the key with resultCode in parentheses, logged.
    void reportFailure(const QString &key);
    static QString htmlToPlainText(const QString &html);
    // The log line for a shown text: serial number, message and code separated by tabs.
    QString logLineFor(const QString &text) const;

    // Lets pending events other than user input run, so the page repaints while
    // an operation runs; with a duration, keeps doing so for that long.
    static void processPendingEvents();
    static void pause(int milliseconds);
    // Between the exchanges of a long sequence: lets pending events other than user input
    // run when they last ran 25 ms ago or longer, so the window keeps repainting.
    static void keepWindowAlive();

    // Unit operations.
    void closeUnitPort();
    bool openUnitPort(const QString &portName); // true when the port did NOT open
    void releaseConnectorBoard(bool passed, bool idle);
    void startUnitBootloaderVx6();
    void startUnitApplicationVx6();
    bool writeUnitEeprom(const QStringList &entries);
    // Reads the whole EEPROM block of a VX6 unit into vx6Eeprom. Any failure (see the
    // unit port's flags) leaves the block cleared.
    void readVx6Eeprom();
    // 512 zero bytes: no unit's block.
    void clearVx6Eeprom();
    bool writeVx6Eeprom();
    bool waitForPortsBack();
    // Starts a VX6 unit's application after programming: its USB serial port goes away
    // and comes back. Waits 2 s, for the ports, and 2 s again; true when the ports did
    // not come back.
    bool restartUnitApplicationVx6();
    static QString hexString(qint64 number, int width);
    static QString hexToDecimal(const QString &hex);

    // Discovery of unit and connector board.
    void scanPorts();
    QString probePorts();
    bool findUnitAndConnector(int mode);

    WebViewWithPopup *webView = nullptr;
    QWebElement page;
    SerialPortSync *unitPort = nullptr;
    SerialPortSync *connectorPort = nullptr;
    LoggingClass *logger = nullptr;
    QString unitIdentity;
    // The identity code: the two characters of `unitIdentity` from position 7, the third
    // "."-group of the unit's version text ("A01.02.04.05": "04"). It selects how the unit
    // is read and how its images are checksummed.
    QString identityCode() const { return unitIdentity.mid(7, 2); }
    QString resultCode;
    QVariant messageText;
    QString script;
    double progressPart = 0;
    double progressTotal = 0;
    double progressDone = 0;
    QString connectorPortName;
    QString unitPortName;
    QStringList freePorts;
    QStringList allPorts;
    bool portError = false;
    bool autostartMarker = false;
    bool vx6Unit = false;
    QByteArray vx6Eeprom;
    UnitData unitData;

private:
    // Report K during discovery: status label always, logged box in mode 1.
    void reportDiscovery(const QString &key, int mode);
};
