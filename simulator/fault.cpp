/*
 * Builds Fault values for each named misbehaviour, decides which frames of a command a fault hits,
 * and renders a fault as text. Each factory starts from a default Fault (occurrence 1, count 1,
 * byteIndex 0, not persistent) and sets the mode, command key and frame, plus the one extra field
 * that mode reads: byteIndex, count or delayMs. The stream factories share one helper, in which
 * occurrence counts streams and byteIndex is a character position. describe() writes the same
 * MODE:COMMAND:FRAME[+][:N] form that the simulator's command line reads back.
 */
#include "fault.h"

namespace {

// Position of the second value digit in the echo of an EEPROM write frame
// ("e", three address digits, two value digits).
constexpr int writeEchoValueDigit = 5;

// Position of the last digit of the second copy in a checksum answer: the letter
// and two copies of four digits, or two letters, two copies and "!".
constexpr int letterSecondCopyDigit = 8;
constexpr int twoLetterSecondCopyDigit = 9;
// Position of the "!" of a coprocessor checksum answer.
constexpr int confirmationIndex = 10;

// Shared by the three stream factories; they differ only in mode. persistent stays false, so only
// the stream numbered `occurrence` is hit.
Fault streamFault(Fault::Mode mode, int position, const QByteArray& stream, int occurrence)
{
    Fault fault;
    fault.mode = mode;
    fault.command = stream;
    fault.occurrence = occurrence;
    fault.byteIndex = position;
    return fault;
}

} // namespace

// The write frame echo is "e" at 0, address digits at 1 to 3 and value digits at 4 and 5, so index
// 5 is the second value digit.
Fault Fault::corruptedEcho(int frame, bool persistent)
{
    Fault fault;
    fault.mode = CorruptByte;
    fault.command = "e";
    fault.occurrence = frame;
    fault.persistent = persistent;
    fault.byteIndex = writeEchoValueDigit;
    return fault;
}

Fault Fault::missingEchoByte(int frame, int byteIndex, bool persistent)
{
    Fault fault;
    fault.mode = DropByte;
    fault.command = "e";
    fault.occurrence = frame;
    fault.persistent = persistent;
    fault.byteIndex = byteIndex;
    return fault;
}

// Forced persistent, so every frame of the command from fromFrame on goes unanswered, not just
// one.
Fault Fault::stopAnswering(const QByteArray& command, int fromFrame)
{
    Fault fault;
    fault.mode = NoAnswer;
    fault.command = command;
    fault.occurrence = fromFrame;
    fault.persistent = true;
    return fault;
}

Fault Fault::cutShort(const QByteArray& command, int bytes, int frame, bool persistent)
{
    Fault fault;
    fault.mode = CutShort;
    fault.command = command;
    fault.count = bytes;
    fault.occurrence = frame;
    fault.persistent = persistent;
    return fault;
}

Fault Fault::garbage(const QByteArray& command, int frame, bool persistent)
{
    Fault fault;
    fault.mode = Garbage;
    fault.command = command;
    fault.occurrence = frame;
    fault.persistent = persistent;
    return fault;
}

// Never persistent, so the stray byte follows only the answer to the given frame.
Fault Fault::strayByte(const QByteArray& command, int frame, int delayMs)
{
    Fault fault;
    fault.mode = StrayByte;
    fault.command = command;
    fault.occurrence = frame;
    fault.delayMs = delayMs;
    return fault;
}

Fault Fault::streamEchoCorrupted(int position, const QByteArray& stream, int occurrence)
{
    return streamFault(CorruptByte, position, stream, occurrence);
}

Fault Fault::streamEchoMissing(int position, const QByteArray& stream, int occurrence)
{
    return streamFault(DropByte, position, stream, occurrence);
}

Fault Fault::silentFrom(int position, const QByteArray& stream, int occurrence)
{
    return streamFault(FallSilent, position, stream, occurrence);
}

// occurrence stays 1, so hits() refuses frames 1 to `times` of "fi". With times 2, frames 1 and 2
// are refused and frame 3 is accepted.
Fault Fault::refusedInitialization(int times)
{
    Fault fault;
    fault.mode = Refuse;
    fault.command = "fi";
    fault.count = times;
    return fault;
}

// The index is picked by key length: a one-letter key such as "A" gives 8, a two-letter key such
// as "fc" gives 9.
Fault Fault::differingCopies(const QByteArray& command, int frame, bool persistent)
{
    Fault fault;
    fault.mode = AlterDigit;
    fault.command = command;
    fault.occurrence = frame;
    fault.persistent = persistent;
    fault.byteIndex = command.size() > 1 ? twoLetterSecondCopyDigit : letterSecondCopyDigit;
    return fault;
}

Fault Fault::missingConfirmation(const QByteArray& command, int frame, bool persistent)
{
    Fault fault;
    fault.mode = CorruptByte;
    fault.command = command;
    fault.occurrence = frame;
    fault.persistent = persistent;
    fault.byteIndex = confirmationIndex;
    return fault;
}

// Refuse reads count, not persistent: fromFrame 3 with times 2 refuses setpin frames 3 and 4.
Fault Fault::refusedPinSetting(int fromFrame, int times)
{
    Fault fault;
    fault.mode = Refuse;
    fault.command = "setpin";
    fault.occurrence = fromFrame;
    fault.count = times;
    return fault;
}

Fault Fault::portStaysAway(const QByteArray& command, int frame)
{
    Fault fault;
    fault.mode = StayAway;
    fault.command = command;
    fault.occurrence = frame;
    return fault;
}

Fault Fault::vanish(const QByteArray& command, int frame)
{
    Fault fault;
    fault.mode = Vanish;
    fault.command = command;
    fault.occurrence = frame;
    return fault;
}

bool Fault::isStreamFault() const
{
    // Stream faults are recognised only by their command key; their occurrence counts streams, not
    // frames.
    return command == "stream" || command == "records";
}

// The key must match exactly; "e" does not hit "e+".
bool Fault::hits(const QByteArray& commandKey, int frameNumber) const
{
    if (commandKey != command)
        return false;
    // Refuse covers a window of `count` frames starting at occurrence and ignores persistent. With
    // occurrence 2 and count 3, frames 2, 3 and 4 are hit; with count 0, none are.
    if (mode == Refuse)
        return frameNumber >= occurrence && frameNumber < occurrence + count;
    // All other modes hit only the one frame, or every frame from it on when persistent.
    return persistent ? frameNumber >= occurrence : frameNumber == occurrence;
}

QString Fault::describe() const
{
    // Indexed by Mode, so the order must follow the enum and match the mode list the command line
    // parses.
    static const char* const names[] = { "corrupt", "drop", "noanswer", "cut", "garbage", "digit",
        "silent", "refuse", "stayaway", "stray", "vanish" };
    // For example, a persistent CorruptByte on "e" from frame 3 gives "corrupt:e:3+", and the
    // branch below appends ":5".
    QString text = QStringLiteral("%1:%2:%3%4")
                       .arg(QLatin1String(names[mode]), QString::fromLatin1(command))
                       .arg(occurrence)
                       .arg(persistent ? QStringLiteral("+") : QString());
    // Only the field the mode uses is appended: the byte index, the count, or the delay in
    // milliseconds. Other modes get no fourth part.
    if (mode == CorruptByte || mode == DropByte || mode == AlterDigit || mode == FallSilent)
        text += QStringLiteral(":%1").arg(byteIndex);
    else if (mode == CutShort || mode == Refuse)
        text += QStringLiteral(":%1").arg(count);
    else if (mode == StrayByte)
        text += QStringLiteral(":%1").arg(delayMs);
    return text;
}
