#include "heximage.h"

#include <algorithm>
#include <array>
#include <limits>

namespace HexImage {

namespace {

    // The generator polynomial x^16 + x^15 + x^2 + 1 without its top term.
    constexpr quint32 crcPolynomial = 0x8005;
    // The transfer keystream's feedback mask.
    constexpr quint32 keystreamMask = 0x5C2E91A6u;

    // Autostart marker entries that follow every classic EEPROM write list.
    const char* const autostartLines[] = { "FF2B3", "FF398" };

    // Each record begins with count (2 digits), address (4), type (2) and ends with the
    // record checksum (2): ten digits besides the data.
    constexpr int recordFrameDigits = 10;
    constexpr int dataOffset = 8;

    // Hex digit values by character; characters that are not hex digits map to notHex, a
    // bit that no digit value has, so that one test over a field's digits finds them.
    constexpr quint32 notHex = 0x100;
    using DigitTable = std::array<quint16, 128>;
    constexpr DigitTable makeDigitTable()
    {
        DigitTable table {};
        for (int c = 0; c < 128; ++c) {
            if (c >= '0' && c <= '9')
                table[c] = quint16(c - '0');
            else if (c >= 'A' && c <= 'F')
                table[c] = quint16(c - 'A' + 10);
            else if (c >= 'a' && c <= 'f')
                table[c] = quint16(c - 'a' + 10);
            else
                table[c] = quint16(notHex);
        }
        return table;
    }
    constexpr DigitTable digitTable = makeDigitTable();

    inline quint32 digitValue(ushort c)
    {
        return c < 128 ? digitTable[c] : notHex;
    }

    // The byte of two digits, or notHex (with other bits) when either is not a hex digit.
    inline quint32 pairValue(const ushort* digits)
    {
        const quint32 high = digitValue(digits[0]);
        const quint32 low = digitValue(digits[1]);
        return (high << 4 | low) | ((high | low) & notHex);
    }

    constexpr ushort byteOrderMark = 0xFEFF;

    inline bool isBlank(ushort c)
    {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    }

    // One record: the characters between a ":" and the next ":" (or the end of the text).
    struct Record {
        const ushort* chars;
        int size;

        // A field of the given number of hex digits; a field that is cut short or holds a
        // character that is not a hex digit reads as 0.
        quint32 field(int offset, int digits, bool* valid = nullptr) const
        {
            quint32 value = 0;
            quint32 flags = offset + digits <= size ? 0 : notHex;
            for (int i = 0; flags == 0 && i < digits; ++i) {
                const quint32 d = digitValue(chars[offset + i]);
                flags = d & notHex;
                value = value << 4 | d;
            }
            if (valid)
                *valid = flags == 0;
            return flags == 0 ? value : 0;
        }
        quint32 count() const { return field(0, 2); }
        quint32 address() const { return field(2, 4); }
        quint32 type() const { return field(6, 2); }
        quint32 dataByte(quint32 j) const { return field(dataOffset + 2 * int(j), 2); }
    };

    // Calls visit(record) for every record in text order: the text is split at every ":",
    // empty parts kept, and the part before the first ":" is skipped.
    template <class Visit> void forEachRecord(const QString& text, Visit visit)
    {
        const ushort* chars = text.utf16();
        const int size = text.size();
        int colon = text.indexOf(QLatin1Char(':'));
        while (colon >= 0) {
            const int begin = colon + 1;
            colon = text.indexOf(QLatin1Char(':'), begin);
            visit(Record { chars + begin, (colon < 0 ? size : colon) - begin });
        }
    }

    QString hex4(quint32 value)
    {
        return QString::number(value & 0xFFFF, 16).toUpper().rightJustified(4, QLatin1Char('0'));
    }

