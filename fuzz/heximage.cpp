// Intel HEX texts as a page may hand them over, whatever they hold. No operation may
// crash, and every one must agree with a plain reading of the bootloader's rules that
// is written out here on its own: the image as a list with one entry per position,
// filler bytes included, checksums and keystream bit by bit. Images longer than
// referenceLimit positions are only run, not compared.
#include "heximage.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr quint64 referenceLimit = 0x4000;

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "disagrees with the plain reading: %s\n", what);
        std::abort();
    }
}

QString hex4(quint32 value)
{
    return QStringLiteral("%1").arg(value & 0xFFFF, 4, 16, QLatin1Char('0')).toUpper();
}

QString hex2(quint32 value)
{
    return QStringLiteral("%1").arg(value & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
}

// The value of a hex digit, -1 for any other character.
int digitValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

bool isHexDigit(QChar c)
{
    return digitValue(c) >= 0;
}

// The records: the text split at every ":", empty parts kept, the part before the first
// ":" skipped.
QStringList records(const QString& text)
{
    QStringList parts = text.split(QLatin1Char(':'));
    parts.removeFirst();
    return parts;
}

// A field of the given number of hex digits; cut short or holding anything but hex
// digits, it reads as 0.
quint32 field(const QString& record, int offset, int digits)
{
    if (offset + digits > record.size())
        return 0;
    quint32 value = 0;
    for (int i = offset; i < offset + digits; ++i) {
        if (!isHexDigit(record.at(i)))
            return 0;
        value = value * 16 + quint32(digitValue(record.at(i)));
    }
    return value;
}

struct PlainImage {
    std::vector<quint8> bytes;
    std::vector<bool> present;
    quint32 base = 0xFFFFFFFFu;
    bool tooLong = false;

    quint8 at(quint64 position) const { return position < bytes.size() ? bytes[position] : 0xFF; }
};

// Every record lowers the base to its address (extended base applied); the data bytes
// of a data record go one by one to address - base, filler appended up to there, or at
// the end when the image has reached past it.
PlainImage plainImage(const QString& text)
{
    PlainImage image;
    quint32 extendedBase = 0;
    for (const QString& record : records(text)) {
        const quint32 n = field(record, 0, 2);
        const quint32 type = field(record, 6, 2);
        if (type == 0x02)
            extendedBase = field(record, 8, 4) << 4;
        else if (type == 0x04)
            extendedBase = field(record, 8, 4) << 16;
        const quint32 address = field(record, 2, 4) + extendedBase;
        if (address < image.base)
            image.base = address;
        if (type != 0x00)
            continue;
        for (quint32 j = 0; j < n; ++j) {
            const quint64 target = quint64(address) + j - image.base;
            if (target >= referenceLimit) {
                image.tooLong = true;
                return image;
            }
            while (image.bytes.size() < target) {
                image.bytes.push_back(0xFF);
                image.present.push_back(false);
            }
            image.bytes.push_back(quint8(field(record, 8 + 2 * int(j), 2)));
            image.present.push_back(true);
        }
    }
    return image;
}

// CRC-16 by the 24-bit shift register: CRC and next byte; eight shifts per byte, 0x800500
// folded in when a set bit leaves bit 23; sixteen more shifts at the end.
quint16 shiftRegisterCrc(const std::vector<quint8>& bytes, quint64 length)
{
    quint32 reg = 0;
    auto shiftIn = [&reg](quint8 byte) {
        reg |= byte;
        for (int i = 0; i < 8; ++i) {
            const bool out = reg & 0x800000;
            reg = (reg << 1) & 0xFFFFFF;
            if (out)
                reg ^= 0x800500;
        }
    };
    for (quint64 p = 0; p < length; ++p)
        shiftIn(p < bytes.size() ? bytes[p] : 0xFF);
    shiftIn(0);
    shiftIn(0);
    return quint16(reg >> 8);
}

QString plainImageCrc(const PlainImage& image, quint64 pageSize)
{
    const quint64 length = image.bytes.size();
    const quint64 padded = (length + pageSize - 1) / pageSize * pageSize;
    return hex4(shiftRegisterCrc(image.bytes, padded));
}

QString plainVx6Checksum(const PlainImage& image)
{
    quint32 sum = 0;
    for (quint64 p = 0; p < image.bytes.size(); p += 4)
        sum += quint32(image.at(p)) << 24 | quint32(image.at(p + 1)) << 16
            | quint32(image.at(p + 2)) << 8 | image.at(p + 3);
    return hex4(sum ^ (sum >> 16));
}

// Addresses from the records' own address fields; the last data byte at FE8 counts,
// with the character pair after it as the high byte.
QString plainStoredEepromCrc(const QString& text)
{
    QString result;
    for (const QString& record : records(text)) {
        if (field(record, 6, 2) != 0x00)
            continue;
        const quint32 n = field(record, 0, 2);
        for (quint32 j = 0; j < n; ++j) {
            if (field(record, 2, 4) + j == 0xFE8)
                result = hex4(
                    field(record, 8 + 2 * int(j), 2) + 256 * field(record, 10 + 2 * int(j), 2));
        }
    }
    return result;
}

// One line per data byte: its address, at least three upper-case digits, and the data
// characters as they stand; then the two autostart marker lines. A data record whose
// bytes do not add up to 0 empties the list, and so does one whose digits are cut short
// or are not hex digits (they would reach the unit as they stand).
QStringList plainEepromWriteLines(const QString& text)
{
    QStringList lines;
    for (const QString& record : records(text)) {
        if (field(record, 6, 2) != 0x00)
            continue;
        const int n = int(field(record, 0, 2));
        const int digits = 10 + 2 * n;
        if (record.size() < digits)
            return {};
        quint32 sum = 0;
        for (int k = 0; k < digits; k += 2) {
            if (!isHexDigit(record.at(k)) || !isHexDigit(record.at(k + 1)))
                return {};
            sum += field(record, k, 2);
        }
        if (sum % 256 != 0)
            return {};
        const quint32 address = field(record, 2, 4);
        for (int j = 0; j < n; ++j)
            lines
                << QStringLiteral("%1").arg(address + quint32(j), 3, 16, QLatin1Char('0')).toUpper()
                    + record.mid(8 + 2 * j, 2);
    }
    return lines << QStringLiteral("FF2B3") << QStringLiteral("FF398");
}

// Eight steps of the keystream, its lowest bit out first into the most significant place.
quint8 plainKeyByte(quint32& state)
{
    quint32 out = 0;
    for (int i = 0; i < 8; ++i) {
        const quint32 b = state & 1;
        if (b)
            state ^= 0x5C2E91A6u;
        state = (state >> 1) | (b << 31);
        out = out << 1 | b;
    }
    return quint8(out);
}

QString plainScramble(const QString& text, quint32 seed)
{
    quint32 state = seed;
    QString out;
    for (const QString& record : records(text)) {
        out += QLatin1Char(':');
        if (record.size() < 10) {
            out += record;
            continue;
        }
        out += record.left(8);
        const quint32 n = field(record, 0, 2);
        const quint32 address = field(record, 2, 4);
        const quint32 type = field(record, 6, 2);
        quint32 sum = n + (address >> 8) + (address & 0xFF) + type;
        for (quint32 j = 0; j < n; ++j) {
            quint32 value = field(record, 8 + 2 * int(j), 2);
            if (type == 0x00)
                value ^= plainKeyByte(state);
            sum += value;
            out += hex2(value);
        }
        out += hex2(256 - sum % 256) + QLatin1Char('\n');
    }
    return out;
}

void compareImages(const HexImage::Image& image, const PlainImage& plain)
{
    require(image.base == plain.base, "image base");
    require(image.length == plain.bytes.size(), "image length");
    std::vector<bool> present(plain.bytes.size(), false);
    quint64 end = 0;
    for (const HexImage::Segment& segment : image.segments) {
        require(!segment.bytes.isEmpty() && segment.position >= end, "segments in order");
        end = segment.position + quint64(segment.bytes.size());
        require(end <= image.length, "segment inside the image");
        for (quint64 p = segment.position; p < end; ++p)
            present[p] = true;
    }
    require(present == plain.present, "positions written by data records");
    for (quint64 p = 0; p <= plain.bytes.size(); ++p)
        require(image.byteAt(p) == plain.at(p), "image byte");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The reference itself against the published check value.
    const QByteArray check = "123456789";
    require(shiftRegisterCrc(std::vector<quint8>(check.begin(), check.end()), 9) == 0xFEE8,
        "CRC check value");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(data), int(size));
    const PlainImage plain = plainImage(text);
    const HexImage::Image image = HexImage::buildImage(text);
    qint32 length = -1;
    const QString vx6Checksum = HexImage::vx6ImageChecksum(text, &length);
    qint32 storedSize = -1;
    const QString vx6Stored = HexImage::vx6StoredEepromCrc(text, &storedSize);
    const QString crc256 = HexImage::imageCrc(text, 256);
    const QString crc64 = HexImage::imageCrc(text, 64);
    if (!plain.tooLong) {
        compareImages(image, plain);
        require(crc256 == plainImageCrc(plain, 256), "image checksum, pages of 256");
        require(crc64 == plainImageCrc(plain, 64), "image checksum, pages of 64");
        require(vx6Checksum == plainVx6Checksum(plain), "VX6 image checksum");
        require(quint64(length) == plain.bytes.size(), "VX6 image length");
        require(vx6Stored == hex4(quint32(plain.at(0x27FA)) << 8 | plain.at(0x27FB)),
            "VX6 stored EEPROM checksum");
        const qint32 plainSize
            = qint32(plain.at(0x27FD)) << 16 | qint32(plain.at(0x27FE)) << 8 | plain.at(0x27FF);
        require(storedSize == plainSize, "VX6 EEPROM size");
    }
    require(
        HexImage::storedEepromCrc(text) == plainStoredEepromCrc(text), "stored EEPROM checksum");
    const QStringList lines = HexImage::eepromWriteLines(text);
    require(lines == plainEepromWriteLines(text), "EEPROM write lines");
    const quint32 seed
        = qHash(QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size)));
    require(HexImage::scrambleHex(text, seed) == plainScramble(text, seed), "scrambled text");
    // A well-formed image always yields its write lines.
    require(!HexImage::isWellFormed(text) || !lines.isEmpty(), "well-formed image has lines");
    return 0;
}
