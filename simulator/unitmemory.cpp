/*
 * Keeps flash as a sparse map of 256-byte blocks keyed by block number: write creates a block
 * filled with 0xFF on first touch and widens the lowest..highest range, while reads give 0xFF for
 * absent blocks. pageCrc and wordSum walk that range and pass over a whole absent block in one
 * step, the CRC through a precomputed linear map and the sum through a constant, so large
 * unwritten gaps stay cheap. Equality treats an absent block and an all-0xFF block alike.
 */
#include "unitmemory.h"

#include <array>

namespace {

constexpr quint16 crcPolynomial = 0x8005;

// Works most significant bit first: the byte is XORed into the high byte, then over eight shifts
// the polynomial is XORed in whenever the top bit falls out.
quint16 crcByte(quint16 crc, quint8 byte)
{
    crc ^= quint16(byte << 8);
    for (int bit = 0; bit < 8; ++bit)
        crc = (crc & 0x8000) ? quint16((crc << 1) ^ crcPolynomial) : quint16(crc << 1);
    return crc;
}

// The CRC after a whole erased block, from any CRC before it: the CRC is linear
// in its start value, so the block's effect is a 16 x 16 bit matrix (the images of
// the unit vectors through 256 zero bytes) plus the CRC of the block from 0.
struct ErasedBlockStep {
    std::array<quint16, 16> columns {};
    quint16 offset = 0;

    // Column i is the start value with only bit i set, carried through blockSize zero bytes;
    // offset is the CRC from 0 over blockSize erased bytes.
    explicit ErasedBlockStep(int blockSize)
    {
        for (int i = 0; i < 16; ++i) {
            quint16 crc = quint16(1u << i);
            for (int n = 0; n < blockSize; ++n)
                crc = crcByte(crc, 0);
            columns[size_t(i)] = crc;
        }
        for (int n = 0; n < blockSize; ++n)
            offset = crcByte(offset, UnitMemory::erasedValue);
    }
    // XORs the columns of the set bits onto offset; for crc 0x0003 the result is offset ^
    // columns[0] ^ columns[1].
    quint16 apply(quint16 crc) const
    {
        quint16 result = offset;
        for (int i = 0; i < 16; ++i) {
            if (crc & (1u << i))
                result ^= columns[size_t(i)];
        }
        return result;
    }
};

} // namespace

quint16 crc16(const QByteArray& bytes, quint16 crc)
{
    for (char byte : bytes)
        crc = crcByte(crc, quint8(byte));
    return crc;
}

void UnitMemory::write(quint32 address, const QByteArray& bytes)
{
    for (int i = 0; i < bytes.size(); ++i) {
        const quint32 at = address + quint32(i);
        // QMap's operator[] inserts an empty array for a new block number, which is then filled
        // with erased bytes so the cells not written here read 0xFF.
        QByteArray& block = blocks[at / blockSize];
        if (block.isEmpty())
            block = QByteArray(blockSize, char(erasedValue));
        block[int(at % blockSize)] = bytes.at(i);
        // The first byte since startProgramming sets both ends of the range; later bytes only
        // widen it.
        if (!written) {
            lowest = highest = at;
            written = true;
        } else {
            lowest = qMin(lowest, at);
            highest = qMax(highest, at);
        }
    }
}

quint8 UnitMemory::at(quint32 address) const
{
    const auto it = blocks.constFind(address / blockSize);
    return it == blocks.cend() ? erasedValue : quint8(it->at(int(address % blockSize)));
}

QByteArray UnitMemory::read(quint32 address, int length) const
{
    // A negative length gives an empty array.
    QByteArray bytes(qMax(length, 0), char(erasedValue));
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(at(address + quint32(i)));
    return bytes;
}

void UnitMemory::erase()
{
    blocks.clear();
    startProgramming();
}

void UnitMemory::startProgramming()
{
    written = false;
    lowest = highest = 0;
}

bool UnitMemory::isBlank() const
{
    // Blocks that exist but hold only 0xFF still count as blank.
    for (const QByteArray& block : blocks) {
        for (char byte : block) {
            if (quint8(byte) != erasedValue)
                return false;
        }
    }
    return true;
}