    // CRC-16 with polynomial 0x8005, initial value 0, not reflected, no final XOR: the value
    // a 24-bit shift register (CRC and next byte, 16 flushing shifts at the end) yields.
    // Eight tables: table k gives the CRC of a byte followed by k zero bytes, so that eight
    // bytes are folded in at once.
    using CrcTables = std::array<std::array<quint16, 256>, 8>;
    constexpr CrcTables makeCrcTables()
    {
        CrcTables tables {};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 crc = i << 8;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x8000) ? (crc << 1) ^ crcPolynomial : crc << 1;
            tables[0][i] = quint16(crc);
        }
        for (int k = 1; k < 8; ++k) {
            for (quint32 i = 0; i < 256; ++i) {
                const quint32 previous = tables[k - 1][i];
                tables[k][i] = quint16((previous << 8) ^ tables[0][previous >> 8]);
            }
        }
        return tables;
    }
    constexpr CrcTables crcTables = makeCrcTables();

    inline quint16 crcByte(quint16 crc, uchar byte)
    {
        return quint16(crc << 8) ^ crcTables[0][(crc >> 8) ^ byte];
    }

    quint16 crcUpdate(quint16 crc, const char* data, qsizetype size)
    {
        const auto* bytes = reinterpret_cast<const uchar*>(data);
        qsizetype i = 0;
        for (; i + 8 <= size; i += 8) {
            const uchar* b = bytes + i;
            crc = crcTables[7][b[0] ^ (crc >> 8)] ^ crcTables[6][b[1] ^ (crc & 0xFF)]
                ^ crcTables[5][b[2]] ^ crcTables[4][b[3]] ^ crcTables[3][b[4]] ^ crcTables[2][b[5]]
                ^ crcTables[1][b[6]] ^ crcTables[0][b[7]];
        }
        for (; i < size; ++i)
            crc = crcByte(crc, bytes[i]);
        return crc;
    }

    // Product of two residues modulo the generator polynomial.
    quint16 crcMulMod(quint16 a, quint16 b)
    {
        quint32 r = 0;
        for (int i = 15; i >= 0; --i) {
            r <<= 1;
            if (r & 0x10000)
                r ^= 0x10000 | crcPolynomial;
            if ((b >> i) & 1)
                r ^= a;
        }
        return quint16(r);
    }

    // Feeding m filler bytes (0xFF) turns a CRC c into c * x^(8m) + k (modulo the generator
    // polynomial): an affine map held as the pair (x^(8m), k). Runs of filler compose these
    // maps for the powers of two that make up their length, so a gap of any size costs at
    // most 64 steps.
    struct FillerRun {
        quint16 shift; // x^(8m) modulo the generator polynomial
        quint16 offset; // the CRC of m filler bytes from 0
    };
    inline FillerRun then(FillerRun first, FillerRun second)
    {
        return { crcMulMod(first.shift, second.shift),
            quint16(crcMulMod(first.offset, second.shift) ^ second.offset) };
    }
    const std::array<FillerRun, 64>& fillerPowers()
    {
        static const std::array<FillerRun, 64> powers = [] {
            std::array<FillerRun, 64> p {};
            const char filler = char(0xFF);
            p[0] = { 0x0100, crcUpdate(0, &filler, 1) };
            for (int i = 1; i < 64; ++i)
                p[i] = then(p[i - 1], p[i - 1]);
            return p;
        }();
        return powers;
    }
    quint16 crcFiller(quint16 crc, quint64 count)
    {
        if (count == 0)
            return crc;
        const auto& powers = fillerPowers();
        for (int i = 0; count != 0; ++i, count >>= 1) {
            if (count & 1)
                crc = quint16(crcMulMod(crc, powers[i].shift) ^ powers[i].offset);
        }
        return crc;
    }

    // True when the record holds its 10 + 2n digits, all of them hex, and its bytes
    // (count, address, type, data and checksum) add up to 0 modulo 256.
    bool isIntact(const Record& record)
    {
        bool ok = false;
        const quint32 n = record.field(0, 2, &ok);
        const int digits = recordFrameDigits + 2 * int(n);
        quint32 sum = 0;
        for (int k = 0; ok && k < digits; k += 2)
            sum += record.field(k, 2, &ok);
        return ok && (sum & 0xFF) == 0;
    }

    // One writeEEPROM entry: the address in upper-case hex, at least three digits, then
    // the data byte's two characters as the record has them.
    QString eepromEntry(quint32 address, const ushort* dataChars)
    {
        static const char digits[] = "0123456789ABCDEF";
        int addressDigits = 3;
        while (addressDigits < 8 && (address >> (4 * addressDigits)) != 0)
            ++addressDigits;
        QString entry(addressDigits + 2, Qt::Uninitialized);
        QChar* out = entry.data();
        for (int i = addressDigits - 1; i >= 0; --i, address >>= 4)
            out[i] = QLatin1Char(digits[address & 0xF]);
        out[addressDigits] = QChar(dataChars[0]);
        out[addressDigits + 1] = QChar(dataChars[1]);
        return entry;
    }

    // Places n data bytes of a record at target: at the target when the image ends at or
    // below it, otherwise right behind the current end (never overwriting).
    void place(Image& image, quint64 target, const Record& record, quint32 n)
    {
        const quint64 position = std::max(target, image.length);
        if (image.segments.isEmpty() || position > image.length)
            image.segments.append(Segment { position, QByteArray() });
        QByteArray& bytes = image.segments.last().bytes;
        const int start = bytes.size();
        bytes.resize(start + int(n));
        auto* out = reinterpret_cast<uchar*>(bytes.data() + start);
        // The data digits the record holds, pair by pair; a pair that is not hex and the
        // bytes past the record's end read as 0.
        const quint32 present = quint32(std::max(0, record.size - dataOffset) / 2);
        const quint32 whole = std::min(n, present);
        const ushort* digits = record.chars + dataOffset;
        quint32 j = 0;
        for (; j < whole; ++j, digits += 2) {
            const quint32 v = pairValue(digits);
            out[j] = (v & notHex) ? 0 : uchar(v);
        }
        for (; j < n; ++j)
            out[j] = 0;
        image.length = position + n;
    }

} // namespace

