#include "fault.h"

namespace {

// Position of the second value digit in the echo of an EEPROM write frame
// ("e", three address digits, two value digits).
constexpr int writeEchoValueDigit = 5;

} // namespace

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

Fault Fault::strayByte(const QByteArray& command, int frame, int delayMs)
{
    Fault fault;
    fault.mode = StrayByte;
    fault.command = command;
    fault.occurrence = frame;
    fault.delayMs = delayMs;
    return fault;
}

bool Fault::hits(const QByteArray& commandKey, int frameNumber) const
{
    if (commandKey != command)
        return false;
    return persistent ? frameNumber >= occurrence : frameNumber == occurrence;
}

QString Fault::describe() const
{
    static const char* const names[] = { "corrupt", "drop", "noanswer", "cut", "garbage", "stray" };
    QString text = QStringLiteral("%1:%2:%3%4")
                       .arg(QLatin1String(names[mode]), QString::fromLatin1(command))
                       .arg(occurrence)
                       .arg(persistent ? QStringLiteral("+") : QString());
    if (mode == CorruptByte || mode == DropByte)
        text += QStringLiteral(":%1").arg(byteIndex);
    else if (mode == CutShort)
        text += QStringLiteral(":%1").arg(count);
    else if (mode == StrayByte)
        text += QStringLiteral(":%1").arg(delayMs);
    return text;
}
