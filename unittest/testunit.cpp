/*
 * Runs one test attempt on a unit over two serial links. The connector board drives and measures
 * pins, and the unit itself has its EEPROM, configuration and outputs set by command. beginTest
 * resets the per-attempt flags and comes first. startUnit fills productCode for setupTestAlgorithm
 * and saves the unit's own configuration, which finishTest later writes back. Every stage returns
 * true on failure, after fail or failStage has stored the code and text and closed the attempt
 * through finishTest. Board commands go through sendConnectorCommand, which retries them and
 * stores readings in connectorPinVoltages for the input and output stages.
 */
#include "testunit.h"

#include "pagecontract.h"
#include "serialportsync.h"
#include "sharedvar.h"
#include "testchecks.h"
#include "webviewwithpopup.h"

#include <QGuiApplication>
#include <QRegularExpression>

using namespace TestChecks;
namespace Key = PageContract::Key;
using Cmd = SerialPortSync::Commands;

namespace {

// Unit EEPROM addresses used by the test.
const char markerFirstAddress[] = "FF2";
const char markerSecondAddress[] = "FF3";
// Read once per attempt; its two-character value becomes productCode through productCodeFromByte.
const char productCodeAddress[] = "FC2";
// Low and high byte of the stored configuration checksum, which startUnit combines as low + 256 *
// high.
const char checksumLowAddress[] = "FE8";
const char checksumHighAddress[] = "FE9";
// The same checksum location as a number, for the word writes of writeUnitConfiguration; 0xFEA
// follows the two checksum bytes.
constexpr int configurationChecksumAddress = 0xFE8;
constexpr int configurationLengthAddress = 0xFEA;
// Bytes of an OCmd answer in front of the configuration: the echoed frame.
constexpr int configurationAnswerHeader = 7;
// setAOut channel that sets every analog output at once.
constexpr int allAnalogOutputs = 255;
// The fixed reference pin of the analog-input test and its two levels.
const QString referencePin = QStringLiteral("D4");
constexpr double referenceLow = 2.5;
constexpr double referenceHigh = 5.0;
// Attempts after which no question is asked and the final report is shown.
constexpr int lastAttemptLines = 3;

} // namespace

// Hex text, two characters per byte; startUnit reads back max(size) / 2 bytes so the saved copy
// covers the longer image.
const QStringList TestUnit::configurationImages = {
    QStringLiteral(
        "10000625000800012400040A0000000085230000000000852400010000004788080FBBFF01240023002300FF"),
    QStringLiteral(
        "10000625000800012400040A0000000047880F0FBB8523000000000085240001000000FF01240023002300FF"),
};

// Written by endTest, finishTest and every configuration write, so the autostart marker that
// startUnit may erase is put back.
const QStringList TestUnit::markerEntries = { QStringLiteral("FF2B3"), QStringLiteral("FF398") };

// shared is dereferenced by every stage with no null check, so it must stay valid for as long as
// this object is used.
TestUnit::TestUnit(SharedVar* sharedVar, programshared* programShared, QObject* parent)
    : QObject(parent)
    , shared(sharedVar)
    , program(programShared)
{
}

// ---- Test driver ------------------------------------------------------------------

void TestUnit::beginTest(int attemptNumber, const QString& pageEepromChecksum)
{
    // These flags are reset on every call, while failureLines and configurationSaved survive
    // retries: lines pile up towards the final report, and the unit's own configuration is saved
    // on attempt 0 only.
    connectorInUse = true;
    retryAllowed = true;
    reportToPage = true;
    autostartFlagCleared = false;
    newSoftwareFound = false;
    eepromChecksum = pageEepromChecksum;
    attempt = attemptNumber;
    if (attempt == 0) {
        failureLines.clear();
        configurationSaved = false;
    }
}

// Always returns true, so a stage can report failure with a single return fail(...).
bool TestUnit::fail(const QString& key, const QString& code)
{
    shared->resultCode = code;
    return failStage(key);
}

// finishTest's own result is dropped: a stage that gets here is failed whatever the restore did.
bool TestUnit::failStage(const QString& key)
{
    failureMessage = shared->messageKeyText(key);
    finishTest(false);
    return true;
}

// Both flags describe the last exchange on the unit link, so this must be called right after the
// sendCommand it judges.
bool TestUnit::unitExchangeFailed() const
{
    return shared->unitPort->timedOut || shared->unitPort->echoMismatch;
}

// Returns true on a link failure and leaves *value untouched; otherwise the last two characters of
// the answer are the byte.
bool TestUnit::readEepromByte(const QString& address, QString* value)
{
    SharedVar::keepWindowAlive();
    const QByteArray answer = shared->unitPort->sendCommand(Cmd::readEEPROM, address.toLatin1());
    if (unitExchangeFailed())
        return true;
    *value = QString::fromLatin1(answer.right(2));
    return false;
}

