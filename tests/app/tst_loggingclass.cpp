// The log file: one UTF-8 line per message, kept across runs.
#include "loggingclass.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

class LoggingClassTest : public QObject
{
    Q_OBJECT

private slots:
    void linesAreAppendedAcrossRuns();
    void missingFolderIsCreated();
    void unwritableLogKeepsTheProgramRunning();
};

// Two loggers use the same path one after the other. The second must append to the file, not
// truncate it. Every line must start with a "dd.MM.yyyy hh:mm:ss" stamp and a tab.
void LoggingClassTest::linesAreAppendedAcrossRuns()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Progamming-Tool-Logfile.txt"));
    {
        // The first logger lives in its own scope, so it is destroyed before the second logger
        // opens the same path.
        LoggingClass first(nullptr, path);
        first.writeLogLine(QStringLiteral("01.02.03-ABCD-0000042\tGerät nicht gefunden\t010"));
        first.writeLogLine(QStringLiteral("01.02.03-ABCD-0000042\tno code\t"));
        // Flushed at once: the line is on disk while the log is still open.
        QFile early(path);
        QVERIFY(early.open(QIODevice::ReadOnly));
        QCOMPARE(early.readAll().count('\n'), 2);
    }
    {
        LoggingClass second(nullptr, path);
        second.writeLogLine(QStringLiteral("second run"));
    }

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 4); // three lines and the empty rest after the last line end
    QVERIFY(lines.at(3).isEmpty());

    const QRegularExpression stamp(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\\t"));
    for (int i = 0; i < 3; ++i)
        QVERIFY2(stamp.match(QString::fromUtf8(lines.at(i))).hasMatch(), lines.at(i).constData());
    // The stamp takes the first 19 bytes and byte 19 is the tab, so mid(20) gives the message
    // exactly as written, for example "second run".
    const QDateTime written = QDateTime::fromString(QString::fromUtf8(lines.at(0).left(19)),
                                                    QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    // A gap of under 60 seconds from now shows that the stamp is the time of writing, not a fixed
    // value.
    QVERIFY(qAbs(written.secsTo(QDateTime::currentDateTime())) < 60);

    QCOMPARE(lines.at(0).mid(20),
             QStringLiteral("01.02.03-ABCD-0000042\tGerät nicht gefunden\t010").toUtf8());
    QVERIFY(lines.at(1).endsWith("no code\t"));
    QCOMPARE(lines.at(2).mid(20), QByteArray("second run"));
}

// The fresh temporary directory has no "Documents" folder, so the logger must create it before the
// file can open.
void LoggingClassTest::missingFolderIsCreated()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Documents/Progamming-Tool-Logfile.txt"));
    LoggingClass logger(nullptr, path);
    QVERIFY(logger.isOpen());
    logger.writeLogLine(QStringLiteral("x"));
    QVERIFY(QFile::exists(path));
}

// Neither a path that is a directory nor an empty path may stop the program: writeLogLine just
// returns and nothing is written.
void LoggingClassTest::unwritableLogKeepsTheProgramRunning()
{
    QTemporaryDir dir;
    // A directory where the file should be: it cannot be opened as a file.
    const QString path = dir.filePath(QStringLiteral("blocked"));
    QVERIFY(QDir().mkpath(path));
    LoggingClass logger(nullptr, path);
    QVERIFY(!logger.isOpen());
    logger.writeLogLine(QStringLiteral("lost quietly"));

    LoggingClass noPath(nullptr, QString());
    QVERIFY(!noPath.isOpen());
    noPath.writeLogLine(QStringLiteral("nothing"));
}

QTEST_GUILESS_MAIN(LoggingClassTest)
#include "tst_loggingclass.moc"
