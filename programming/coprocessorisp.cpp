// Programming the unit's coprocessors. The main processor's application is their
// programmer: on command it takes over a coprocessor's programming lines, checks its
// signature, sets its fuses, erases it and then takes the coprocessor's image as
// scrambled Intel HEX records, one record at a time, echoing each. Coprocessors 0 and 1
// of classic units sit behind its in-system programmer, the coprocessor of VX6 units
// behind its AWIRE programmer.
#include "programunit.h"

#include "heximage.h"
#include "pagecontract.h"
#include "pagescripts.h"
#include "serialportsync.h"
#include "sharedvar.h"

namespace {

using Cmd = SerialPortSync::Commands;
namespace Key = PageContract::Key;

// The in-system programmer needs this pause before each of its preparation commands.
constexpr int ispPauseMs = 100;
// initializeISP and readSignature are tried this often before the coprocessor counts as
// not answering.
constexpr int ispAttempts = 6;
// The VX6 coprocessor's checksum is ready only after a while: this many reads, each after
// a pause.
constexpr int vx6CrcReads = 10;
constexpr int vx6CrcPauseMs = 100;
// A VX6 unit restarted into its application needs this long before its USB serial port is
// looked for, and again before it answers.
constexpr int vx6RestartPauseMs = 2000;

// The signatures of the two coprocessors, after the echoed "fs".
const QByteArray coprocessor0Signature = "fs1E9205";
const QByteArray coprocessor1Signature = "fs1E9781";

// The version answer is the echoed "v" and the running program's version text, whose
// first letter is "A" while the application runs.
bool applicationRuns(const QByteArray& versionAnswer)
{
    return versionAnswer.size() > 1 && versionAnswer.at(1) == 'A';
}

// Sends a programmer command up to `attempts` times, each after the programmer's pause when
// `pauseFirst`; true as soon as a complete answer starts with `required`. Echoed commands
// are checked for their exact length by the link, so for them this is equality; for the
// VX6 commands, which are sent whole, the answer is taken from its first bytes.
bool answers(SerialPortSync& link, Cmd command, const QByteArray& data, const QByteArray& required,
    int attempts = 1, bool pauseFirst = true)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (pauseFirst)
            SharedVar::pause(ispPauseMs);
        const QByteArray answer = link.sendCommand(command, data);
        if (!link.timedOut && answer.startsWith(required))
            return true;
    }
    return false;
}

// A text without any ":" holds no record: blanks, line ends or a byte-order mark only, as
// pages send when there is no image. Programming it would erase the coprocessor and then
// compare it with the checksum of nothing.
bool holdsRecords(const QString& text)
{
    return text.contains(QLatin1Char(':'));
}

// A checksum answer: two letters, the four digits twice, then "!" at character 10 (VX6:
// the letters are not looked at).
bool checksumAgrees(const QByteArray& answer, const QString& expectedCrc)
{
    if (answer.size() <= 10 || answer.at(10) != '!')
        return false;
    const QByteArray reported = answer.mid(2, 4);
    return reported == answer.mid(6, 4) && reported == expectedCrc.toLatin1();
}

} // namespace

bool ProgramUnit::programSecondImage(const QString& text, const QString& expectedCrc)
{
    // Coprocessor 1 exists on generation "3" units only.
    if (shared->unitData.generation != QLatin1String("3"))
        return false;
    return programIspImage(1, text, expectedCrc, PageContract::flash2CrcField);
}

bool ProgramUnit::programThirdImage(const QString& text, const QString& expectedCrc)
{
    const QString& generation = shared->unitData.generation;
    if (generation != QLatin1String("2") && generation != QLatin1String("3"))
        return false;
    return programIspImage(0, text, expectedCrc, PageContract::flash3CrcField);
}

