#include "loggingclass.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

LoggingClass::LoggingClass(QObject *parent, const QString &path)
    : QObject(parent)
{
    if (path.isEmpty())
        return;
    // The documents folder may not exist yet (a fresh Linux account has none).
    QDir().mkpath(QFileInfo(path).absolutePath());
    logFile = new QFile(path, this);
    // Without a log file the program runs on; writes then fail silently.
    logFile->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}

LoggingClass::~LoggingClass()
{
    if (logFile)
        logFile->close();
}

bool LoggingClass::isOpen() const
{
    return logFile && logFile->isOpen();
}

void LoggingClass::writeLogLine(const QString &message)
{
    if (!isOpen())
        return;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    QTextStream stream(logFile);
    stream.setCodec("UTF-8");
    stream << stamp << '\t' << message << Qt::endl;
    stream.flush();
    logFile->flush();
}
