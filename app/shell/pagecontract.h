#pragma once

#include <QLatin1String>

// Every item that the program reads from or writes into the pages of the web
// application, in one place. The web application names them; they are fixed.
namespace PageContract {

// Operation markers, looked for in the text of the page's script elements, in this order.
inline constexpr QLatin1String readUnitMarker{"ReadUnit()"};
inline constexpr QLatin1String programUnitMarker{"ProgramUnit()"};
inline constexpr QLatin1String testUnitMarker{"TestUnit()"};

// Texts of the web server's error pages, looked for in the page body.
inline constexpr QLatin1String nullReferenceError{"System.NullReferenceException"};
inline constexpr QLatin1String httpError{"System.Web.HttpException"};

// Hidden fields holding the Intel HEX images handed to programming and testing.
inline constexpr QLatin1String flashImageField{"strOutputF"};
inline constexpr QLatin1String secondImageField{"strOutputF2"};
inline constexpr QLatin1String thirdImageField{"strOutputF3"};
inline constexpr QLatin1String eepromImageField{"strOutputE"};

// Read-unit page exchange.
inline constexpr QLatin1String allowedSerialField{"hiAllowedSerial"};
inline constexpr QLatin1String serialField{"hiSerial"};
inline constexpr QLatin1String hardwareSerialField{"hiHardwareSerial"};
inline constexpr QLatin1String bootloaderField{"hiBootloader"};
inline constexpr QLatin1String startsField{"hiStarts"};
inline constexpr QLatin1String timeField{"hiTime"};
inline constexpr QLatin1String applicationField{"hiApplication"};
inline constexpr QLatin1String serialNumberGlobal{"sSerialNumber"};
inline constexpr QLatin1String beforeProgramCall{"BeforeProgram()"};
inline constexpr QLatin1String afterReadUnitTrue{"AfterReadUnit(true)"};
inline constexpr QLatin1String afterReadUnitFalse{"AfterReadUnit(false)"};

// Program-unit page exchange.
inline constexpr QLatin1String applicationVersionField{"hiApplicationVersion"};
inline constexpr QLatin1String applicationCrcField{"hiApplicationCRC"};
inline constexpr QLatin1String applicationPagesField{"hiApplicationPages"};
inline constexpr QLatin1String bootLoaderVersionField{"hiBootLoaderVersion"};
inline constexpr QLatin1String bootLoaderCrcField{"hiBootLoaderCRC"};
inline constexpr QLatin1String eepromCrcField{"hiEEPROMCRC"};
inline constexpr QLatin1String eepromSizeField{"hiEEPROMSize"};
inline constexpr QLatin1String flash2CrcField{"hiFlash2CRC"};
inline constexpr QLatin1String flash3CrcField{"hiFlash3CRC"};
inline constexpr QLatin1String afterProgramUnitTrue{"AfterProgramUnit(true)"};

// Test-unit report: the result codes of a failed test.
inline constexpr QLatin1String flash2VersionField{"hiFlash2Version"};
inline constexpr QLatin1String afterTestUnitTrue{"AfterTestUnit(true)"};
inline constexpr QLatin1String afterTestUnitFalse{"AfterTestUnit(false)"};

// Progress bar and status label.
inline constexpr QLatin1String progressImage{"progbarImg"};
inline constexpr QLatin1String progressText{"percDoneSpan"};
inline constexpr QLatin1String statusLabel{"statusLabelSpan"};

// Message keys: page globals holding the localised text of each message.
namespace Key {
inline constexpr QLatin1String twoConnectorsFound{"PROGRAM2connectorsfound"};
inline constexpr QLatin1String analogueIoMaybeDefect{"PROGRAManalogueiomaybedefect"};
inline constexpr QLatin1String charTransmissionFailed{"PROGRAMchartransmissionfailed"};
inline constexpr QLatin1String configFailed{"PROGRAMconfigfailed"};
inline constexpr QLatin1String consultDistributer{"PROGRAMconsultdistributer"};
inline constexpr QLatin1String completed{"PROGRAMdorvapexcompleted"};
inline constexpr QLatin1String unitNotFound{"PROGRAMdorvaplexnotfound"};
inline constexpr QLatin1String eepromFailed{"PROGRAMeepromfailed"};
inline constexpr QLatin1String digitalIoMaybeDefect{"PROGRAMerrordigitaliomaybedefect"};
inline constexpr QLatin1String flashFailed{"PROGRAMerrorflashfailed"};
inline constexpr QLatin1String errorReadingEeprom{"PROGRAMerrorreadingeeprom"};
inline constexpr QLatin1String errorWhileProgrammingFlash{"PROGRAMerrorwhileprogrammingflash"};
inline constexpr QLatin1String errorWhileStarting{"PROGRAMerrorwhilestarting"};
inline constexpr QLatin1String hexFileNotOk{"PROGRAMhexfilenotok"};
inline constexpr QLatin1String moreThanOneUnit{"PROGRAMmorethanoneunit"};
inline constexpr QLatin1String noAutostartFlag{"PROGRAMnoautostartflag"};
inline constexpr QLatin1String noConnectorFound{"PROGRAMnoconnectorfound"};
inline constexpr QLatin1String noProductCode{"PROGRAMnoproductcode"};
inline constexpr QLatin1String noTestAlgorithm{"PROGRAMnotestalgorithm"};
inline constexpr QLatin1String noTestAlgorithmSerialNumber{"PROGRAMnotestalgorithmserialnumber"};
inline constexpr QLatin1String openSerialPortError{"PROGRAMopenserialporterror"};
inline constexpr QLatin1String percentTestFailed{"PROGRAMpercenttestfailed"};
inline constexpr QLatin1String readingUnitData{"PROGRAMreadingunitdata"};
inline constexpr QLatin1String softwareDeleted{"PROGRAMsoftwaredeleted"};
inline constexpr QLatin1String testFailedCheckSetup{"PROGRAMtestfailedchecksetup"};
inline constexpr QLatin1String testWarning{"PROGRAMtestwarning"};
inline constexpr QLatin1String timeout{"PROGRAMtimeout"};
inline constexpr QLatin1String unknownHardware{"PROGRAMunknownhardware"};
inline constexpr QLatin1String serialRefused{"PROGRAMvincannotbeprogrammedwithserial"};
inline constexpr QLatin1String newSoftware{"PRORGAMnewsoftware"};
} // namespace Key

} // namespace PageContract