// Keeps the script in progressScript, runs it on the page, then repaints and processes events so
// the bar moves between the blocking serial calls.
void TestUnit::progressStep(int percent)
{
    progressScript = TestChecks::progressScript(percent);
    shared->evaluate(progressScript);
    if (shared->webView)
        shared->webView->repaint();
    SharedVar::processPendingEvents();
}

// An empty name means no board was found. The flags are cleared first so that finishTest leaves
// the board alone, asks no question and does not report to the page.
bool TestUnit::openConnector(const QString& portName)
{
    if (portName.isEmpty()) {
        connectorInUse = false;
        retryAllowed = false;
        reportToPage = false;
        return fail(Key::noConnectorFound, QStringLiteral("4211"));
    }
    if (!shared->connectorPort->openPort(portName))
        return fail(Key::openSerialPortError, QStringLiteral("421"));
    // Both board commands have already been through sendConnectorCommand's retries when they count
    // as failed.
    if (QKBa1())
        return fail(Key::errorWhileStarting, QStringLiteral("4341"));
    if (QKB_standardConfiguration())
        return fail(Key::errorWhileStarting, QStringLiteral("4271"));
    return false;
}

bool TestUnit::checkSoftwareVersions(const QString& applicationChecksum,
    const QString& coprocessorChecksum, const QString& pageEepromChecksum)
{
    const UnitData& unit = shared->unitData;
    // newSoftwareFound is only set here and only cleared by beginTest.
    if (softwareDiffers(applicationChecksum, coprocessorChecksum, pageEepromChecksum,
            unit.applicationCrc, unit.coprocessorCrc, unit.eepromCrc))
        newSoftwareFound = true;
    if (newSoftwareFound)
        return fail(Key::newSoftware, QStringLiteral("4361"));
    return false;
}

// The second byte of the version answer decides the path. 'A' erases the marker if set and sends
// startBootloader. 'B' goes straight on. Any other byte or a short answer fails.
bool TestUnit::startUnit(int attemptNumber, int storedConfigurationLength)
{
    SerialPortSync& link = *shared->unitPort;
    const QByteArray running = link.sendCommand(Cmd::version);
    if (running.size() >= 2 && running.at(1) == 'A') {
        // The application runs: with the autostart marker set it would start again by
        // itself after every restart, so the marker is erased for the run.
        QString first;
        QString second;
        // || short-circuits, so second stays empty when the first read fails; unreadable covers
        // both cases.
        const bool unreadable = readEepromByte(QLatin1String(markerFirstAddress), &first)
            || readEepromByte(QLatin1String(markerSecondAddress), &second);
        const Marker marker = unreadable ? Marker::Invalid : classifyMarker(first + second);
        if (marker == Marker::Invalid)
            return fail(Key::errorWhileStarting, QStringLiteral("4E1"));
        if (marker == Marker::Set) {
            autostartFlagCleared = true;
            if (shared->writeUnitEeprom({ QStringLiteral("FF2FF"), QStringLiteral("FF3FF") }))
                return fail(Key::errorWhileStarting, QStringLiteral("4e1"));
        }
        link.sendCommand(Cmd::startBootloader);
        if (unitExchangeFailed())
            return fail(Key::errorWhileStarting, QStringLiteral("4b1"));
    } else if (running.size() >= 2 && running.at(1) != 'B') {
        return fail(Key::errorWhileStarting, QStringLiteral("4261"));
    } else if (running.size() < 2) {
        return fail(Key::errorWhileStarting, QStringLiteral("4v1"));
    }

    SharedVar::keepWindowAlive();
    link.sendCommand(Cmd::startApplication);
    if (unitExchangeFailed())
        return fail(Key::errorWhileStarting, QStringLiteral("4r1"));

    QString productByte;
    if (readEepromByte(QLatin1String(productCodeAddress), &productByte))
        return fail(Key::noProductCode, QStringLiteral("4231"));
    productCode = productCodeFromByte(productByte);

    if (setUnitAnalogOutput(allAnalogOutputs, 0))
        return fail(Key::errorWhileStarting, QStringLiteral("4281"));

    // Reset from the fixed images on each attempt; the digital-input stage writes index 1 and then
    // index 0 from this list.
    unitConfigurations = configurationImages;

    if (attemptNumber == 0 || !configurationSaved) {
        // The unit's own configuration is kept for the restore at the end of the
        // attempt (and of the retries, which reuse this copy).
        const int length
            = int(qMax(unitConfigurations.at(0).size(), unitConfigurations.at(1).size())) / 2;
        link.sendCommand(Cmd::disableAllCoding);
        if (unitExchangeFailed())
            return fail(Key::errorWhileStarting, QStringLiteral("4N21"));
        // Cleared before the read so a failed read leaves no stale copy. configurationSaved stays
        // false until every check below passes, so finishTest never writes back a partial copy.
        savedConfiguration.clear();
        SharedVar::keepWindowAlive();
        const QByteArray answer = link.sendCommand(
            Cmd::OCmd, "000" + SharedVar::hexString(length, 3).toLatin1(), length);
        if (unitExchangeFailed())
            return fail(Key::errorWhileStarting, QStringLiteral("4O1"));
        // The first seven bytes echo the frame; the rest must be exactly 2 * length hex
        // characters.
        savedConfiguration = QString::fromLatin1(answer.mid(configurationAnswerHeader));
        // A configuration that is not hex text could not be written back.
        static const QRegularExpression hexText(QStringLiteral("^[0-9A-Fa-f]*$"));
        if (savedConfiguration.size() != 2 * length
            || !hexText.match(savedConfiguration).hasMatch()) {
            savedConfiguration.clear();
            return fail(Key::errorWhileStarting, QStringLiteral("4O1"));
        }

        QString low;
        QString high;
        const bool unreadable = readEepromByte(QLatin1String(checksumLowAddress), &low)
            || readEepromByte(QLatin1String(checksumHighAddress), &high);
        // Uppercase only. low + high must be four characters, so each read must have given two.
        static const QRegularExpression fourHexDigits(QStringLiteral("^[A-F0-9]{4}$"));
        if (unreadable || !fourHexDigits.match(low + high).hasMatch())
            return fail(Key::errorWhileStarting, QStringLiteral("4R1"));
        // Example: low "34" and high "12" give 0x34 + 256 * 0x12 = 0x1234 = 4660.
        savedConfigurationChecksum = low.toInt(nullptr, 16) + 256 * high.toInt(nullptr, 16);
        // The length comes from the caller, not from the unit; a restoring writeUnitConfiguration
        // writes it back.
        savedConfigurationLength = storedConfigurationLength;
        configurationSaved = true;
    }

    // failStage and not fail, because a non-restoring writeUnitConfiguration has already set
    // resultCode.
    if (writeUnitConfiguration(unitConfigurations.at(0), false))
        return failStage(Key::errorWhileStarting);
    return false;
}

