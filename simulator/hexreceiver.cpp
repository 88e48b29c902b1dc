/*
 * Decodes Intel HEX records one hex digit at a time, pairing digits into bytes and keeping a
 * running modulo-256 sum for the checksum. start() resets all record state at each ":", and take()
 * is then fed digits until it reports Complete on the checksum byte. Data bytes of type 00 are
 * XORed with key bytes as they arrive, and the keystream advances one key byte per such data byte.
 */
#include "hexreceiver.h"

namespace {

// Anything not 0-9 or A-F is treated as a lower-case letter, so callers must pass only characters
// that pass isHexDigit.
quint8 digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return quint8(c - '0');
    if (c >= 'A' && c <= 'F')
        return quint8(c - 'A' + 10);
    return quint8(c - 'a' + 10);
}

} // namespace

quint8 Keystream::next()
{
    quint8 key = 0;
    // Eight rounds each take the state's lowest bit and shift it in as the next key bit, most
    // significant bit first.
    for (int i = 0; i < 8; ++i) {
        const quint32 bit = state & 1u;
        if (bit)
            state ^= mask;
        state = (state >> 1) | (bit << 31);
        key = quint8((key << 1) | bit);
    }
    return key;
}

bool RecordReceiver::isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

void RecordReceiver::start()
{
    receiving = true;
    digits = 0;
    count = 0;
    sum = 0;
    recordType = 0;
    recordAddress = 0;
    recordData.clear();
    good = false;
}

RecordReceiver::Step RecordReceiver::take(char digit, Keystream* keystream)
{
    // An even digit count means this digit is the high nibble. It is held in pending until its
    // partner comes.
    if (digits % 2 == 0) {
        pending = digitValue(digit);
        ++digits;
        return Step::More;
    }
    const quint8 byte = quint8((pending << 4) | digitValue(digit));
    const int index = digits / 2; // which byte of the record: 0 count, 1-2 address, 3 type
    ++digits;
    sum = quint8(sum + byte);
    if (index == 0) {
        count = byte;
    } else if (index <= 2) {
        recordAddress = quint16((recordAddress << 8) | byte);
    } else if (index == 3) {
        recordType = byte;
    } else if (index < 4 + count) {
        const bool scrambled = keystream && recordType == 0x00;
        recordData.append(char(scrambled ? byte ^ keystream->next() : byte));
    } else {
        // The checksum byte: everything adds up to 0 modulo 256.
        receiving = false;
        // The sum already includes the checksum byte, so a valid record totals exactly 0.
        good = sum == 0;
        return Step::Complete;
    }
    return Step::More;
}

quint16 RecordReceiver::value() const
{
    // A record with fewer than two data bytes yields 0.
    if (recordData.size() < 2)
        return 0;
    return quint16((quint8(recordData.at(0)) << 8) | quint8(recordData.at(1)));
}