quint16 UnitMemory::pageCrc(int pageSize) const
{
    if (!written || pageSize <= 0)
        return 0;
    // With lowest 0x100, highest 0x104 and pageSize 4: used 5, length 8, end 0x108, so
    // 0x105..0x107 enter the CRC as 0xFF; end is clamped to 2^32.
    const quint64 used = quint64(highest) - lowest + 1;
    const quint64 length = (used + quint64(pageSize) - 1) / quint64(pageSize) * quint64(pageSize);
    const quint64 end = qMin<quint64>(quint64(lowest) + length, quint64(1) << 32);
    // Built once, on the first call, and shared by all instances, since blockSize is fixed.
    static const ErasedBlockStep erasedBlock(blockSize);
    quint16 crc = 0;
    quint64 address = lowest;
    while (address < end) {
        const quint32 block = quint32(address / blockSize);
        const quint64 blockEnd = (quint64(block) + 1) * blockSize;
        const auto it = blocks.constFind(block);
        // Absent bytes go one at a time unless the block is absent, starts at a block boundary and
        // ends within the range.
        if (it == blocks.cend() && address % blockSize == 0 && blockEnd <= end) {
            crc = erasedBlock.apply(crc);
            address = blockEnd;
            continue;
        }
        const quint64 stop = qMin(blockEnd, end);
        for (; address < stop; ++address)
            crc = crcByte(
                crc, it == blocks.cend() ? erasedValue : quint8(it->at(int(address % blockSize))));
    }
    return crc;
}

quint16 UnitMemory::wordSum() const
{
    if (!written)
        return 0;
    const quint64 used = quint64(highest) - lowest + 1;
    // Rounds up to whole words counted from lowest: lowest 0x10, highest 0x12 gives end 0x14, with
    // 0x13 padding the word as 0xFF.
    const quint64 end = quint64(lowest) + (used + 3) / 4 * 4;
    // A whole erased block adds 64 words of FFFFFFFF.
    constexpr quint32 erasedBlockSum = quint32(quint64(blockSize / 4) * 0xFFFFFFFFULL);
    quint32 sum = 0;
    quint64 address = lowest;
    // shift steps 24, 16, 8, 0, so the first byte of each word is its most significant.
    int shift = 24;
    quint32 word = 0;
    while (address < end) {
        const quint32 block = quint32(address / blockSize);
        const quint64 blockEnd = (quint64(block) + 1) * blockSize;
        const auto it = blocks.constFind(block);
        // Besides block alignment, the skip needs a word boundary counted from lowest and no
        // partial word pending, so that no word straddles it.
        if (it == blocks.cend() && shift == 24 && (address - lowest) % 4 == 0
            && address % blockSize == 0 && blockEnd <= end) {
            sum += erasedBlockSum;
            address = blockEnd;
            continue;
        }
        const quint64 stop = qMin(blockEnd, end);
        for (; address < stop; ++address) {
            const quint8 byte
                = it == blocks.cend() ? erasedValue : quint8(it->at(int(address % blockSize)));
            word |= quint32(byte) << shift;
            shift -= 8;
            if (shift < 0) {
                sum += word;
                word = 0;
                shift = 24;
            }
        }
    }
    // sum 0x12345678 folds to 0x1234 ^ 0x5678 = 0x444C.
    return quint16((sum ^ (sum >> 16)) & 0xFFFF);
}

bool UnitMemory::operator==(const UnitMemory& other) const
{
    if (written != other.written || lowest != other.lowest || highest != other.highest)
        return false;
    // Checking both directions covers blocks present in only one map; a block absent on one side
    // must hold only 0xFF on the other.
    auto same = [](const UnitMemory& a, const UnitMemory& b) {
        for (auto it = a.blocks.cbegin(); it != a.blocks.cend(); ++it) {
            const auto there = b.blocks.constFind(it.key());
            const QByteArray erased(blockSize, char(erasedValue));
            if (it.value() != (there == b.blocks.cend() ? erased : there.value()))
                return false;
        }
        return true;
    };
    return same(*this, other) && same(other, *this);
}
