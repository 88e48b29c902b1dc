// The unit's main flash through its bootloader: the command text, the stream with its
// echo check in a sliding window, the page's progress bar, and the checksum checks
// after programming.
#include "programunit.h"

#include "heximage.h"
#include "pagecontract.h"
#include "pagescripts.h"
#include "serialportsync.h"
#include "sharedvar.h"

#include <QThread>

namespace {

using Link = SerialPortSync;

// Characters sent but not yet echoed: at most this many before the next chunk goes out.
constexpr int outstandingLimit = 500;
// The window that every later chunk tops up: classic bootloaders buffer 500 characters,
// VX6 bootloaders 250.
constexpr int classicWindow = 500;
constexpr int vx6Window = 250;
constexpr int firstChunkLength = 100;
// A VX6 bootloader takes the last 14 characters of a stream on their own, once
// everything before them has been echoed, after this pause.
constexpr int vx6TailLength = 14;
constexpr int vx6TailPauseMs = 50;
// After the final "r" a classic unit starts its application, which greets with its
// version and a line end: 14 more characters. The last receive waits for them.
const QByteArray classicClosingGreeting = "Sind14Zeichen!";

// Where the autostart marker of the image descriptor sits in the VX6 EEPROM block, and
// the value that marks the application invalid.
constexpr int vx6MarkerOffset = 480;
const char vx6InvalidMarker[] = { '\x00', '\x00', '\xFF', '\xFF' };

} // namespace

bool ProgramUnit::isVx6Generation(const QString& generation)
{
    return generation == QLatin1String("6") || generation == QLatin1String("7");
}

bool ProgramUnit::checksumAnswerMatches(const QByteArray& answer, const QString& expected)
{
    if (answer.size() < 9)
        return false;
    const QString first = QString::fromLatin1(answer.mid(1, 4));
    const QString second = QString::fromLatin1(answer.mid(5, 4));
    return first == second && first == expected;
}

QString ProgramUnit::flashCommandText(
    const QString& imageText, const QString& generation, quint32 seed)
{
    if (generation == QLatin1String("2") || generation == QLatin1String("3"))
        return QStringLiteral("N1p") + HexImage::scrambleHex(imageText, seed)
            + QStringLiteral("N0r");
    if (isVx6Generation(generation))
        return QStringLiteral("N1p") + HexImage::scrambleHex(imageText, seed)
            + QStringLiteral("N0");
    return QLatin1Char('p') + imageText + QLatin1Char('r');
}

bool ProgramUnit::programMainFlash(const QString& imageText)
{
    shared->progressDone = 0;
    const UnitData& unit = shared->unitData;
    const QString text = flashCommandText(imageText, unit.generation, quint32(unit.sequenceNumber));
    resetProgress();
    return streamToBootloader(text, unit.generation, 0);
}

