// The main window's side of programming a unit from its page: the images from the
// page's hidden fields, their checks and checksums, the read and the consent, the
// programming sequence of the unit's generation and the page's completion.
#include "lumora.h"

#include "heximage.h"
#include "modaldialogs.h"
#include "pagecontract.h"
#include "pagescripts.h"
#include "programunit.h"
#include "readunit.h"
#include "sharedvar.h"
#include "webviewwithpopup.h"

#include <QApplication>
#include <QtEndian>

using namespace PageContract;

namespace {

// The unit restarts into its application after programming; its USB serial port goes
// away and comes back.
constexpr int vx6RestartPauseMs = 2000;

// Image descriptor of a VX6 unit inside its 512-byte EEPROM block (32-bit fields, most
// significant byte first).
constexpr int descriptorEepromChecksum = 456;
constexpr int descriptorEepromSize = 460;
constexpr int descriptorApplicationChecksum = 464;
constexpr int descriptorApplicationLength = 468;
constexpr int descriptorMarker = 480;
constexpr quint32 validMarker = 0x000098B3;

// Progress units that a classic EEPROM entry adds besides its characters.
constexpr int entryProgressExtra = 32;

bool isClassicCode(const QString& code)
{
    return code == QLatin1String("01") || code == QLatin1String("02") || code == QLatin1String("03")
        || code == QLatin1String("04");
}

bool isVx6Code(const QString& code)
{
    return code == QLatin1String("06") || code == QLatin1String("07");
}

bool isClassicGeneration(const QString& generation)
{
    return generation == QLatin1String("1") || generation == QLatin1String("2")
        || generation == QLatin1String("3") || generation == QLatin1String("4");
}

bool isVx6Generation(const QString& generation)
{
    return generation == QLatin1String("6") || generation == QLatin1String("7");
}

void putBlockValue(QByteArray& block, int offset, quint32 value)
{
    if (block.size() < offset + 4)
        return;
    qToBigEndian(value, reinterpret_cast<uchar*>(block.data() + offset));
}

} // namespace

void lumora::programUnitPage()
{
    // Nothing of an earlier unit may steer this run (a VX6 flag left from before would
    // make a classic unit of generation 1 look like a VX6 unit of generation 7).
    shared->vx6Unit = false;
    ReadUnit::clearUnitData(shared->unitData);
    if (shared->findUnitAndConnector(1))
        return;

    flashImageText = shared->evaluate(PageScripts::fieldValue(flashImageField)).toString();
    secondImageText = shared->evaluate(PageScripts::fieldValue(secondImageField)).toString();
    thirdImageText = shared->evaluate(PageScripts::fieldValue(thirdImageField)).toString();
    eepromImageText = shared->evaluate(PageScripts::fieldValue(eepromImageField)).toString();

    shared->progressPart = flashImageText.size();
    shared->progressTotal = secondImageText.size() + shared->progressPart + thirdImageText.size();

    const QString code = shared->identityCode();
    const bool classic = isClassicCode(code);
    const bool vx6 = isVx6Code(code);
    if (refuseMalformedImage(vx6))
        return;
    if (classic) {
        flashImageCrc = HexImage::imageCrc(flashImageText, 256);
        secondImageCrc = HexImage::imageCrc(secondImageText, 256);
        thirdImageCrc = HexImage::imageCrc(thirdImageText, 64);
        eepromImageCrc = HexImage::storedEepromCrc(eepromImageText);
        eepromLines = HexImage::eepromWriteLines(eepromImageText);
        for (const QString& line : qAsConst(eepromLines))
            shared->progressTotal += line.size() + entryProgressExtra;
        if (eepromLines.isEmpty()) {
            shared->resultCode = QStringLiteral("361");
            shared->releaseConnectorBoard(false, false);
            shared->reportFailure(Key::hexFileNotOk);
            return;
        }
    } else if (vx6) {
        flashImageCrc = HexImage::vx6ImageChecksum(flashImageText, &flashImageLength);
        secondImageCrc = HexImage::vx6ImageChecksum(secondImageText, &secondImageLength);
        eepromImageCrc = HexImage::vx6StoredEepromCrc(eepromImageText, &eepromImageSize);
        shared->progressTotal += eepromImageText.size();
    }

    if (readUnit->readUnit(QStringLiteral("ProgramUnit")))
        return;
    if (refuseUnknownHardware())
        return;
    if (!askProgrammingConsent(shared->unitData.serialNumber))
        return;
    if (programUnit->programMainFlash(flashImageText))
        return;
    finishProgramming(runProgramming());
}

bool lumora::refuseMalformedImage(bool vx6)
{
    // Checked before anything is sent: a damaged record would otherwise reach the unit
    // re-encoded as a good one, and the page's checksum, computed from the same damaged
    // text, would confirm it.
    const QList<QPair<const QString*, const char*>> images = {
        { &flashImageText, "362" },
        { &secondImageText, "363" },
        { &thirdImageText, "364" },
        { &eepromImageText, vx6 ? "365" : "361" },
    };
    for (const auto& image : images) {
        if (HexImage::isWellFormed(*image.first))
            continue;
        shared->resultCode = QLatin1String(image.second);
        shared->releaseConnectorBoard(false, false);
        shared->reportFailure(Key::hexFileNotOk);
        return true;
    }
    return false;
}

