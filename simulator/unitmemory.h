#pragma once

#include <QByteArray>
#include <QMap>

// A flash memory as the unit's processors see it: 32-bit addresses, erased cells
// read 0xFF, and only what was written takes space (blocks of 256 bytes). It also
// keeps the range that the last programming wrote (from the lowest to the highest
// address written since the last startProgramming), which is what the unit's
// checksum commands cover.
class UnitMemory {
public:
    static constexpr quint8 erasedValue = 0xFF;

    // Writes bytes from `address` on (an address past 0xFFFFFFFF wraps to 0) and
    // widens the range of the running programming.
    void write(quint32 address, const QByteArray& bytes);
    // `length` bytes from `address`; cells never written read 0xFF.
    QByteArray read(quint32 address, int length) const;
    quint8 at(quint32 address) const;
    // Every cell erased (0xFF), the range forgotten.
    void erase();
    // A new programming begins: the range is forgotten, the cells are kept.
    void startProgramming();

    // The range the last programming wrote; empty when it wrote nothing.
    bool hasWritten() const { return written; }
    quint32 lowestWritten() const { return lowest; }
    quint32 highestWritten() const { return highest; }
    // Whether any cell holds something other than 0xFF.
    bool isBlank() const;

    // Checksums over the range of the last programming:
    // CRC-16 (polynomial 8005, initial 0, not reflected, no final XOR) from the
    // lowest address written over whole pages of `pageSize` bytes (the last page
    // padded with 0xFF); 0 when nothing was written.
    quint16 pageCrc(int pageSize) const;
    // Sum of the big-endian 32-bit words from the lowest to the highest address
    // written (padded with 0xFF to a whole word), folded to 16 bits:
    // (sum XOR sum >> 16) AND FFFF.
    quint16 wordSum() const;

    bool operator==(const UnitMemory& other) const;

private:
    static constexpr int blockSize = 256;
    QMap<quint32, QByteArray> blocks; // block number -> 256 bytes
    bool written = false;
    quint32 lowest = 0;
    quint32 highest = 0;
};

// CRC-16 with polynomial 8005, initial value 0, not reflected, no final XOR,
// continued from `crc` over `bytes`.
quint16 crc16(const QByteArray& bytes, quint16 crc = 0);
