/*
 * Holds the pure byte and text helpers of the unit test. They turn pin labels into indices, build
 * command data for board and unit outputs, and scale raw answer bytes into volts. They also check
 * each reading against its window, compute the configuration CRC and EEPROM entries, and format
 * progress, failure and report texts. Nothing here keeps state between calls.
 */
#include "testchecks.h"

#include "pagescripts.h"

#include <QRegularExpression>

#include <cmath>

namespace TestChecks {

namespace {

    // The column letters skip I, so J is column 8 and M is column 11.
    const QString pinLetters = QStringLiteral("ABCDEFGHJKLM");
    constexpr int pinRows = 4;
    // A board reading: 16383 counts are 5 V.
    constexpr double fullScaleCounts = 16383.0;
    constexpr double boardVolts = 5.0;
    // Header bytes in front of the readings of QKBa and QKBaPin.
    constexpr int allPinsFirstByte = 4;
    constexpr int onePinFirstByte = 6;
    // mCmd: four bytes per entry, the value in the last of them.
    constexpr int snapshotEntryBytes = 4;
    constexpr int snapshotValueOffset = 3;

    // Every window of the test is 0.25 V wide on each side.
    constexpr double window = 0.25;
    constexpr double highLevel = 4.75;

    // The char is cast to quint8 so that a byte such as 0xFF reads as 255 and not as -1.
    quint8 byteAt(const QByteArray& bytes, int position)
    {
        return quint8(bytes.at(position));
    }

} // namespace

// For example, "H1" gives column 7, row 0 and index 28, and "K3" gives 9 * 4 + 2 = 38. A label
// that is not two characters long keeps -1 in every field.
ConnectorPin parsePin(const QString& label)
{
    ConnectorPin pin;
    pin.label = label;
    if (label.size() != 2)
        return pin;
    pin.column = pinLetters.indexOf(label.at(0));
    const int digit = label.at(1).unicode() - '1';
    pin.row = (digit >= 0 && digit < pinRows) ? digit : -1;
    if (pin.column >= 0 && pin.row >= 0)
        pin.index = pin.column * pinRows + pin.row;
    return pin;
}

int pinIndex(const QString& label)
{
    return parsePin(label).index;
}

// For example, ("H1", true, false) gives the four bytes 'd', 'H', '1', 0x0F.
QByteArray setPinData(const QString& label, bool lowNibble, bool highNibble)
{
    const char value = char((lowNibble ? 0x0F : 0x00) | (highNibble ? 0xF0 : 0x00));
    return QByteArray("d") + label.toLatin1() + QByteArray(1, value);
}

QByteArray standardConfigurationData()
{
    QByteArray data("\x64\x00\x00\x40\x80", 5);
    data.append(8, '\0');
    return data;
}

QByteArray readAllPinsData(int pinCount)
{
    // The length is sent as decimal text: 2 * 48 + 5 = 101.
    return QByteArray::number(2 * pinCount + 5);
}

double pinVolts(quint8 high, quint8 low)
{
    // For example, high 0x20 and low 0x00 give 8192 counts, about 2.50 V, and 16383 counts give
    // exactly 5 V.
    return (256 * high + low) * boardVolts / fullScaleCounts;
}

bool decodePinReading(const QByteArray& answer, double* volts)
{
    if (answer.size() < onePinFirstByte + 2)
        return false;
    *volts = pinVolts(byteAt(answer, onePinFirstByte), byteAt(answer, onePinFirstByte + 1));
    return true;
}

bool decodeAllPins(const QByteArray& answer, QVector<double>* voltages)
{
    const int pins = voltages->size();
    if (answer.size() < allPinsFirstByte + 2 * pins)
        return false;
    for (int i = 0; i < pins; ++i)
        (*voltages)[i] = pinVolts(
            byteAt(answer, 2 * i + allPinsFirstByte), byteAt(answer, 2 * i + allPinsFirstByte + 1));
    return true;
}

// A byte of 255 gives 25.3 V on input 8, 6.27 V on input 9 and 5 V on every other input.
double analogInputVolts(int input, quint8 byte)
{
    if (input == 8)
        return byte * 1.1 / 255 * 23;
    if (input == 9)
        return byte * 1.1 / 255 * 570 / 100;
    return byte * 5.0 / 255;
}

bool decodeSnapshot(const QByteArray& answer, int analogCount, int snapshotAnalogCount,
    int snapshotDigitalCount, QVector<double>* analogVolts, QVector<bool>* digitalStates)
{
    // Only the highest entry read is checked for length. With 8 analog inputs, 10 analog snapshot
    // entries and 8 digital entries, it is max(7, 17) = 17, so the answer needs more than 4 * 17 +
    // 3 = 71 bytes.
    int lastEntry = analogCount - 1;
    if (snapshotDigitalCount > 0)
        lastEntry = qMax(lastEntry, snapshotAnalogCount + snapshotDigitalCount - 1);
    // With nothing to read, lastEntry is -1 and the length test is skipped.
    if (lastEntry >= 0 && answer.size() <= snapshotEntryBytes * lastEntry + snapshotValueOffset)
        return false;
    // Both checks run before any write, so a false result leaves both tables as they were.
    if (analogVolts->size() < analogCount || digitalStates->size() < snapshotDigitalCount)
        return false;
    const auto entry
        = [&answer](int k) { return byteAt(answer, snapshotEntryBytes * k + snapshotValueOffset); };
    for (int i = 0; i < analogCount; ++i)
        (*analogVolts)[i] = analogInputVolts(i, entry(i));
    for (int i = 0; i < snapshotDigitalCount; ++i)
        (*digitalStates)[i] = entry(snapshotAnalogCount + i) != 0;
    return true;
}

// The 0xFF masks keep each field to two digits. For example, channel 3 at level 128 gives "0380".
QByteArray analogOutputData(int channel, int level)
{
    return QStringLiteral("%1%2")
        .arg(channel & 0xFF, 2, 16, QLatin1Char('0'))
        .arg(level & 0xFF, 2, 16, QLatin1Char('0'))
        .toUpper()
        .toLatin1();
}

// For example, 2048 gives "0800". Values above 0xFFFF lose their upper bits to the mask.
QByteArray digitalOutputData(int value)
{
    return QString::number(value & 0xFFFF, 16)
        .rightJustified(4, QLatin1Char('0'))
        .toUpper()
        .toLatin1();
}

// Runs MSB first: each byte is XORed into the high half, then in each of eight shifts the
// polynomial is applied whenever the top bit falls out.
quint16 crc16(const QByteArray& bytes)
{
    quint16 crc = 0;
    for (const char c : bytes) {
        crc ^= quint16(quint8(c) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x8005) : quint16(crc << 1);
    }
    return crc;
}

quint16 configurationChecksum(const QString& hexImage)
{
    return crc16(QByteArray::fromHex(hexImage.toLatin1()));
}

// Each address is three upper-case hex digits. An odd trailing digit is dropped: "A1B2C" gives
// only "000A1" and "001B2".
QStringList configurationEntries(const QString& hexImage)
{
    QStringList entries;
    for (int i = 0; 2 * i + 1 < hexImage.size(); ++i)
        entries << QString::number(i, 16).toUpper().rightJustified(3, QLatin1Char('0'))
                + hexImage.mid(2 * i, 2);
    return entries;
}

// Low byte first. For example, address 16 and value 0x1234 give "01034" and "01112".
QStringList wordEntries(int address, int value)
{
    const auto hex = [](int number, int width) {
        return QString::number(number, 16).toUpper().rightJustified(width, QLatin1Char('0'));
    };
    return { hex(address, 3) + hex(value & 0xFF, 2),
        hex(address + 1, 3) + hex((value >> 8) & 0xFF, 2) };
}

Marker classifyMarker(const QString& fourHexDigits)
{
    // The pattern accepts only upper-case digits, so "b398" is Invalid, as is any well-formed
    // value other than the two listed.
    static const QRegularExpression hex(QStringLiteral("^[A-F0-9]{4}$"));
    if (!hex.match(fourHexDigits).hasMatch())
        return Marker::Invalid;
    if (fourHexDigits == QLatin1String("B398"))
        return Marker::Set;
    if (fourHexDigits == QLatin1String("FFFF"))
        return Marker::Clear;
    return Marker::Invalid;
}

// For example, "21" gives "33". Empty or non-hex text gives "".
QString productCodeFromByte(const QString& twoHexDigits)
{
    bool ok = false;
    const int value = twoHexDigits.toInt(&ok, 16);
    return ok ? QString::number(value) : QString();
}

bool softwareDiffers(const QString& pageApplication, const QString& pageCoprocessor,
    const QString& pageEeprom, const QString& unitApplication, const QString& unitCoprocessor,
    const QString& unitEeprom)
{
    // The coprocessor comparison is skipped when either side is empty. The page values are
    // compared whole against four unit characters, so a page value of any other length always
    // differs.
    const QString unitCo = unitCoprocessor.left(4);
    if (!unitCo.isEmpty() && !pageCoprocessor.isEmpty() && unitCo != pageCoprocessor)
        return true;
    return pageEeprom != unitEeprom.left(4) || pageApplication != unitApplication.left(4);
}

bool eepromChecksumsMatch(const QByteArray& answer, const QString& pageChecksum)
{
    // Needs "R" plus two four-character checksums. Bytes beyond the ninth are ignored.
    if (answer.size() < 9)
        return false;
    const QByteArray computed = answer.mid(1, 4);
    return computed == answer.mid(5, 4) && QString::fromLatin1(computed) == pageChecksum;
}

bool lowInputPasses(bool inverted, bool state, double volts)
{
    // An inverted input passes on its state alone; its voltage is not looked at.
    if (inverted)
        return state;
    // A reading of exactly 0.25 V still passes here, whereas near() rejects a difference of
    // exactly 0.25 V.
    return !state && volts <= window;
}

bool drivenInputPasses(bool state, double volts)
{
    return state && volts >= highLevel;
}

bool loadedInputPasses(bool state, double volts, double expected)
{
    return !state && std::fabs(volts - expected) <= window;
}

bool outputPulledHighPasses(double volts)
{
    return volts > highLevel;
}

bool outputOnPasses(double volts)
{
    return near(volts, 2.5);
}

bool outputReleasedPasses(double volts)
{
    return volts < window;
}

bool near(double volts, double expected)
{
    return std::fabs(volts - expected) < window;
}

QString firstAnalogInputCheck(double unitVolts, double pinVolts, bool lastChannel)
{
    // The pin is checked first, so a unit reading wrong on both counts reports 4AI11. With a
    // reading of 25/22 (about 1.136 V), the pin must be within 0.25 V of about 0.568 V.
    if (!near(0.5 * unitVolts, pinVolts))
        return QStringLiteral("4AI11");
    const double expected = lastChannel ? 0.142 : 25.0 / 22.0;
    if (!near(unitVolts, expected))
        return QStringLiteral("4AI21");
    return QString();
}

QString secondAnalogInputCheck(double unitVolts, double pinVolts, bool lastChannel)
{
    // On the last channel the pin is again checked before the unit's reading.
    if (lastChannel) {
        if (!near(pinVolts, 2.81))
            return QStringLiteral("4AI151");
        if (!near(unitVolts, 0.62))
            return QStringLiteral("4AI161");
        return QString();
    }
    // The negated comparisons make a reading of exactly 4.75 V fail.
    if (!(pinVolts > highLevel))
        return QStringLiteral("4AI81");
    if (!(unitVolts > highLevel))
        return QStringLiteral("4AI91");
    return QString();
}

QString progressScript(int percent)
{
    // The bar is two pixels per percent: 40 gives width 80 and the text " 40% ".
    return QStringLiteral("document.getElementById('progbarImg').width = ")
        + QString::number(2 * percent)
        + QStringLiteral(";document.getElementById('percDoneSpan').innerText = \" ")
        + QString::number(percent) + QStringLiteral("% \";");
}

QString failedProgressScript(const QString& failedText)
{
    // The failure text passes through PageScripts::escaped before it goes between the quotes of
    // the statement.
    return QStringLiteral("document.getElementById('progbarImg').width = 2"
                          ";document.getElementById('percDoneSpan').innerText = \" ")
        + PageScripts::escaped(failedText) + QStringLiteral("! \";");
}

QString failureLine(const QString& message, const QString& code)
{
    return message + QStringLiteral(" (") + code + QLatin1Char(')');
}

QStringList withoutDuplicates(const QStringList& lines)
{
    // Keeps the first occurrence of each line, in its original order.
    QStringList unique;
    for (const QString& line : lines)
        if (!unique.contains(line))
            unique << line;
    return unique;
}

// For example, lines "a" and "b" give "a<br>b<br><br>" followed by the closing text. An empty list
// gives "<br>" and the closing text.
QString finalReport(const QStringList& lines, const QString& consultText)
{
    QString text;
    for (const QString& line : lines)
        text += line + QStringLiteral("<br>");
    return text + QStringLiteral("<br>") + consultText;
}

QString resultCodes(const QStringList& lines)
{
    QStringList codes;
    for (const QString& line : lines) {
        // The code stands in the last parentheses: the page's message text in front
        // of it may have parentheses of its own.
        const int open = line.lastIndexOf(QLatin1Char('('));
        if (open < 0)
            continue;
        const int close = line.indexOf(QLatin1Char(')'), open + 1);
        // When no ")" follows, mid with -1 takes the rest of the line. For example, "Text (x)
        // (4AI11)" yields "4AI11".
        codes << line.mid(open + 1, close < 0 ? -1 : close - open - 1).trimmed();
    }
    return codes.join(QLatin1Char('/'));
}

QString resultCodesScript(const QString& codes)
{
    // The codes are escaped before they go between the quotes of the value assignment.
    return QStringLiteral("document.getElementById('hiFlash2Version').value = \"")
        + PageScripts::escaped(codes) + QStringLiteral("\";");
}

QString retryQuestion(const QString& checkSetupText, const QString& code,
    const QString& failureMessage, bool connectorInUse)
{
    const QString question = failureLine(checkSetupText, code);
    // When the board took part, the question stands alone; otherwise the failure message comes
    // first on its own line.
    return connectorInUse ? question : failureMessage + QStringLiteral("\r\n") + question;
}

} // namespace TestChecks
