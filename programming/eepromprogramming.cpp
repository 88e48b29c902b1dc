// The unit's EEPROM: classic units byte by byte through the echo pipeline of the serial
// link, VX6 units as a scrambled image through the bootloader stream; the checks of
// checksum and autostart marker afterwards.
#include "programunit.h"

#include "heximage.h"
#include "pagecontract.h"
#include "serialportsync.h"
#include "sharedvar.h"

#include <QtEndian>

namespace {

using Link = SerialPortSync;

// Echo errors repaired in one EEPROM list before it counts as failed.
constexpr int eepromRepeats = 100;
// Progress units of one entry besides its characters.
constexpr int entryProgressExtra = 32;
// The page is updated on every fifth entry.
constexpr int progressEveryEntries = 5;
// One writeEEPROM frame in the echo pipeline: "e", address, value.
constexpr int frameLength = 6;

// The autostart marker of a classic unit: B3 at FF2, 98 at FF3.
constexpr int classicMarker = 0xB398;

// Image descriptor fields in the VX6 EEPROM block (32-bit, most significant byte first).
constexpr int vx6EepromChecksumOffset = 456;
constexpr int vx6MarkerOffset = 480;
constexpr quint32 vx6ValidMarker = 0x000098B3;

quint32 blockValue(const QByteArray& block, int offset)
{
    if (block.size() < offset + 4)
        return 0;
    return qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(block.constData() + offset));
}

} // namespace

bool ProgramUnit::programEeprom(const QStringList& entries)
{
    Link& link = *shared->unitPort;
    link.echoLog.clear();
    link.echoPosition = 0;
    link.frameCount = entries.size();
    int repeats = 0;

    for (int j = 0; j < entries.size();) {
        const QString& entry = entries.at(j);
        link.sendCommand(Link::writeEEPROM, entry.toLatin1());
        shared->progressDone += entry.size() + entryProgressExtra;

        if (link.echoMismatch && repeats < eepromRepeats) {
            ++repeats;
            // The wrong echo belongs to this entry or to the one before it (the echo
            // lags by one frame): both are sent again, the pipeline rolled back by two.
            if (link.echoPosition >= 2 * frameLength) {
                link.echoPosition -= 2 * frameLength;
                link.echoLog.remove(link.echoPosition + frameLength, 2 * frameLength);
                link.previousFrame = link.echoLog.mid(link.echoPosition, frameLength);
            } else {
                link.echoPosition = 0;
                link.echoLog.clear();
                link.previousFrame.clear();
            }
            link.echoMismatch = false;
            j = qMax(j - 1, 0);
            continue;
        }
        if (!link.echoMismatch && !link.timedOut) {
            if (j % progressEveryEntries == 0)
                showProgress();
            else
                SharedVar::keepWindowAlive();
            ++j;
            continue;
        }

        if (link.echoMismatch) {
            shared->resultCode = QStringLiteral("312E1");
            shared->showMessage(shared->messageKeyText(PageContract::Key::charTransmissionFailed)
                + QStringLiteral(" (") + shared->resultCode + QLatin1Char(')'));
        }
        if (link.timedOut) {
            shared->resultCode = QStringLiteral("313E1");
            shared->showMessage(shared->messageKeyText(PageContract::Key::timeout)
                + QStringLiteral(" (") + shared->resultCode + QLatin1Char(')'));
        }
        shared->releaseConnectorBoard(false, false);
        shared->reportFailure(PageContract::Key::eepromFailed);
        return true;
    }
    return false;
}

bool ProgramUnit::verifyEeprom(const QString& expectedCrc)
{
    Link& link = *shared->unitPort;
    QString code;
    const QByteArray answer = link.sendCommand(Link::readEEPROMCRC);
    if (!checksumAnswerMatches(answer, expectedCrc)) {
        code = QStringLiteral("3EE1");
    } else {
        const QByteArray high = link.sendCommand(Link::readEEPROM, "FF2").right(2);
        const QByteArray low = link.sendCommand(Link::readEEPROM, "FF3").right(2);
        bool ok = false;
        const int marker = QByteArray(high + low).toInt(&ok, 16);
        if (ok && high.size() == 2 && low.size() == 2 && marker == classicMarker) {
            link.sendCommand(Link::pc10);
            return false;
        }
        code = QStringLiteral("314E1");
    }
    link.sendCommand(Link::pc20);
    return reportFailure(code, PageContract::Key::eepromFailed);
}

bool ProgramUnit::programEepromVx6(const QString& imageText)
{
    const UnitData& unit = shared->unitData;
    const QString text = QStringLiteral("N1p")
        + HexImage::scrambleHex(imageText, quint32(unit.sequenceNumber)) + QStringLiteral("N0");
    return streamToBootloader(text, unit.generation, 1);
}

bool ProgramUnit::verifyEepromVx6(const QString& expectedCrc)
{
    Link& link = *shared->unitPort;
    shared->readVx6Eeprom();
    // A block that could not be read again proves nothing about the descriptor.
    const bool blockRead = !link.timedOut && !link.echoMismatch;
    const QByteArray& block = shared->vx6Eeprom;
    const QString marker = QString::number(blockValue(block, vx6MarkerOffset), 16).toUpper();
    const QString stored = SharedVar::hexString(blockValue(block, vx6EepromChecksumOffset), 4);

    const QByteArray answer = link.sendCommand(Link::readEEPROMCRC);
    QString code;
    if (!blockRead || !checksumAnswerMatches(answer, expectedCrc) || stored != expectedCrc)
        code = QStringLiteral("3EE2");
    else if (marker != QString::number(vx6ValidMarker, 16).toUpper())
        code = QStringLiteral("314E2");
    else
        return false;
    return reportFailure(code, PageContract::Key::eepromFailed);
}