bool ProgramUnit::programIspImage(
    int index, const QString& text, const QString& expectedCrc, const QString& crcField)
{
    if (!holdsRecords(text))
        return false;
    const QString scrambled
        = HexImage::scrambleHex(text, static_cast<quint32>(shared->unitData.sequenceNumber));
    if (prepareIsp(index))
        return reportFailure(shared->resultCode, Key::flashFailed);
    if (writeCoprocessorRecords(index, scrambled))
        return true;
    if (verifyCoprocessor(index, expectedCrc))
        return reportFailure(shared->resultCode, Key::flashFailed);
    shared->evaluateScript(QStringLiteral("document.getElementById('") + crcField
        + QStringLiteral("').value = \"") + PageScripts::escaped(coprocessorCrc)
        + QStringLiteral("\";"));
    SharedVar::processPendingEvents();
    return false;
}

bool ProgramUnit::leaveIspCode(int index, const QString& code)
{
    QString text = code;
    const int k = text.indexOf(QLatin1Char('K'));
    if (index == 0 && k >= 0)
        text.replace(k, 2, QStringLiteral("S1"));
    shared->resultCode = text;
    return true;
}

bool ProgramUnit::prepareIsp(int index)
{
    SerialPortSync& link = *shared->unitPort;
    const QByteArray versionAnswer = link.sendCommand(Cmd::version);
    if (link.timedOut)
        return leaveIspCode(index, QStringLiteral("38K1"));
    if (!applicationRuns(versionAnswer)) {
        link.sendCommand(Cmd::startApplication);
        if (link.timedOut)
            return leaveIspCode(index, QStringLiteral("39K1"));
    }
    // From here on the application descrambles the records it passes on.
    link.sendCommand(Cmd::setCoding);
    if (link.timedOut)
        return leaveIspCode(index, QStringLiteral("3N1K1"));
    // Coprocessor 0's programming lines are shared and switched over first.
    if (index == 0 && !answers(link, Cmd::enableLines, {}, "fo!"))
        return leaveIspCode(index, QStringLiteral("3foS1"));

    const QByteArray digit = QByteArray::number(index);
    if (!answers(link, Cmd::initializeISP, digit, "fi" + digit + digit, ispAttempts))
        return leaveIspCode(index, QStringLiteral("3fiK1"));
    const QByteArray& signature = index == 0 ? coprocessor0Signature : coprocessor1Signature;
    if (!answers(link, Cmd::readSignature, {}, signature, ispAttempts))
        return leaveIspCode(index, QStringLiteral("3fsK1"));
    if (!answers(link, Cmd::setFuses, {}, "fu!"))
        return leaveIspCode(index, QStringLiteral("3fuK1"));
    if (!answers(link, Cmd::eraseFlash, {}, "fe!"))
        return leaveIspCode(index, QStringLiteral("3feK1"));
    if (!answers(link, Cmd::startProg, {}, "fh"))
        return leaveIspCode(index, QStringLiteral("3fhK1"));
    return false;
}

bool ProgramUnit::writeCoprocessorRecords(int index, const QString& scrambledText)
{
    SerialPortSync& link = *shared->unitPort;
    const QStringList parts = scrambledText.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        // Every scrambled record ends in a line feed, which the programmer is not sent.
        const QString record = part.endsWith(QLatin1Char('\n')) ? part.chopped(1) : part;
        const QByteArray line = ':' + record.toLatin1();
        link.writeFrame(line);
        const QByteArray echo = link.receive(Cmd::programCo, line);
        if (echo != line) {
            const QString code = index == 2 ? QStringLiteral("310K2")
                : index == 1                ? QStringLiteral("310K1")
                                            : QStringLiteral("310S1");
            return reportFailure(code, Key::flashFailed);
        }
        shared->progressDone += line.size();
        showProgress();
    }
    return false;
}

bool ProgramUnit::verifyCoprocessor(int index, const QString& expectedCrc)
{
    SerialPortSync& link = *shared->unitPort;
    const QByteArray answer = link.sendCommand(Cmd::readCRC);
    if (link.timedOut || !answer.startsWith("fc") || !checksumAgrees(answer, expectedCrc))
        return leaveIspCode(index, QStringLiteral("3fcK1"));
    coprocessorCrc = QString::fromLatin1(answer.mid(2, 4));
    if (!answers(link, Cmd::setLockbits, {}, "fl!", 1, false))
        return leaveIspCode(index, QStringLiteral("3flK1"));
    if (!answers(link, Cmd::deactivateISP, {}, "fd!", 1, false))
        return leaveIspCode(index, QStringLiteral("3fdK1"));
    if (index == 0 && !answers(link, Cmd::disableLines, {}, "fp!", 1, false))
        return leaveIspCode(index, QStringLiteral("3fpS1"));
    link.sendCommand(Cmd::disableCoding);
    if (link.timedOut)
        return leaveIspCode(index, QStringLiteral("3N0K1"));
    return false;
}

