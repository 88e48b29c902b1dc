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
class SharedVar : public QObject
{
    Q_OBJECT
public:
    explicit SharedVar(QObject *parent = nullptr);
    ~SharedVar() override;

    WebViewWithPopup *webView = nullptr;
    QWebElement page;
    SerialPortSync *unitPort = nullptr;
    SerialPortSync *connectorPort = nullptr;
    LoggingClass *logger = nullptr;
    QString unitIdentity;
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
};
