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
    // Image position of the first byte: its address less the base as it stood when the
    // byte was placed (a record read later may lower the base further).
    quint64 position = 0;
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
// the lowest address of any record type lowers the base (an end-of-file record at the end
// lowers it only after all data is placed, so the first data byte stays at position 0).
// Fields that are not hex digits, or are cut short, read as 0; record checksums are not
// checked (isWellFormed does that).
Image buildImage(const QString &hexText);

// CRC-16 (polynomial 0x8005, initial 0, not reflected, no final XOR) over the image padded
// with 0xFF to a multiple of pageSize (256 or 64); "0000" for an empty text.
QString imageCrc(const QString &hexText, int pageSize);

// Word sum of the image read as big-endian 32-bit words (padded with 0xFF to a multiple of
// 4), folded to 16 bits; length receives the image length before padding (at most
// 0x7FFFFFFF).
QString vx6ImageChecksum(const QString &hexText, qint32 *length = nullptr);

// The checksum a classic EEPROM image carries at EEPROM address FE8 (low byte) and FE9,
// by the records' own address fields (extended addresses not applied): the high byte is
// the next one of the same record, its checksum when FE8 ends the record. The last record
// that holds FE8 counts; empty text when none does.
QString storedEepromCrc(const QString &hexText);

// The checksum a VX6 EEPROM image carries at image positions 0x27FA (high) and 0x27FB
// (low); size receives the 24-bit size at 0x27FD..0x27FF. Missing positions read as 0xFF.
QString vx6StoredEepromCrc(const QString &hexText, qint32 *size = nullptr);

// The writeEEPROM entries of a classic EEPROM image, one per data byte: its address (the
// record's address field plus the byte's index, extended addresses not applied) in
// upper-case hex of at least three digits, then the byte's two characters as they stand,
// followed by the autostart marker entries "FF2B3" and "FF398". Empty when a data record
// is damaged: a wrong record checksum, or a field cut short or not hex digits.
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
// keystream started at seed, fresh record checksums, every record ending in "\n"; a record
// of fewer than ten characters is passed on as it stands. It runs through a large image in
// milliseconds, so it does not let pending events run; callers that show progress do.
QString scrambleHex(const QString &hexText, quint32 seed);

// True when the text is a well-formed image: before the first ":" only blanks (space,
// tab, CR, LF) or a byte-order mark; each record exactly 10 + 2n hex digits followed only
// by blanks; record type 00 to 05; a correct record checksum. Blanks only is "no image"
// and passes.
bool isWellFormed(const QString &hexText);

} // namespace HexImage