quint8 Image::byteAt(quint64 position) const
{
    auto after = std::upper_bound(segments.cbegin(), segments.cend(), position,
        [](quint64 p, const Segment& s) { return p < s.position; });
    if (after == segments.cbegin())
        return 0xFF;
    const Segment& segment = *(after - 1);
    const quint64 offset = position - segment.position;
    return offset < quint64(segment.bytes.size()) ? quint8(segment.bytes.at(int(offset))) : 0xFF;
}

Image buildImage(const QString& hexText)
{
    Image image;
    quint32 extendedBase = 0;
    forEachRecord(hexText, [&](const Record& record) {
        const quint32 type = record.type();
        if (type == 0x02)
            extendedBase = record.field(dataOffset, 4) << 4;
        else if (type == 0x04)
            extendedBase = record.field(dataOffset, 4) << 16;
        // Every record type lowers the base, the end-of-file record included.
        const quint32 address = record.address() + extendedBase;
        if (address < image.base)
            image.base = address;
        const quint32 n = record.count();
        if (type == 0x00 && n > 0)
            place(image, quint64(address) - image.base, record, n);
    });
    return image;
}

QString imageCrc(const QString& hexText, int pageSize)
{
    const Image image = buildImage(hexText);
    quint16 crc = 0;
    quint64 position = 0;
    for (const Segment& segment : image.segments) {
        crc = crcFiller(crc, segment.position - position);
        crc = crcUpdate(crc, segment.bytes.constData(), segment.bytes.size());
        position = segment.position + quint64(segment.bytes.size());
    }
    // The unit checks whole pages, the unwritten rest of the last page reading as 0xFF.
    if (pageSize > 0 && image.length % quint64(pageSize) != 0)
        crc = crcFiller(crc, quint64(pageSize) - image.length % quint64(pageSize));
    return hex4(crc);
}

QString vx6ImageChecksum(const QString& hexText, qint32* length)
{
    const Image image = buildImage(hexText);
    if (length)
        *length = qint32(std::min<quint64>(image.length, std::numeric_limits<qint32>::max()));
    // Start from an image of filler padded to whole words (each word 0xFFFFFFFF), then
    // correct the sum for every data byte by what it differs from 0xFF in its place.
    const quint64 words = (image.length + 3) / 4;
    quint32 sum = quint32(words) * 0xFFFFFFFFu;
    for (const Segment& segment : image.segments) {
        const auto* bytes = reinterpret_cast<const uchar*>(segment.bytes.constData());
        for (int i = 0; i < segment.bytes.size(); ++i) {
            const int shift = 8 * (3 - int((segment.position + quint64(i)) % 4));
            sum -= quint32(0xFF - bytes[i]) << shift;
        }
    }
    return hex4(sum ^ (sum >> 16));
}

QString storedEepromCrc(const QString& hexText)
{
    constexpr quint32 crcAddress = 0xFE8;
    QString result;
    forEachRecord(hexText, [&](const Record& record) {
        if (record.type() != 0x00)
            return;
        const quint32 address = record.address();
        const quint32 n = record.count();
        if (crcAddress < address || crcAddress >= address + n)
            return;
        // The high byte is the next one of the same record; when FE8 is the record's last
        // data byte, that is the record checksum.
        const quint32 j = crcAddress - address;
        result = hex4(record.dataByte(j) | record.dataByte(j + 1) << 8);
    });
    return result;
}

QString vx6StoredEepromCrc(const QString& hexText, qint32* size)
{
    // An image that ends before these positions reads 0xFF there, as an erased EEPROM does.
    const Image image = buildImage(hexText);
    if (size)
        *size = qint32(image.byteAt(0x27FD)) << 16 | qint32(image.byteAt(0x27FE)) << 8
            | qint32(image.byteAt(0x27FF));
    return hex4(quint32(image.byteAt(0x27FA)) << 8 | image.byteAt(0x27FB));
}