bool TestUnit::setupTestAlgorithm()
{
    bool ok = false;
    // A product code that is not a whole number is looked up as -1.
    const int product = productCode.toInt(&ok);
    if (!loadAlgorithm(ok ? product : -1)) {
        // With no algorithm for this product a retry is refused and the page is not told, so the
        // finishTest below shows the final report at once.
        failureMessage = shared->messageKeyText(Key::noTestAlgorithm) + productCode;
        shared->resultCode = QStringLiteral("4241");
        retryAllowed = false;
        reportToPage = false;
        finishTest(false);
        return true;
    }
    return false;
}

bool TestUnit::endTest()
{
    // The marker is rewritten only if startUnit erased it; finishTest then writes the saved
    // configuration, which appends the marker entries again.
    if (autostartFlagCleared && shared->writeUnitEeprom(markerEntries))
        return fail(Key::noAutostartFlag, QStringLiteral("4351"));
    progressStep(100);
    // A passing run whose unit cannot be restored or whose EEPROM check fails is a
    // failed attempt like any other: it may be repeated and ends in the final report.
    return finishTest(true);
}

// Restores and checks the unit, sets the board's LED, and then either tells the page of a pass or
// records a failure line and chooses between asking for a retry and the final report.
bool TestUnit::finishTest(bool ok)
{
    // Put the unit back as it was: its own configuration, or at least its marker.
    bool restoreFailed = false;
    // A saved configuration takes priority, and its write ends with markerEntries, so the marker
    // is restored too. With restoring true, the stage's resultCode is kept and only the message is
    // replaced.
    if (configurationSaved) {
        if (writeUnitConfiguration(savedConfiguration, true)) {
            restoreFailed = true;
            failureMessage = shared->messageKeyText(Key::softwareDeleted);
        }
    } else if (autostartFlagCleared) {
        // Without a saved configuration only the marker is rewritten, and a failure here does set
        // resultCode.
        if (shared->writeUnitEeprom(markerEntries)) {
            restoreFailed = true;
            shared->resultCode = QStringLiteral("4351");
            failureMessage = shared->messageKeyText(Key::softwareDeleted);
        }
    }

    // The EEPROM checksum is read only when everything passed, so a failed attempt keeps the code
    // of its first failure.
    bool failed = !ok || restoreFailed;
    if (!failed) {
        SerialPortSync& link = *shared->unitPort;
        const QByteArray answer = link.sendCommand(Cmd::readEEPROMCRC);
        if (unitExchangeFailed()) {
            failureMessage = shared->messageKeyText(Key::timeout);
            shared->resultCode = QStringLiteral("4R1");
            failed = true;
        } else if (!eepromChecksumsMatch(answer, eepromChecksum)) {
            shared->resultCode = QStringLiteral("4371");
            failureMessage = shared->messageKeyText(Key::softwareDeleted);
            failed = true;
        }
    }

    // The board shows the outcome of the attempt, not only of its stages.
    SerialPortSync& board = *shared->connectorPort;
    // connectorInUse is false when no board was found; isOpen covers a board whose port failed to
    // open.
    if (connectorInUse && board.isOpen()) {
        board.sendCommand(failed ? Cmd::redModeLED : Cmd::greenModeLED);
        board.sendCommand(Cmd::a0);
        board.sendCommand(Cmd::powerSwitchOff);
        board.closePort();
    }

    if (!failed) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        QCoreApplication::processEvents();
        shared->evaluate(PageContract::afterTestUnitTrue);
    } else {
        progressScript = failedProgressScript(shared->messageKeyText(Key::percentTestFailed));
        shared->evaluate(progressScript);
        if (shared->webView)
            shared->webView->repaint();
        SharedVar::processPendingEvents();

        // One line per failed attempt. With lastAttemptLines at 3, the user is asked after the
        // first and second failures, and the third ends the run without a question.
        failureLines << failureLine(failureMessage, shared->resultCode);
        if (failureLines.size() < lastAttemptLines && retryAllowed) {
            const QString question
                = retryQuestion(shared->messageKeyText(Key::testFailedCheckSetup),
                    shared->resultCode, failureMessage, connectorInUse);
            // Cancel refuses further attempts, and the test just below then shows the final report
            // at once.
            if (!shared->askOkCancel(question))
                retryAllowed = false;
        }
        if (!retryAllowed || failureLines.size() == lastAttemptLines) {
            retryAllowed = false;
            // Repeated identical lines are merged only for the report, and resultCodes reads the
            // codes back from these lines.
            failureLines = withoutDuplicates(failureLines);
            shared->showMessage(
                finalReport(failureLines, shared->messageKeyText(Key::consultDistributer)));
            if (reportToPage) {
                shared->evaluate(resultCodesScript(resultCodes(failureLines)));
                QGuiApplication::setOverrideCursor(Qt::WaitCursor);
                QCoreApplication::processEvents();
                shared->evaluate(PageContract::afterTestUnitFalse);
            }
        }
    }
    // Closed on every path, pass or fail.
    shared->closeUnitPort();
    return failed;
}

