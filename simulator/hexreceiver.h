#pragma once

#include <QByteArray>

// The unit's transfer keystream: a 32-bit state that yields one key byte per
// scrambled data byte, bit by bit (the lowest bit of the state is the next bit,
// most significant bit of the key byte first; when it is 1 the state is XORed with
// the mask; then the state rotates right by one).
class Keystream {
public:
    static constexpr quint32 mask = 0x5C2E91A6;

    void seed(quint32 value) { state = value; }
    quint8 next();

private:
    quint32 state = 0;
};

// Takes one Intel HEX record character by character, as the unit's firmware
// does: after ":" the byte count, address, type, data and checksum in hexadecimal
// digits (either case). Data bytes of type 00 records are descrambled with the
// keystream as they arrive when one is given. The checksum is checked over the
// bytes as they came over the line.
class RecordReceiver {
public:
    enum class Step { More, Complete };

    // A ":" came: a new record starts.
    void start();
    bool inRecord() const { return receiving; }
    // Gives up the record under way (a character that is no hex digit came).
    void abort() { receiving = false; }
    // Takes the next character, which must be a hex digit (isHexDigit).
    Step take(char digit, Keystream* keystream);

    static bool isHexDigit(char c);

    // The record just completed.
    quint8 type() const { return recordType; }
    quint16 address() const { return recordAddress; }
    QByteArray data() const { return recordData; } // descrambled
    bool checksumGood() const { return good; }
    // The 16-bit value of a 02 or 04 record (its first two data bytes).
    quint16 value() const;

private:
    bool receiving = false;
    int digits = 0; // hex digits taken so far
    quint8 pending = 0; // the high digit of the byte being received
    int count = 0;
    quint8 sum = 0;
    quint8 recordType = 0;
    quint16 recordAddress = 0;
    QByteArray recordData;
    bool good = false;
};
