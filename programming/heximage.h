#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>

// Intel HEX images as the pages hand them over: the byte image the unit's bootloader
// builds from them, the checksums the unit reports back after programming, the values
// an EEPROM image carries about itself, the EEPROM write lines and the transfer
// scrambling. Pure functions: nothing here talks to the unit or the page.
//
// The byte image is held sparsely, as runs of data bytes at their image positions;
// every position between runs is filler that counts as 0xFF. A gap between records
// costs nothing, however large.
namespace HexImage {

struct Segment
{
    quint64 position = 0; // image position of the first byte (0 = the byte at `base`)
    QByteArray bytes;
};

struct Image
{
    QVector<Segment> segments; // ascending, non-overlapping positions
    quint64 length = 0;        // image length: one past the last position written
    quint32 base = 0xFFFFFFFFu; // lowest address seen; 0xFFFFFFFF when no record was read

    // The byte at an image position: a data byte, or 0xFF for filler and past the end.
    quint8 byteAt(quint64 position) const;
};

// Places the data records as the unit's bootloader does: ascending records land at their
// addresses, a record that starts at or below the current end is appended at the end, and
// the lowest address of any record type lowers the base.
Image buildImage(const QString &hexText);

// CRC-16 (polynomial 0x8005, initial 0, not reflected, no final XOR) over the image padded
// with 0xFF to a multiple of pageSize (256 or 64); "0000" for an empty text.
QString imageCrc(const QString &hexText, int pageSize);

// Word sum of the image read as big-endian 32-bit words (padded with 0xFF to a multiple of
// 4), folded to 16 bits; length receives the image length before padding.
QString vx6ImageChecksum(const QString &hexText, qint32 *length = nullptr);

// The checksum a classic EEPROM image carries at EEPROM address FE8 (low byte) and FE9;
// empty text when the image has no byte at FE8.
QString storedEepromCrc(const QString &hexText);

// The checksum a VX6 EEPROM image carries at image positions 0x27FA (high) and 0x27FB
// (low); size receives the 24-bit size at 0x27FD..0x27FF. Missing positions read as 0xFF.
QString vx6StoredEepromCrc(const QString &hexText, qint32 *size = nullptr);

// The five-character writeEEPROM entries of a classic EEPROM image, followed by the
// autostart marker entries "FF2B3" and "FF398"; empty when a data record is damaged.
QStringList eepromWriteLines(const QString &hexText);

// The transfer keystream: one byte per data byte of a type-00 record.
class Keystream
{
public:
    explicit Keystream(quint32 seed);
    quint8 nextKeyByte();
    quint32 state() const { return value; }

private:
    quint32 value;
};

// Re-encodes a HEX text for the transfer: the data of type-00 records XORed with the
// keystream started at seed, fresh record checksums, every record ending in "\n".
QString scrambleHex(const QString &hexText, quint32 seed);

// True when the text is a well-formed image: before the first ":" only blanks (space,
// tab, CR, LF) or a byte-order mark; each record exactly 10 + 2n hex digits followed only
// by blanks; record type 00 to 05; a correct record checksum. Blanks only is "no image"
// and passes.
bool isWellFormed(const QString &hexText);

} // namespace HexImage