// ---- Digital inputs and outputs ---------------------------------------------------

bool TestUnit::testDigitalInputs()
{
    // Only units of generation 2 pass the test gate; theirs is the one test there is.
    return testDigitalInputs2();
}

// Forwards to the generation-2 stage, as the other three entry points do.
bool TestUnit::testDigitalOutputs()
{
    return testDigitalOutputs2();
}

bool TestUnit::testAnalogInputs()
{
    return testAnalogInputs2();
}

bool TestUnit::testAnalogOutputs()
{
    return testAnalogOutputs2();
}

// Three checks, with progress from 1 to 10: all inputs low; each input high in turn while the
// others stay low; then the inputs loaded by image 2 against their table voltages. The pins are
// released and image 1 is written back before a pass.
bool TestUnit::testDigitalInputs2()
{
    // The code of the first failure of this stage; a code left from the read or an
    // earlier attempt does not count.
    QString code;
    // Keeps only the first code and returns true, so its result can be assigned to failed
    // directly.
    const auto failWith = [&code](const QString& c) {
        if (code.isEmpty())
            code = c;
        return true;
    };
    // q indexes the input tables. The unit's state is found through digitalInputChannels2, and the
    // board's voltage through the matching entry of digitalInputPins.
    const auto state
        = [this](int q) { return digitalInputStates.value(digitalInputChannels2.value(q)); };
    const auto volts
        = [this](int q) { return connectorPinVoltages.value(pinIndex(digitalInputPins.value(q))); };
    const auto lowPasses
        = [&](int q) { return lowInputPasses(digitalInputFlags2.value(q), state(q), volts(q)); };
    const auto setAll = [this](bool low, bool high) {
        for (const QString& pin : qAsConst(digitalInputPins))
            if (QKB_SetDOut(pin, low, high))
                return true;
        return false;
    };
    // The unit's snapshot is taken before the board's reading, and each failure carries its own
    // code.
    const auto measure = [&]() {
        if (readUnitInputSnapshot())
            return failWith(QStringLiteral("4m1"));
        if (QKB_ReadAIn())
            return failWith(QStringLiteral("4Waa1"));
        return false;
    };

    bool failed = false;
    progressStep(1);

    // All inputs held low.
    if (setAll(false, true)) {
        failed = failWith(QStringLiteral("4d1"));
    } else {
        SharedVar::pause(settleMs);
        failed = measure();
        // The loop stops at the first input out of range, so later inputs are not checked.
        for (int q = 0; !failed && q < digitalInputCount; ++q)
            if (!lowPasses(q))
                failed = failWith(QStringLiteral("4DI11"));
        if (!failed)
            progressStep(2);
    }

    // One input at a time held high; the others must not follow it.
    for (int i = 0; !failed && i < digitalInputCount; ++i) {
        const QString pin = digitalInputPins.value(i);
        // Breaking here leaves the pin as it was; the release loop after the checks clears every
        // pin anyway.
        if (QKB_SetDOut(pin, true, true)) {
            failed = failWith(QStringLiteral("4d1"));
            break;
        }
        SharedVar::pause(settleMs);
        failed = measure();
        for (int q = 0; !failed && q < digitalInputCount; ++q) {
            const bool passes = q == i ? drivenInputPasses(state(q), volts(q)) : lowPasses(q);
            if (!passes)
                failed = failWith(QStringLiteral("4DI21"));
        }
        // Released even after a failed measure; the loop then ends, and the code of the first
        // failure stays.
        if (QKB_SetDOut(pin, false, true))
            failed = failWith(QStringLiteral("4d1"));
    }
    if (!failed)
        progressStep(4);

    // Inputs loaded by the second configuration.
    if (!failed) {
        // Nothing failed before this point, so the write's resultCode becomes the stage code.
        if (writeUnitConfiguration(unitConfigurations.value(1), false)) {
            failed = failWith(shared->resultCode);
        } else if (setAll(true, true)) {
            failed = failWith(QStringLiteral("4d1"));
        } else {
            SharedVar::pause(settleMs);
            failed = measure();
            for (int i = 0; !failed && i < digitalInputCount; ++i)
                if (!loadedInputPasses(state(i), volts(i), digitalInputVoltages2.value(i)))
                    failed = failWith(QStringLiteral("4DI31"));
        }
    }

    // Runs whatever happened, and a release failure turns a passing stage into a failed one.
    for (const QString& pin : qAsConst(digitalInputPins))
        if (QKB_SetDOut(pin, false, false))
            failed = failWith(QStringLiteral("4d1"));

    if (!failed) {
        progressStep(6);
        // Image 1 goes back so the later stages run with the configuration written at the start.
        if (writeUnitConfiguration(unitConfigurations.value(0), false))
            failed = failWith(shared->resultCode);
    }
    if (!failed) {
        progressStep(10);
        return false;
    }
    // resultCode is set only now, to the first failure's code, replacing any code a helper wrote
    // meanwhile.
    shared->resultCode = code;
    return failStage(Key::digitalIoMaybeDefect);
}

