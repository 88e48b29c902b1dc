#pragma once

#include "serialportsync.h"

#include <QByteArray>

// The byte work of the command protocol of unit and connector board: the frame of
// every command, how it is sent, when an answer is complete and what is checked
// once it is. Nothing here touches a port, so every rule can be checked in tables.
namespace SerialProtocol {

using Command = SerialPortSync::Commands;

// An answer that is not complete within this time counts as missing (the devices
// are given 3 to 4 seconds).
constexpr int answerDeadlineMs = 3500;
// readCRC, the checksum of a coprocessor's flash, is given 5 to 6 seconds.
constexpr int readCrcDeadlineMs = 5500;
// readChunk waits this long for the first byte. It also sets how soon a port with
// nothing attached is recognised (see silentPortPauseMs).
constexpr int chunkWaitMs = 150;
// How long a written frame may take to leave the computer.
constexpr int sentWaitMs = 1000;
// whoIsThere: after an empty first read, one more look this much later; still
// nothing means nothing is attached (about 175 ms instead of the full deadline).
constexpr int silentPortPauseMs = 25;
// readCoprocessorCRC: a unit without a coprocessor checksum repeats "fC" and stops;
// this much quiet after the echo ends the answer.
constexpr int echoOnlyPauseMs = 250;
// Pause before every QKBsetPin: the tests send pin commands back to back, and the
// connector board is given this time between them.
constexpr int pinPauseMs = 50;
// A writeEEPROM frame: "e", three address digits, two value digits.
constexpr int eepromFrameLength = 6;

enum class Sending {
    Nothing, // the command only names a receive mode
    Whole, // the frame is written at once
    Echoed // byte by byte, reading the echo after each byte
};

// How one command is exchanged. writeEEPROM and the two VX6 EEPROM block commands
// run several frames; for them this describes the first frame only.
struct Exchange {
    QByteArray frame;
    Sending sending = Sending::Nothing;
    bool pauseFirst = false; // wait pinPauseMs before writing
    bool receives = false;
    Command receiveMode = Command::version;
    // Echoed frames: the answer is collected further only when fewer bytes than this
    // came back while sending (0: always).
    int receiveBelow = 0;
    // Whole frames: what the receive is told came earlier (the byte count of QKBa and
    // readAIn, "0" for the first VX6 block frame). Echoed frames pass their echo instead.
    QByteArray already;
    int expected = 0; // OCmd: the full answer length
    // Checks after the answer: its length must be exactly total (or at least total when
    // totalIsMinimum, and is then cut to it); its first echoLength bytes must repeat the frame.
    int total = -1;
    bool totalIsMinimum = false;
    int echoLength = 0;
    // Checksum answers: that many hexadecimal digits must follow the echo.
    int hexDigits = 0;
};

Exchange exchange(Command command, const QByteArray& data, int count);

// A connector-board frame: "ds", the payload length as one byte, the payload.
QByteArray connectorFrame(const QByteArray& payload);

struct Checked {
    QByteArray answer;
    bool timedOut = false;
    bool echoMismatch = false;
};

// The checks after a complete (or timed-out) answer.
Checked check(const Exchange& exchange, const QByteArray& answer);

// Whether the bytes that came back repeat the frame. Bytes missing at the end are a
// time-out, which the length checks report; they are no wrong echo. A wrong byte or
// a byte too many is.
bool echoAgrees(const QByteArray& echo, const QByteArray& frame);

enum class Completion {
    Incomplete, // read on until the deadline
    Complete,
    CompleteTimedOut, // stop reading, the answer is wrong (testAutostart)
    CompleteIfQuiet // complete when nothing more arrives within quietMs
};

struct Verdict {
    Completion completion = Completion::Incomplete;
    int quietMs = 0;
};

// Whether the bytes collected so far in a receive complete the answer. already holds
// what came in earlier for the same command, expected is the OCmd answer length.
Verdict completion(
    Command mode, const QByteArray& collected, const QByteArray& already, int expected);

// The time a receive in this mode may take.
int deadlineMs(Command mode);

// CR LF or LF CR anywhere in the bytes.
bool hasLineEnd(const QByteArray& bytes);

// The VX6 EEPROM block. Reading: "E" + 8 address digits, then "E+" for every further
// byte. Writing: "e" + address + the first value, then "e+" + each further value
// (index counts the bytes from 0), then "!".
QByteArray vx6ReadFrame(const QByteArray& address, int index);
QByteArray vx6WriteFrame(const QByteArray& data, int index);
// The two value digits of an answer to a block read frame; empty unless the answer is
// exactly the frame followed by two hexadecimal digits.
QByteArray vx6ReadValue(const QByteArray& reply, const QByteArray& frame);
constexpr char vx6WriteEnd = '!';

} // namespace SerialProtocol
