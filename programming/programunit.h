#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

class SharedVar;

// The program-unit operation: main flash through the unit's bootloader, the EEPROM, and
// the coprocessors through the unit's in-system programmer. Every operation returns
// true when it failed; the step that fails has reported it (result code, red LED, box,
// log line) before returning.
class ProgramUnit : public QObject
{
    Q_OBJECT
public:
    explicit ProgramUnit(SharedVar *shared, QObject *parent = nullptr);

    // --- Main flash through the bootloader ---------------------------------------------
    // The text streamed to the bootloader for an image, a generation and the unit's
    // sequence number (the seed of the transfer scrambling).
    static QString flashCommandText(const QString &imageText, const QString &generation,
                                    quint32 seed);
    bool programMainFlash(const QString &imageText);
    // mode 0 = main flash, 1 = EEPROM (VX6)
    bool streamToBootloader(const QString &text, const QString &generation, int mode);
    bool verifyApplication(const QString &expectedCrc);
    bool verifyApplicationVx6(const QString &expectedCrc);
    bool checkBootloaderCrc();

    // --- EEPROM ------------------------------------------------------------------------
    bool programEeprom(const QStringList &entries);
    bool verifyEeprom(const QString &expectedCrc);
    bool programEepromVx6(const QString &imageText);
    bool verifyEepromVx6(const QString &expectedCrc);

    // --- Coprocessors ------------------------------------------------------------------
    bool programSecondImage(const QString &text, const QString &expectedCrc);
    bool programThirdImage(const QString &text, const QString &expectedCrc);
    bool programCoprocessorVx6(const QString &text, const QString &expectedCrc);
    bool prepareIsp(int index);
    bool writeCoprocessorRecords(int index, const QString &scrambledText);
    bool verifyCoprocessor(int index, const QString &expectedCrc);

    // --- Progress bar --------------------------------------------------------------------
    // The page's progress bar from progressDone / progressTotal, never past 100 % (a
    // repeated transfer counts its characters again). The script is evaluated only when
    // its text changes; otherwise the window is only kept alive. Used by every transfer.
    void showProgress();
    // Starts a new progress bar on the page (width 8, no text).
    void resetProgress();
    // The last progress scripts of a successful run: the full bar, then " 100%".
    void completeProgress();

private:
    // Failure report of every step: result code, red LED and power off, the page's text
    // for the message key with the code in brackets, one log line. Returns true (failed).
    bool reportFailure(const QString &code, const QString &messageKey);

    // --- Flash and EEPROM helpers ------------------------------------------------------
    static bool isVx6Generation(const QString &generation);
    // A checksum answer of the unit ("A", "R", "B" and the four digits twice) that is
    // complete, whose two copies agree and equal expected.
    static bool checksumAnswerMatches(const QByteArray &answer, const QString &expected);
    // Stream state of streamToBootloader, reset by every stream.
    qint32 chunkStart = 0;
    qint32 sentEnd = 0;
    qint32 chunkLength = 100;
    QByteArray echoText;
    QString lastProgressScript;

    // --- In-system programming helpers -------------------------------------------------
    // One image for a coprocessor behind the classic application's programmer: prepare,
    // send the records, check, and write the checksum the unit reported into the page field.
    bool programIspImage(int index, const QString &text, const QString &expectedCrc,
                         const QString &crcField);
    // Leaves the result code of a failed programmer step for coprocessor `index` (codes
    // of coprocessor 0 end in "S1" instead of "K" and the character after it); returns true.
    bool leaveIspCode(int index, const QString &code);
    // Restarts a VX6 unit into its application and opens its port again; reports failures.
    bool restartCoprocessorHostVx6();

    // The checksum the unit last reported for a coprocessor.
    QString coprocessorCrc;

    SharedVar *shared;
};