// Checks each digital output in turn through the board pin it drives, with progress from 12 to 40;
// the board modes set first are switched back at the end.
bool TestUnit::testDigitalOutputs2()
{
    QString code;
    const auto failWith = [&code](const QString& c) {
        if (code.isEmpty())
            code = c;
        return true;
    };
    const auto volts
        = [this](const QString& pin) { return connectorPinVoltages.value(pinIndex(pin)); };
    SerialPortSync& board = *shared->connectorPort;
    board.sendCommand(Cmd::QKBdv1);
    board.sendCommand(Cmd::QKBdg1);
    shared->unitPort->sendCommand(Cmd::stopCalcMachine);
    // Only a timeout counts here, not an echo mismatch; && keeps failWith from running when
    // nothing timed out.
    bool failed = shared->unitPort->timedOut && failWith(QStringLiteral("4321"));

    if (!failed)
        progressStep(12);
    // A reading of the pin once the board's pin and the unit's output have settled.
    const auto settledReading = [this](const QString& pin) {
        SharedVar::pause(settleMs);
        return QKB_ReadAInPin(pin);
    };
    const int outputs = digitalOutputPins.size();
    // The else-if chain stops at the first failing step of an output, and the loop then ends.
    // Example of the progress: with 8 outputs, output 3 reports 12 + 42 / 8 = 17.
    for (int i = 0; !failed && i < outputs; ++i) {
        const QString pin = digitalOutputPins.at(i);
        // Pulled high by the board with the unit's outputs off, pulled to half by the
        // output switched on, and low once the board lets go.
        if (QKB_SetDOut(pin, true, true))
            failed = failWith(QStringLiteral("4d1"));
        else if (setUnitDigitalOutputs(0))
            failed = failWith(QStringLiteral("4L1"));
        else if (settledReading(pin))
            failed = failWith(QStringLiteral("4Wa1"));
        else if (!outputPulledHighPasses(volts(pin)))
            failed = failWith(QStringLiteral("4DO31"));
        else if (setUnitDigitalOutputs(digitalOutputMasks.value(i)))
            failed = failWith(QStringLiteral("4L1"));
        else if (settledReading(pin))
            failed = failWith(QStringLiteral("4Wa1"));
        else if (!outputOnPasses(volts(pin)))
            failed = failWith(QStringLiteral("4DO41"));
        else if (QKB_SetDOut(pin, false, false))
            failed = failWith(QStringLiteral("4d1"));
        else if (settledReading(pin))
            failed = failWith(QStringLiteral("4Wa1"));
        else if (!outputReleasedPasses(volts(pin)))
            failed = failWith(QStringLiteral("4DO51"));
        else
            progressStep(12 + (14 * i) / outputs);
    }

    // Unit outputs off and board modes back to 0 on every path, even after a failure.
    if (setUnitDigitalOutputs(0))
        failed = failWith(QStringLiteral("4L1"));
    board.sendCommand(Cmd::QKBdv0);
    board.sendCommand(Cmd::QKBdg0);

    if (!failed) {
        progressStep(40);
        return false;
    }
    shared->resultCode = code;
    return failStage(Key::digitalIoMaybeDefect);
}

