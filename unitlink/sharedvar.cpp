#include "sharedvar.h"

#include "loggingclass.h"
#include "serialportsync.h"

#include <QStandardPaths>

SharedVar::SharedVar(QObject *parent)
    : QObject(parent)
    , vx6Eeprom(512, '\0')
{
    unitPort = new SerialPortSync(this);
    connectorPort = new SerialPortSync(this);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    logger = new LoggingClass(this, documents + QStringLiteral("/Progamming-Tool-Logfile.txt"));
}

SharedVar::~SharedVar() = default;
