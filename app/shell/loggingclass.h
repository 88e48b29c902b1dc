#pragma once

#include <QObject>

class QFile;

// Appends one time-stamped line per reported failure to the log file, so that
// service staff can see afterwards which unit failed with which message and code.
class LoggingClass : public QObject
{
    Q_OBJECT
public:
    LoggingClass(QObject *parent, const QString &path);
    ~LoggingClass() override;

    // Writes "dd.MM.yyyy hh:mm:ss", a tab and message as one UTF-8 line, flushed at once.
    void writeLogLine(const QString &message);

    // True when the log file is open for writing.
    bool isOpen() const;

private:
    QFile *logFile = nullptr;
};
