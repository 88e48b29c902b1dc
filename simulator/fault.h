#pragma once

#include <QByteArray>
#include <QString>

// A named misbehaviour of a simulated device, applied to the answer it gives to
// the frames of one command. Commands are named by their key: for a unit the
// command letters ("v", "r", "b", "A", "B", "R", "E", "e", "fC", and for VX6 units
// "E+", "e+", "!"), for a connector board "v" or the payload of its frame without
// the length byte ("oi", "oa", "oo", "of", "a0", "ds1", "ds0").
//
// Streams: the bootloader's flash stream (key "stream": from the "p" that starts
// it, position 0, over every character it takes: records, line ends, "N0") and
// the coprocessor records after "fh" or "pf" (key "records": from the first ":",
// position 0, over the characters of all records). The stream faults hit the echo
// of the character at a position (byteIndex) of the n-th stream (occurrence).
//
// The answer of a frame is everything the device sends because of it, the byte by
// byte echo of an echoed command included. Faults count the frames of their
// command from 1; a fault hits the frame numbered `occurrence` and, when
// persistent, every later one as well.
struct Fault {
    enum Mode {
        CorruptByte, // the answer byte at byteIndex is replaced by another byte
        DropByte, // the answer byte at byteIndex is left out
        NoAnswer, // the frame is carried out, but nothing at all is sent back
        CutShort, // the last `count` bytes of the answer are left out
        Garbage, // every byte of the answer is replaced by '?'
        AlterDigit, // the hexadecimal digit at byteIndex becomes another digit
        FallSilent, // from answer byte byteIndex on the unit answers nothing at all
                    // any more (it hangs) until its power is switched off
        Refuse, // `count` frames from `occurrence` on are refused (initializeISP,
                // the board's QKBsetPin)
        StayAway, // a VX6 restart takes the port away for good (until power off)
        StrayByte, // a byte no frame asked for follows the answer `delayMs` later
        Vanish, // once the frame has come in, the port goes away without an answer
                // (the cable is pulled) and stays away
    };

    Mode mode = NoAnswer;
    QByteArray command;
    int occurrence = 1;
    bool persistent = false;
    int byteIndex = 0; // CorruptByte, DropByte
    int count = 1; // CutShort
    int delayMs = 0; // StrayByte

    // The echo of the n-th writeEEPROM frame comes back with its value digit
    // altered (once, or for that frame and every later one).
    static Fault corruptedEcho(int frame, bool persistent = false);
    // One byte of the echo of the n-th writeEEPROM frame never comes back.
    static Fault missingEchoByte(int frame, int byteIndex = 5, bool persistent = false);
    // The device stops answering the command from its n-th frame on ("stops mid-read").
    static Fault stopAnswering(const QByteArray& command, int fromFrame = 1);
    // The answer to the n-th frame of the command loses its last `bytes` bytes.
    static Fault cutShort(
        const QByteArray& command, int bytes = 1, int frame = 1, bool persistent = false);
    // The answer to the n-th frame of the command is garbage of the same length.
    static Fault garbage(const QByteArray& command, int frame = 1, bool persistent = false);
    // A stray byte (a "0", noise on the line) follows the answer to the n-th frame of
    // the command, delayMs after it; whatever the device sends next leaves the line
    // after it, so the host finds it at the start of its next answer.
    static Fault strayByte(const QByteArray& command, int frame = 1, int delayMs = 5);

    // The echo of stream position `position` comes back altered or never comes.
    static Fault streamEchoCorrupted(
        int position, const QByteArray& stream = "stream", int occurrence = 1);
    static Fault streamEchoMissing(
        int position, const QByteArray& stream = "stream", int occurrence = 1);
    // The unit falls silent at stream position `position` and stays silent.
    static Fault silentFrom(int position, const QByteArray& stream = "stream", int occurrence = 1);
    // The coprocessor refuses initializeISP ("fi") `times` times (answer "fi" +
    // index + '-'), then accepts it.
    static Fault refusedInitialization(int times);
    // The two copies of a checksum answer differ: a digit of the second copy is
    // altered ("A", "B", "R": index 8; "fc", "pC", "fC": index 9).
    static Fault differingCopies(const QByteArray& command, int frame = 1, bool persistent = false);
    // A coprocessor checksum answer ("fc" or "pC") whose last character is not "!".
    static Fault missingConfirmation(
        const QByteArray& command = "fc", int frame = 1, bool persistent = false);
    // Connector board: `times` QKBsetPin frames from the n-th on are refused: the
    // pin keeps its setting and the answer ends in "?" instead of "!".
    static Fault refusedPinSetting(int fromFrame, int times = 1);
    // A VX6 restart ("r" or "b") after which the port does not come back.
    static Fault portStaysAway(const QByteArray& command = "r", int frame = 1);
    // The device's port goes away for good at the n-th frame of the command.
    static Fault vanish(const QByteArray& command, int frame = 1);
    // A stream fault (key "stream" or "records")?
    bool isStreamFault() const;

    // Whether the fault hits the frame numbered `frameNumber` of its command.
    bool hits(const QByteArray& commandKey, int frameNumber) const;
    // A short name for records and the command line, e.g. "corrupt e#3+".
    QString describe() const;
};
