#include "serialports.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

namespace {

// The directory whose entries are the ports, or "" for the platform's ports. Once the
// variable is set, a missing directory means no ports: the platform's own serial
// lines are never probed by a bench that is not ready yet.
QString portsDirectory()
{
#ifdef Q_OS_WIN
    return {};
#else
    return QString::fromLocal8Bit(qgetenv("PROGRAMMING_TOOL_PORTS_DIR"));
#endif
}

} // namespace

namespace SerialPorts {

QStringList available()
{
    QStringList names;
    const QString directory = portsDirectory();
    if (directory.isEmpty()) {
        const auto infos = QSerialPortInfo::availablePorts();
        for (const QSerialPortInfo& info : infos)
            names << info.portName();
        return names;
    }
    const QDir dir(directory);
    const QStringList entries
        = dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        // A link whose device is gone is a port that has gone.
        if (QFileInfo::exists(dir.filePath(entry)))
            names << entry;
    }
    names.sort();
    return names;
}

QString systemLocation(const QString& portName)
{
    const QString directory = portsDirectory();
    if (directory.isEmpty()) {
        const QSerialPortInfo info(portName);
        // A port missing from the enumeration may still open by its name.
        return info.isNull() ? portName : info.systemLocation();
    }
    if (portName.isEmpty() || portName.contains(QLatin1Char('/')))
        return {};
    const QString path = QDir(directory).filePath(portName);
    return QFileInfo::exists(path) ? path : QString();
}

} // namespace SerialPorts