// ---- Analog inputs and outputs ----------------------------------------------------

bool TestUnit::testAnalogInputs2()
{
    // Two levels, low and then high. Each unit channel is checked by firstAnalogInputCheck and
    // secondAnalogInputCheck, which return a failure code or an empty string, and the reference
    // pin is checked against 2.5 and 5.0 V.
    QString code;
    const auto failWith = [&code](const QString& c) {
        if (code.isEmpty())
            code = c;
        return true;
    };
    // Skips empty entries of analogInputPins. With stopAtFailure it returns at the first failing
    // pin and never reaches the reference pin; otherwise it tries every pin and reports whether
    // any failed.
    const auto setPins = [this](bool low, bool high, bool stopAtFailure) {
        bool anyFailed = false;
        for (const QString& pin : qAsConst(analogInputPins)) {
            if (pin.isEmpty())
                continue;
            anyFailed = QKB_SetDOut(pin, low, high) || anyFailed;
            if (anyFailed && stopAtFailure)
                return true;
        }
        return QKB_SetDOut(referencePin, low, high) || anyFailed;
    };
    // Here the board is read before the unit's snapshot, the reverse of the digital-input stage.
    const auto measure = [&]() {
        if (QKB_ReadAIn())
            return failWith(QStringLiteral("4Waa1"));
        if (readUnitInputSnapshot())
            return failWith(QStringLiteral("4m1"));
        return false;
    };
    const auto unitVolts = [this](int channel) { return analogInputVoltages.value(channel); };
    const auto pinVolts = [this](int channel) {
        return connectorPinVoltages.value(pinIndex(analogInputPins.value(channel)));
    };
    const auto referenceVolts
        = [this]() { return connectorPinVoltages.value(pinIndex(referencePin)); };

    shared->unitPort->sendCommand(Cmd::startCalcMachine);
    bool failed = shared->unitPort->timedOut && failWith(QStringLiteral("4331"));

    // Every input pin and the reference pin held low: each pin carries half of what
    // the unit reads.
    if (!failed && setPins(false, true, true))
        failed = failWith(QStringLiteral("4d1"));
    if (!failed) {
        SharedVar::pause(settleMs);
        failed = measure();
    }
    // ch is a unit channel number, used both for analogInputVoltages and as the index into
    // analogInputPins.
    for (int ch : qAsConst(analogInputChannels)) {
        if (failed)
            break;
        const QString result
            = firstAnalogInputCheck(unitVolts(ch), pinVolts(ch), ch == analogInputLastChannel);
        if (!result.isEmpty())
            failed = failWith(result);
    }
    if (!failed && !near(referenceVolts(), referenceLow))
        failed = failWith(QStringLiteral("4AI61"));
    if (!failed)
        progressStep(55);

    // Every pin held high.
    if (!failed && setPins(true, true, true))
        failed = failWith(QStringLiteral("4d1"));
    SharedVar::pause(settleMs);
    if (!failed)
        failed = measure();
    for (int ch : qAsConst(analogInputChannels)) {
        if (failed)
            break;
        const QString result
            = secondAnalogInputCheck(unitVolts(ch), pinVolts(ch), ch == analogInputLastChannel);
        if (!result.isEmpty())
            failed = failWith(result);
    }
    if (!failed && !near(referenceVolts(), referenceHigh))
        failed = failWith(QStringLiteral("4AI131"));

    // Released whatever happened; a pin that cannot be released changes nothing here.
    setPins(false, false, false);

    if (!failed) {
        progressStep(70);
        return false;
    }
    shared->resultCode = code;
    return failStage(Key::analogueIoMaybeDefect);
}

