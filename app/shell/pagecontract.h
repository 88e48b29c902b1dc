#pragma once

#include <QLatin1String>

// Every item that the program reads from or writes into the pages of the web
// application, in one place. The web application names them; they are fixed.
namespace PageContract {

// QLatin1String's constructor from a bare pointer measures the text with strlen, which
// not every compiler evaluates at compile time; the length of a literal is known.
template <int size> constexpr QLatin1String latin1(const char (&literal)[size])
{
    return QLatin1String(literal, size - 1);
}

// Operation markers, looked for in the text of the page's script elements, in this order.
inline constexpr QLatin1String readUnitMarker = latin1("ReadUnit()");
inline constexpr QLatin1String programUnitMarker = latin1("ProgramUnit()");
inline constexpr QLatin1String testUnitMarker = latin1("TestUnit()");

// Texts of the web server's error pages, looked for in the page body.
inline constexpr QLatin1String nullReferenceError = latin1("System.NullReferenceException");
inline constexpr QLatin1String httpError = latin1("System.Web.HttpException");

// Hidden fields holding the Intel HEX images handed to programming and testing.
inline constexpr QLatin1String flashImageField = latin1("strOutputF");
inline constexpr QLatin1String secondImageField = latin1("strOutputF2");
inline constexpr QLatin1String thirdImageField = latin1("strOutputF3");
inline constexpr QLatin1String eepromImageField = latin1("strOutputE");

// Read-unit page exchange.
inline constexpr QLatin1String allowedSerialField = latin1("hiAllowedSerial");
inline constexpr QLatin1String serialField = latin1("hiSerial");
inline constexpr QLatin1String hardwareSerialField = latin1("hiHardwareSerial");
inline constexpr QLatin1String bootloaderField = latin1("hiBootloader");
inline constexpr QLatin1String startsField = latin1("hiStarts");
inline constexpr QLatin1String timeField = latin1("hiTime");
inline constexpr QLatin1String applicationField = latin1("hiApplication");
inline constexpr QLatin1String serialNumberGlobal = latin1("sSerialNumber");
inline constexpr QLatin1String beforeProgramCall = latin1("BeforeProgram()");
inline constexpr QLatin1String afterReadUnitTrue = latin1("AfterReadUnit(true)");
inline constexpr QLatin1String afterReadUnitFalse = latin1("AfterReadUnit(false)");

// Program-unit page exchange.
inline constexpr QLatin1String applicationVersionField = latin1("hiApplicationVersion");
inline constexpr QLatin1String applicationCrcField = latin1("hiApplicationCRC");
inline constexpr QLatin1String applicationPagesField = latin1("hiApplicationPages");
inline constexpr QLatin1String bootLoaderVersionField = latin1("hiBootLoaderVersion");
inline constexpr QLatin1String bootLoaderCrcField = latin1("hiBootLoaderCRC");
inline constexpr QLatin1String eepromCrcField = latin1("hiEEPROMCRC");
inline constexpr QLatin1String eepromSizeField = latin1("hiEEPROMSize");
inline constexpr QLatin1String flash2CrcField = latin1("hiFlash2CRC");
inline constexpr QLatin1String flash3CrcField = latin1("hiFlash3CRC");
inline constexpr QLatin1String afterProgramUnitTrue = latin1("AfterProgramUnit(true)");

// Test-unit report: the result codes of a failed test.
inline constexpr QLatin1String flash2VersionField = latin1("hiFlash2Version");
inline constexpr QLatin1String afterTestUnitTrue = latin1("AfterTestUnit(true)");
inline constexpr QLatin1String afterTestUnitFalse = latin1("AfterTestUnit(false)");

// Progress bar and status label.
inline constexpr QLatin1String progressImage = latin1("progbarImg");
inline constexpr QLatin1String progressText = latin1("percDoneSpan");
inline constexpr QLatin1String statusLabel = latin1("statusLabelSpan");

// Message keys: page globals holding the localised text of each message.
namespace Key {
inline constexpr QLatin1String twoConnectorsFound = latin1("PROGRAM2connectorsfound");
inline constexpr QLatin1String analogueIoMaybeDefect = latin1("PROGRAManalogueiomaybedefect");
inline constexpr QLatin1String charTransmissionFailed = latin1("PROGRAMchartransmissionfailed");
inline constexpr QLatin1String configFailed = latin1("PROGRAMconfigfailed");
inline constexpr QLatin1String consultDistributer = latin1("PROGRAMconsultdistributer");
inline constexpr QLatin1String completed = latin1("PROGRAMdorvapexcompleted");
inline constexpr QLatin1String unitNotFound = latin1("PROGRAMdorvaplexnotfound");
inline constexpr QLatin1String eepromFailed = latin1("PROGRAMeepromfailed");
inline constexpr QLatin1String digitalIoMaybeDefect = latin1("PROGRAMerrordigitaliomaybedefect");
inline constexpr QLatin1String flashFailed = latin1("PROGRAMerrorflashfailed");
inline constexpr QLatin1String errorReadingEeprom = latin1("PROGRAMerrorreadingeeprom");
inline constexpr QLatin1String errorWhileProgrammingFlash = latin1("PROGRAMerrorwhileprogrammingflash");
inline constexpr QLatin1String errorWhileStarting = latin1("PROGRAMerrorwhilestarting");
inline constexpr QLatin1String hexFileNotOk = latin1("PROGRAMhexfilenotok");
inline constexpr QLatin1String moreThanOneUnit = latin1("PROGRAMmorethanoneunit");
inline constexpr QLatin1String noAutostartFlag = latin1("PROGRAMnoautostartflag");
inline constexpr QLatin1String noConnectorFound = latin1("PROGRAMnoconnectorfound");
inline constexpr QLatin1String noProductCode = latin1("PROGRAMnoproductcode");
inline constexpr QLatin1String noTestAlgorithm = latin1("PROGRAMnotestalgorithm");
inline constexpr QLatin1String noTestAlgorithmSerialNumber = latin1("PROGRAMnotestalgorithmserialnumber");
inline constexpr QLatin1String openSerialPortError = latin1("PROGRAMopenserialporterror");
inline constexpr QLatin1String percentTestFailed = latin1("PROGRAMpercenttestfailed");
inline constexpr QLatin1String readingUnitData = latin1("PROGRAMreadingunitdata");
inline constexpr QLatin1String softwareDeleted = latin1("PROGRAMsoftwaredeleted");
inline constexpr QLatin1String testFailedCheckSetup = latin1("PROGRAMtestfailedchecksetup");
inline constexpr QLatin1String testWarning = latin1("PROGRAMtestwarning");
inline constexpr QLatin1String timeout = latin1("PROGRAMtimeout");
inline constexpr QLatin1String unknownHardware = latin1("PROGRAMunknownhardware");
inline constexpr QLatin1String serialRefused = latin1("PROGRAMvincannotbeprogrammedwithserial");
inline constexpr QLatin1String newSoftware = latin1("PRORGAMnewsoftware");
} // namespace Key

} // namespace PageContract
