#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// The byte and text work of a unit test: connector pin labels, the data of the pin and
// output commands, the conversion of the board's and the unit's readings into volts,
// the windows every reading is checked against, the configuration checksum and the
// texts of the final report. Pure functions: nothing here talks to a device or a page.
namespace TestChecks {

// ---- Connector pins ---------------------------------------------------------------

// A connector pin label: a letter A to M without I (column 0 to 11) and a digit 1 to 4
// (row 0 to 3); index = column * 4 + row. A letter outside the list gives index -1, and
// so does a digit outside 1 to 4 (such labels do not occur in the test tables).
struct ConnectorPin {
    QString label;
    int column = -1;
    int row = -1;
    int index = -1;
};
ConnectorPin parsePin(const QString& label);
int pinIndex(const QString& label);

// Data of QKBsetPin: "d", the label, and one byte whose low four bits are set when
// lowNibble is true and whose high four bits are set when highNibble is true.
QByteArray setPinData(const QString& label, bool lowNibble, bool highNibble);
// Data of QKBsetAllPin that puts every pin into its standard state.
QByteArray standardConfigurationData();
// Data of QKBa for a board with pinCount pins: the answer length in decimal (101 for 48).
QByteArray readAllPinsData(int pinCount);

// ---- Board readings ---------------------------------------------------------------

// Two answer bytes of a reading, big-endian: 16383 counts are 5 V.
double pinVolts(quint8 high, quint8 low);
// QKBaPin: the reading in bytes 6 and 7. False when the answer is too short for them.
bool decodePinReading(const QByteArray& answer, double* volts);
// QKBa: pin i in bytes 2i + 4 and 2i + 5. False (and voltages untouched) when the
// answer is too short for the last pin.
bool decodeAllPins(const QByteArray& answer, QVector<double>* voltages);

// ---- Unit readings and outputs ----------------------------------------------------

// The unit's reading of analog input i from its snapshot byte: inputs 8 and 9 have
// their own dividers, every other input counts 255 as 5 V.
double analogInputVolts(int input, quint8 byte);
// An mCmd snapshot: entry k is the byte at 4k + 3. Analog inputs 0 .. analogCount-1
// from entries 0 onward, digital inputs from entry snapshotAnalogCount onward (a
// non-zero byte is true). False, with both tables untouched, when the answer is too
// short for an entry that is read.
bool decodeSnapshot(const QByteArray& answer, int analogCount, int snapshotAnalogCount,
    int snapshotDigitalCount, QVector<double>* analogVolts, QVector<bool>* digitalStates);
// Data of setAOut: channel and level as two upper-case hex digits each ("FF00").
QByteArray analogOutputData(int channel, int level);
// Data of setDOut: the value as four upper-case hex digits ("0300" for 768).
QByteArray digitalOutputData(int value);

// ---- Configuration ----------------------------------------------------------------

// CRC-16 with polynomial 0x8005, initial value 0, not reflected, no final XOR, over
// the bytes that a hex text encodes (two digits per byte).
quint16 configurationChecksum(const QString& hexImage);
quint16 crc16(const QByteArray& bytes);
// The EEPROM entries of a configuration image: byte i goes to address i ("000xx").
QStringList configurationEntries(const QString& hexImage);
// Two entries "<address><low byte>" and "<address + 1><high byte>" of a 16-bit value.
QStringList wordEntries(int address, int value);

// The autostart marker as read from FF2/FF3.
enum class Marker { Set, Clear, Invalid };
Marker classifyMarker(const QString& fourHexDigits);

// The product code byte (two hex digits) as decimal digits; "" when not hex.
QString productCodeFromByte(const QString& twoHexDigits);

// True when the page's software differs from the unit's: the unit's checksums are
// compared by their first four characters; the coprocessor only when both sides
// have one, the application and the EEPROM always.
bool softwareDiffers(const QString& pageApplication, const QString& pageCoprocessor,
    const QString& pageEeprom, const QString& unitApplication, const QString& unitCoprocessor,
    const QString& unitEeprom);

// The answer of readEEPROMCRC ("R", the checksum the unit computes, the one it stores)
// against the page's EEPROM checksum: both halves must agree with each other and
// with the page. The command letter is not part of either.
bool eepromChecksumsMatch(const QByteArray& answer, const QString& pageChecksum);

// ---- Windows ----------------------------------------------------------------------

// Every window is 0.25 V; the texts below say on which side a reading at the limit falls.
// Digital inputs, all held low: an inverted input must read 1; any other input must
// read 0 with its pin not above 0.25 V.
bool lowInputPasses(bool inverted, bool state, double volts);
// The driven input: it reads 1 and its pin is not below 4.75 V.
bool drivenInputPasses(bool state, double volts);
// Loaded inputs: 0, with the pin no more than 0.25 V off its expected voltage.
bool loadedInputPasses(bool state, double volts, double expected);
// Digital output: pulled high by the board (above 4.75 V), switched on (less than
// 0.25 V from 2.5 V), released (below 0.25 V).
bool outputPulledHighPasses(double volts);
bool outputOnPasses(double volts);
bool outputReleasedPasses(double volts);
// Within the window: less than 0.25 V away (analog checks).
bool near(double volts, double expected);

// Analog input checks; each returns the result code of the first rule that fails, or "".
// First: the pin carries half the unit's reading, and the reading is 25/22 V (0.142 V
// on the last channel).
QString firstAnalogInputCheck(double unitVolts, double pinVolts, bool lastChannel);
// Second: the last channel's pin at 2.81 V and reading at 0.62 V; every other channel's
// pin and reading above 4.75 V.
QString secondAnalogInputCheck(double unitVolts, double pinVolts, bool lastChannel);

// ---- Report texts -----------------------------------------------------------------

// progbarImg width 2P and the text " P% ".
QString progressScript(int percent);
// progbarImg width 2 and the page's failure text followed by "! " (escaped).
QString failedProgressScript(const QString& failedText);
// "<message> (<code>)".
QString failureLine(const QString& message, const QString& code);
QStringList withoutDuplicates(const QStringList& lines);
// Every line followed by "<br>", then "<br>" and the closing text.
QString finalReport(const QStringList& lines, const QString& consultText);
// The code in the last parentheses of each line, trimmed, joined with "/"; a line
// without "(" gives nothing.
QString resultCodes(const QStringList& lines);
// The page statement that hands the codes to hiFlash2Version (escaped).
QString resultCodesScript(const QString& codes);
// The retry question: the failure text and "\r\n" first when the board took no part.
QString retryQuestion(const QString& checkSetupText, const QString& code,
    const QString& failureMessage, bool connectorInUse);

} // namespace TestChecks