bool lumora::refuseUnknownHardware()
{
    // The identity code chooses the checksums, the generation the sequence: both must
    // name the same family, or the unit would be programmed and then checked against
    // the wrong (or no) checksums.
    const QString code = shared->identityCode();
    const QString& generation = shared->unitData.generation;
    if ((isClassicCode(code) && isClassicGeneration(generation))
        || (isVx6Code(code) && isVx6Generation(generation)))
        return false;
    refuseWithUnknownHardware();
    return true;
}

void lumora::refuseWithUnknownHardware()
{
    const QString text = shared->messageKeyText(Key::unknownHardware);
    shared->showLoggedMessage(text + shared->unitData.serialNumber);
    shared->releaseConnectorBoard(false, false);
}

bool lumora::writeImageDescriptor()
{
    // The unit's bootloader starts the application only with the valid marker, and
    // checks it and the EEPROM against the checksums and lengths written here.
    QByteArray& block = shared->vx6Eeprom;
    bool isHex = false;
    quint32 eepromChecksum = eepromImageCrc.toUInt(&isHex, 16);
    if (!isHex)
        eepromChecksum = 0;
    quint32 applicationChecksum = flashImageCrc.toUInt(&isHex, 16);
    if (!isHex)
        applicationChecksum = 0;
    putBlockValue(block, descriptorEepromChecksum, eepromChecksum);
    putBlockValue(block, descriptorEepromSize, quint32(eepromImageSize));
    putBlockValue(block, descriptorApplicationChecksum, applicationChecksum);
    putBlockValue(block, descriptorApplicationLength, quint32(flashImageLength));
    putBlockValue(block, descriptorMarker, validMarker);
    return shared->writeVx6Eeprom();
}

bool lumora::runProgramming()
{
    const QString generation = shared->unitData.generation;
    auto fail = [this](const char* code, const QLatin1String& key) {
        shared->resultCode = QLatin1String(code);
        shared->releaseConnectorBoard(false, false);
        shared->reportFailure(key);
        return true;
    };

    if (isClassicGeneration(generation)) {
        if (programUnit->programSecondImage(secondImageText, secondImageCrc)
            || programUnit->programThirdImage(thirdImageText, thirdImageCrc)
            || programUnit->verifyApplication(flashImageCrc)
            || programUnit->programEeprom(eepromLines) || programUnit->verifyEeprom(eepromImageCrc))
            return true;
    } else if (isVx6Generation(generation)) {
        if (programUnit->programEepromVx6(eepromImageText))
            return true;
        if (writeImageDescriptor())
            return fail("3162", Key::errorReadingEeprom);
        if (programUnit->verifyApplicationVx6(flashImageCrc))
            return true;
        if (programUnit->checkBootloaderCrc())
            return fail("3172", Key::flashFailed);
        shared->startUnitApplicationVx6();
        shared->closeUnitPort();
        SharedVar::pause(vx6RestartPauseMs);
        const bool portsMissing = shared->waitForPortsBack();
        SharedVar::pause(vx6RestartPauseMs);
        if (portsMissing)
            return fail("3182", Key::errorWhileStarting);
        if (shared->findUnitAndConnector(2))
            return fail("3192", Key::unitNotFound);
        if (shared->openUnitPort(shared->unitPortName))
            return fail("3202", Key::openSerialPortError);
        if (programUnit->verifyEepromVx6(eepromImageCrc)
            || programUnit->programCoprocessorVx6(secondImageText, secondImageCrc))
            return true;
    } else {
        refuseWithUnknownHardware();
        return true;
    }
    programUnit->completeProgress();
    return false;
}

void lumora::finishProgramming(bool failed)
{
    if (failed)
        return;
    const UnitData& unit = shared->unitData;
    const QList<QPair<QLatin1String, QString>> fields = {
        { applicationVersionField, unit.applicationVersion },
        { applicationCrcField, unit.applicationCrc },
        { applicationPagesField, QString::number(unit.applicationPages) },
        { bootLoaderVersionField, unit.bootloaderVersion },
        { bootLoaderCrcField, unit.bootloaderCrc },
        { eepromCrcField, unit.eepromCrc },
        { eepromSizeField, QString::number(unit.eepromSize) },
    };
    QString script;
    for (const auto& field : fields)
        script += QStringLiteral("document.getElementById('") + field.first
            + QStringLiteral("').value = \"") + PageScripts::escaped(field.second)
            + QStringLiteral("\";");
    shared->evaluateScript(script);
    SharedVar::processPendingEvents();
    if (shared->webView)
        shared->webView->repaint();

    shared->releaseConnectorBoard(true, false);

    // "01.02.03-ABCD-0000042" ends the completion text with "ABCD-0000042"; parts that a
    // serial number lacks are empty.
    const QStringList parts = unit.serialNumber.split(QLatin1Char('-'));
    const QString suffix = parts.value(1) + QLatin1Char('-') + parts.value(2);
    const QString text = shared->messageKeyText(Key::completed);
    ModalDialogs::current().messageBox(this, QMessageBox::Information, QStringLiteral("Message"),
        SharedVar::htmlToPlainText(text + suffix), QMessageBox::Ok, QMessageBox::Ok);

    // The page opens its result window next; the web view restores the cursor then.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QCoreApplication::processEvents();
    shared->evaluate(afterProgramUnitTrue);
}