bool ProgramUnit::restartCoprocessorHostVx6()
{
    // The AWIRE programmer is part of the application: restart the unit into it. Its USB
    // serial port goes away and comes back, and the unit has to be found again.
    shared->startUnitApplicationVx6();
    shared->closeUnitPort();
    SharedVar::pause(vx6RestartPauseMs);
    const bool portsMissing = shared->waitForPortsBack();
    SharedVar::pause(vx6RestartPauseMs);
    if (portsMissing)
        return reportFailure(QStringLiteral("39K2"), Key::errorWhileStarting);
    if (shared->findUnitAndConnector(2))
        return reportFailure(QStringLiteral("311K2"), Key::unitNotFound);
    if (shared->openUnitPort(shared->unitPortName)) {
        shared->portError = true;
        return reportFailure(QStringLiteral("313K2"), Key::openSerialPortError);
    }
    SerialPortSync& link = *shared->unitPort;
    const QByteArray versionAnswer = link.sendCommand(Cmd::version);
    if (link.timedOut)
        return reportFailure(QStringLiteral("38K2"), Key::flashFailed);
    if (!applicationRuns(versionAnswer))
        return reportFailure(QStringLiteral("312K2"), Key::errorWhileStarting);
    return false;
}

bool ProgramUnit::programCoprocessorVx6(const QString& text, const QString& expectedCrc)
{
    if (shared->unitData.generation != QLatin1String("6") || !holdsRecords(text))
        return false;
    const QString scrambled
        = HexImage::scrambleHex(text, static_cast<quint32>(shared->unitData.sequenceNumber));

    SerialPortSync& link = *shared->unitPort;
    const QByteArray versionAnswer = link.sendCommand(Cmd::version);
    if (link.timedOut)
        return reportFailure(QStringLiteral("38K2"), Key::flashFailed);
    if (!applicationRuns(versionAnswer) && restartCoprocessorHostVx6())
        return true;

    const auto failed
        = [this](const char* code) { return reportFailure(QLatin1String(code), Key::flashFailed); };
    if (!answers(link, Cmd::initializeAWIREVX6, {}, "pa!", 1, false))
        return failed("3paK2");
    if (!answers(link, Cmd::eraseFlashVX6, {}, "pe!", 1, false))
        return failed("3peK2");
    link.sendCommand(Cmd::setCoding);
    if (link.timedOut)
        return failed("3N1K2");
    if (!answers(link, Cmd::writeFlashCoVX6, {}, "pf", 1, false))
        return failed("3pfK2");
    if (writeCoprocessorRecords(2, scrambled))
        return true;
    link.sendCommand(Cmd::disableCoding);
    if (link.timedOut)
        return failed("3N0K2");
    if (!answers(link, Cmd::setFusesVX6, {}, "pu!", 1, false))
        return failed("3puK2");
    if (!answers(link, Cmd::setLockBitVX6, {}, "pl!", 1, false))
        return failed("3plK2");
    if (!answers(link, Cmd::deactivateAWIREVX6, {}, "pA!", 1, false))
        return failed("3pAK2");

    // The coprocessor computes its checksum after the lock bits are set; until it is
    // ready the answer has no "!" at character 10. At least one read is made.
    QByteArray answer;
    int reads = 0;
    do {
        SharedVar::pause(vx6CrcPauseMs);
        answer = link.sendCommand(Cmd::readCoProcCRCVX6);
        ++reads;
    } while (reads < vx6CrcReads && (answer.size() <= 10 || answer.at(10) != '!'));
    if (link.timedOut || !checksumAgrees(answer, expectedCrc))
        return failed("3pCK2");
    return false;
}