QStringList eepromWriteLines(const QString& hexText)
{
    QStringList lines;
    bool damaged = false;
    forEachRecord(hexText, [&](const Record& record) {
        if (damaged || record.type() != 0x00)
            return;
        // A record with characters that are not hex digits is damaged too: they would
        // reach the unit verbatim, while its checksum was added up with them read as 0.
        damaged = !isIntact(record);
        const quint32 n = record.count();
        const quint32 address = record.address();
        for (quint32 j = 0; j < n && !damaged; ++j)
            lines.append(eepromEntry(address + j, record.chars + dataOffset + 2 * int(j)));
    });
    if (damaged)
        return {};
    for (const char* line : autostartLines)
        lines.append(QLatin1String(line));
    return lines;
}

Keystream::Keystream(quint32 seed)
    : value(seed)
{
}

namespace {
    // One keystream step: the lowest bit is the output; when it is set, the mask is
    // folded in; the state rotates right by one.
    inline quint32 keystreamStep(quint32& state)
    {
        const quint32 b = state & 1;
        if (b)
            state ^= keystreamMask;
        state = (state >> 1) | (b << 31);
        return b;
    }

    // Eight steps at once. The eight output bits depend only on the state's lowest eight
    // bits, and the steps are linear, so the state after them is the state rotated right
    // by eight with a correction that the lowest eight bits select.
    struct KeyByteTable {
        std::array<quint8, 256> output;
        std::array<quint32, 256> correction;
        KeyByteTable()
        {
            for (quint32 low = 0; low < 256; ++low) {
                quint32 state = low;
                quint32 out = 0;
                for (int bit = 0; bit < 8; ++bit)
                    out = out << 1 | keystreamStep(state);
                output[low] = quint8(out);
                correction[low] = state ^ (low >> 8 | low << 24);
            }
        }
    };
    const KeyByteTable& keyByteTable()
    {
        static const KeyByteTable table;
        return table;
    }
} // namespace

quint8 Keystream::nextKeyByte()
{
    const KeyByteTable& table = keyByteTable();
    const quint32 low = value & 0xFF;
    value = ((value >> 8) | (value << 24)) ^ table.correction[low];
    return table.output[low];
}

QString scrambleHex(const QString& hexText, quint32 seed)
{
    static const char digits[] = "0123456789ABCDEF";
    Keystream keystream(seed);
    QString out;
    out.reserve(hexText.size() + hexText.size() / 8 + 16);
    forEachRecord(hexText, [&](const Record& record) {
        out.append(QLatin1Char(':'));
        const QChar* chars = reinterpret_cast<const QChar*>(record.chars);
        if (record.size < recordFrameDigits) {
            out.append(chars, record.size);
            return;
        }
        out.append(chars, dataOffset);
        const quint32 n = record.count();
        const quint32 type = record.type();
        const quint32 address = record.address();
        quint32 sum = n + (address >> 8) + (address & 0xFF) + type;
        for (quint32 j = 0; j < n; ++j) {
            quint32 value = record.dataByte(j);
            if (type == 0x00)
                value ^= keystream.nextKeyByte();
            sum += value;
            out.append(QLatin1Char(digits[value >> 4]));
            out.append(QLatin1Char(digits[value & 0xF]));
        }
        const quint32 checksum = (0x100 - (sum & 0xFF)) & 0xFF;
        out.append(QLatin1Char(digits[checksum >> 4]));
        out.append(QLatin1Char(digits[checksum & 0xF]));
        out.append(QLatin1Char('\n'));
    });
    return out;
}

bool isWellFormed(const QString& hexText)
{
    const int firstRecord = hexText.indexOf(QLatin1Char(':'));
    const int prefix = firstRecord < 0 ? hexText.size() : firstRecord;
    for (int i = 0; i < prefix; ++i) {
        const ushort c = hexText.at(i).unicode();
        if (!isBlank(c) && c != byteOrderMark)
            return false;
    }
    bool wellFormed = true;
    forEachRecord(hexText, [&](const Record& record) {
        if (!wellFormed)
            return;
        wellFormed = isIntact(record) && record.type() <= 0x05;
        for (int k = recordFrameDigits + 2 * int(record.count()); wellFormed && k < record.size;
             ++k)
            wellFormed = isBlank(record.chars[k]);
    });
    return wellFormed;
}

} // namespace HexImage