bool ProgramUnit::streamToBootloader(
    const QString& commandText, const QString& generation, int mode)
{
    // The bootloader takes bytes; an image text is hex digits, ":" and line ends.
    const QByteArray text = commandText.toLatin1();
    const qint32 length = text.size();
    const bool vx6 = isVx6Generation(generation);
    const qint32 window = vx6 ? vx6Window : classicWindow;
    Link& link = *shared->unitPort;

    chunkStart = 0;
    sentEnd = 0;
    chunkLength = firstChunkLength;
    echoText.clear();
    echoText.reserve(length);
    qint64 echoed = 0;
    if (text.isEmpty())
        return false;

    for (;;) {
        // The receive only ever sets the flag; each pass judges its own exchanges.
        link.timedOut = false;
        QByteArray w;
        bool failed = false;

        if (sentEnd - echoText.size() < outstandingLimit) {
            chunkStart = sentEnd;
            QByteArray chunk = text.mid(chunkStart, chunkLength);
            sentEnd = chunkStart + chunk.size();
            if (!vx6) {
                link.writeFrame(chunk);
                if (sentEnd == length) {
                    const QByteArray outstanding
                        = text.mid(echoText.size(), sentEnd - echoText.size());
                    w = link.receive(Link::program, outstanding + classicClosingGreeting);
                } else {
                    w = link.receive(Link::program, QByteArrayLiteral("test"));
                }
            } else if (sentEnd <= length - vx6TailLength) {
                link.writeFrame(chunk);
                w = link.receive(Link::program, QByteArrayLiteral("t"));
            } else {
                // The chunk reaches into the tail: send only what stands before it, wait
                // for every outstanding echo, pause, then send the tail on its own.
                const qint32 beforeTail = length - vx6TailLength - chunkStart;
                if (beforeTail > 0) {
                    chunk.truncate(beforeTail);
                    sentEnd = length - vx6TailLength;
                    link.writeFrame(chunk);
                } else {
                    sentEnd -= chunk.size();
                }
                if (sentEnd > echoText.size()) {
                    w = link.receive(
                        Link::program, text.mid(echoText.size(), sentEnd - echoText.size()));
                    failed = link.timedOut;
                }
                if (!failed) {
                    QThread::msleep(vx6TailPauseMs);
                    const QByteArray tail = text.mid(sentEnd);
                    link.writeFrame(tail);
                    sentEnd = length;
                    w += link.receive(Link::program, tail);
                }
            }
        }

        const int end = w.indexOf('r');
        if (end >= 0)
            w.truncate(end + 1);

        // Everything echoed before this pass has matched already: only the new
        // characters are compared.
        const qint32 matchedBefore = echoText.size();
        echoText += w;
        const bool echoMatches
            = echoText.size() <= length && text.mid(matchedBefore, w.size()) == w;
        if (failed || w.isEmpty() || link.timedOut || !echoMatches) {
            if (!vx6)
                link.sendCommand(Link::pc20);
            QString code = mode == 0 ? QStringLiteral("371")
                : mode == 1          ? QStringLiteral("315E2")
                                     : shared->resultCode;
            if (vx6 && code.size() > 2)
                code[2] = QLatin1Char('2');
            return reportFailure(code, PageContract::Key::errorWhileProgrammingFlash);
        }

        echoed += w.size();
        chunkLength = echoText.size() + window - sentEnd;
        shared->progressDone += w.size();
        showProgress();
        if (echoed >= length)
            return false;
    }
}

bool ProgramUnit::verifyApplication(const QString& expectedCrc)
{
    Link& link = *shared->unitPort;
    link.sendCommand(Link::startBootloader);
    const QByteArray answer = link.sendCommand(Link::readApplicationCRC);
    if (checksumAnswerMatches(answer, expectedCrc)) {
        link.sendCommand(Link::startApplication);
        return false;
    }
    link.sendCommand(Link::pc20);
    return reportFailure(QStringLiteral("3111"), PageContract::Key::flashFailed);
}

bool ProgramUnit::verifyApplicationVx6(const QString& expectedCrc)
{
    const QByteArray answer = shared->unitPort->sendCommand(Link::readApplicationCRC);
    if (checksumAnswerMatches(answer, expectedCrc))
        return false;
    // The unit must not start an application that differs from the image.
    shared->vx6Eeprom.replace(vx6MarkerOffset, 4, QByteArray(vx6InvalidMarker, 4));
    shared->writeVx6Eeprom();
    return reportFailure(QStringLiteral("3112"), PageContract::Key::flashFailed);
}

bool ProgramUnit::checkBootloaderCrc()
{
    const QByteArray answer = shared->unitPort->sendCommand(Link::readBootloaderCRC);
    return answer.isEmpty() || shared->unitPort->timedOut || answer.mid(1, 4) != answer.mid(5, 4);
}

// --- Progress bar ---------------------------------------------------------------------

void ProgramUnit::showProgress()
{
    // A repeated EEPROM entry counts again, and the command texts differ in length from
    // the page's images: the share shown is capped at the whole.
    const double total = shared->progressTotal;
    const double done = qMin(shared->progressDone, total);
    const QString script = PageScripts::updateProgressBar(PageScripts::percentText(done, total));
    if (script == lastProgressScript) {
        SharedVar::keepWindowAlive();
        return;
    }
    lastProgressScript = script;
    shared->evaluateScript(script);
    SharedVar::processPendingEvents();
}

void ProgramUnit::resetProgress()
{
    lastProgressScript.clear();
    shared->evaluateScript(PageScripts::resetProgressBar());
    SharedVar::processPendingEvents();
}

void ProgramUnit::completeProgress()
{
    const QString full = PageScripts::updateProgressBar(QStringLiteral("100"));
    if (full != lastProgressScript)
        shared->evaluateScript(full);
    lastProgressScript.clear();
    shared->evaluateScript(PageScripts::completeProgressBar());
    SharedVar::processPendingEvents();
}