// Sets all outputs to each level of analogOutputSteps in turn and compares each output's board pin
// with analogOutputExpected[r][j]; progress runs from 70, and endTest reaches 100.
bool TestUnit::testAnalogOutputs2()
{
    QString code;
    const auto failWith = [&code](const QString& c) {
        if (code.isEmpty())
            code = c;
        return true;
    };
    shared->unitPort->sendCommand(Cmd::stopCalcMachine);
    bool failed = shared->unitPort->timedOut && failWith(QStringLiteral("4321"));

    // Load every output the way its type needs: a falling output against its second
    // pin held high, a rising one from a floor on both pins, a voltage output unloaded.
    const int outputs = analogOutputPins.size();
    for (int j = 0; !failed && j < outputs; ++j) {
        const AOutTypes type = analogOutputTypes.value(j);
        // Example: aotSub sets the second pin to (true, true) and the first to (false, false);
        // aotAdd sets both to (false, true); aotVolt sets both to (false, false). || skips the
        // first pin when the second fails.
        if (QKB_SetDOut(analogOutputPins2.value(j), type == aotSub, type != aotVolt)
            || QKB_SetDOut(analogOutputPins.at(j), false, type == aotAdd))
            failed = failWith(QStringLiteral("4d1"));
    }

    const int steps = analogOutputSteps.size();
    for (int r = 0; !failed && r < steps; ++r) {
        // Channel 255 sets every analog output in one command.
        if (setUnitAnalogOutput(allAnalogOutputs, analogOutputSteps.at(r))) {
            failed = failWith(QStringLiteral("4w1"));
            break;
        }
        SharedVar::pause(settleMs);
        if (QKB_ReadAIn()) {
            failed = failWith(QStringLiteral("4Waa1"));
            break;
        }
        // value(r) gives an empty vector when the table is shorter, and expected.value(j) then
        // gives 0.0.
        const QVector<double> expected = analogOutputExpected.value(r);
        for (int j = 0; !failed && j < outputs; ++j)
            if (!near(connectorPinVoltages.value(pinIndex(analogOutputPins.at(j))),
                    expected.value(j)))
                failed = failWith(QStringLiteral("4AO11"));
        // Example: with 4 steps, step 2 reports 70 + 60 / 4 = 85.
        if (!failed)
            progressStep(70 + (30 * r) / steps);
    }

    // Release errors are ignored here and cannot change the outcome.
    for (int j = 0; j < outputs; ++j) {
        QKB_SetDOut(analogOutputPins2.value(j), false, false);
        QKB_SetDOut(analogOutputPins.at(j), false, false);
    }

    if (!failed)
        return false;
    shared->resultCode = code;
    return failStage(Key::analogueIoMaybeDefect);
}

// ---- Connector board commands -----------------------------------------------------

bool TestUnit::sendConnectorCommand(const QString& name, const QByteArray& data, int index)
{
    // Dispatches on name and repeats the exchange up to connectorAttempts times until one try
    // succeeds; true only when every try failed. An unknown name returns false at once.
    SerialPortSync& board = *shared->connectorPort;
    const auto linkFailed = [&board]() { return board.timedOut || board.echoMismatch; };
    bool failed = true;
    for (int tries = 0; failed && tries < connectorAttempts; ++tries) {
        SharedVar::keepWindowAlive();
        if (name == QLatin1String("QKB_SetDOut")) {
            // A set command succeeds when the answer ends in '!'; the link flags are not
            // consulted.
            failed = !board.sendCommand(Cmd::QKBsetPin, data).endsWith('!');
        } else if (name == QLatin1String("QKB_standardConfiguration")) {
            failed = !board.sendCommand(Cmd::QKBsetAllPin, data).endsWith('!');
        } else if (name == QLatin1String("QKB_ReadAInPin")) {
            const QByteArray answer = board.sendCommand(Cmd::QKBaPin, data);
            double volts = 0;
            // A reading the answer is too short for is a failed reading, never a read
            // past its end.
            failed = linkFailed() || !decodePinReading(answer, &volts) || index < 0
                || index >= connectorPinVoltages.size();
            if (!failed)
                connectorPinVoltages[index] = volts;
        } else if (name == QLatin1String("QKB_ReadAIn")) {
            const QByteArray answer = board.sendCommand(Cmd::QKBa, data);
            failed = linkFailed() || !decodeAllPins(answer, &connectorPinVoltages);
        } else if (name == QLatin1String("QKBa1")) {
            // The answer is ignored; only the link flags decide.
            board.sendCommand(Cmd::QKBa1);
            failed = linkFailed();
        } else {
            return false;
        }
    }
    return failed;
}

bool TestUnit::QKBa1()
{
    return sendConnectorCommand(QStringLiteral("QKBa1"), QByteArray(), 0);
}

bool TestUnit::QKB_standardConfiguration()
{
    return sendConnectorCommand(
        QStringLiteral("QKB_standardConfiguration"), standardConfigurationData(), 0);
}

bool TestUnit::QKB_SetDOut(const QString& pin, bool lowNibble, bool highNibble)
{
    return sendConnectorCommand(
        QStringLiteral("QKB_SetDOut"), setPinData(pin, lowNibble, highNibble), 0);
}

// The label is sent to the board, and index names the slot of connectorPinVoltages that receives
// the reading.
bool TestUnit::QKB_ReadAInPin(const QString& pin)
{
    const ConnectorPin parsed = parsePin(pin);
    return sendConnectorCommand(
        QStringLiteral("QKB_ReadAInPin"), parsed.label.toLatin1(), parsed.index);
}

bool TestUnit::QKB_ReadAIn()
{
    // The request is sized by connectorPinVoltages, so that vector's length decides how many pins
    // are read.
    return sendConnectorCommand(
        QStringLiteral("QKB_ReadAIn"), readAllPinsData(connectorPinVoltages.size()), 0);
}

// ---- Unit commands ----------------------------------------------------------------

bool TestUnit::writeUnitConfiguration(const QString& image, bool restoring)
{
    // A restoring write uses the checksum and length that startUnit saved, with the checksum
    // masked to 16 bits. Other writes derive both from image: 90 characters give length 45.
    int checksum = 0;
    int length = 0;
    if (restoring) {
        checksum = savedConfigurationChecksum & 0xFFFF;
        length = savedConfigurationLength;
    } else {
        checksum = configurationChecksum(image);
        length = int(image.size()) / 2;
    }
    // A restoring write leaves the result code alone: the caller reports the unit's
    // software as lost.
    const auto failWith = [this, restoring](const char* code) {
        if (!restoring)
            shared->resultCode = QLatin1String(code);
        return true;
    };

    // Written in order: image, checksum word, length word, marker. The first failing write stops
    // the rest and skips testAutostart.
    const QList<QStringList> writes = {
        configurationEntries(image),
        wordEntries(configurationChecksumAddress, checksum),
        wordEntries(configurationLengthAddress, length),
        markerEntries,
    };
    for (const QStringList& entries : writes) {
        SharedVar::keepWindowAlive();
        if (shared->writeUnitEeprom(entries))
            return failWith("4301");
    }
    SharedVar::keepWindowAlive();
    shared->unitPort->sendCommand(Cmd::testAutostart);
    // Only a timeout fails here, not an echo mismatch.
    if (shared->unitPort->timedOut)
        return failWith("4311");
    return false;
}

bool TestUnit::setUnitAnalogOutput(int channel, int level)
{
    SharedVar::keepWindowAlive();
    shared->unitPort->sendCommand(Cmd::setAOut, analogOutputData(channel, level));
    return unitExchangeFailed();
}

bool TestUnit::setUnitDigitalOutputs(int value)
{
    SharedVar::keepWindowAlive();
    shared->unitPort->sendCommand(Cmd::setDOut, digitalOutputData(value));
    return unitExchangeFailed();
}

// Fills analogInputVoltages and digitalInputStates, which the input stages read right after.
bool TestUnit::readUnitInputSnapshot()
{
    SharedVar::keepWindowAlive();
    const QByteArray answer = shared->unitPort->sendCommand(Cmd::mCmd);
    if (unitExchangeFailed())
        return true;
    // The answer's length follows the entry count in its own header: a unit may send
    // fewer entries than are read, and such a snapshot is a failure.
    return !decodeSnapshot(answer, analogInputCount, snapshotAnalogCount, snapshotDigitalCount,
        &analogInputVoltages, &digitalInputStates);
}
