/*
 * Runs one simulated serial device on top of a subclass's parser. The host delivers each byte
 * through receive, which stamps the device time, releases a held lagging echo, gives up a stalled
 * frame and hands the byte to takeByte. The subclass marks requests with beginFrame, identify and
 * endFrame and answers with send or streamEcho. Their bytes collect in pending, altered by the
 * faults picked for the current command key and its occurrence number. flushOutput then passes
 * pending to the host in timed pieces, and summary reports the recorded frames as JSON.
 */
#include "simulateddevice.h"

#include <QJsonArray>

namespace {

// A frame whose next byte does not come within this time is given up: the host
// gave up on it too (its own wait for an echo is 150 ms per byte).
constexpr auto frameStallTimeout = std::chrono::milliseconds(1000);

// Replacement bytes of the faults, and the byte that turns up from nowhere.
constexpr char garbageByte = '?';
constexpr char strayByte = '0';

// Always returns a byte other than its input: '~' becomes '#', anything else becomes '~'.
char corrupted(char byte)
{
    return byte == '~' ? '#' : '~';
}

// Another hexadecimal digit in place of this one (a plausible but wrong value).
char otherDigit(char byte)
{
    // Examples: '3' gives '4', '9' gives 'A', 'e' gives 'f'; 'F', 'f' and any non-digit give '0'.
    if ((byte >= '0' && byte <= '8') || (byte >= 'A' && byte <= 'E')
        || (byte >= 'a' && byte <= 'e'))
        return char(byte + 1);
    if (byte == '9')
        return 'A';
    return '0';
}

} // namespace

SimulatedDevice::SimulatedDevice(const QString& portName, DeviceHost* deviceHost)
    : host(deviceHost)
    , name(portName)
{
}

SimulatedDevice::~SimulatedDevice() = default;

void SimulatedDevice::addFault(const Fault& fault)
{
    faults.append(fault);
}

// Resetting frameCounts restarts every key's occurrence numbering, and clearing hung lets a device
// silenced by FallSilent or Vanish answer again.
void SimulatedDevice::clearFaults()
{
    faults.clear();
    frameCounts.clear();
    streamFaults.clear();
    hung = false;
}

// Looks only at activeFaults, the faults identify picked for the current frame; stream faults are
// not seen here.
bool SimulatedDevice::faultHits(Fault::Mode mode) const
{
    for (const Fault& fault : activeFaults) {
        if (fault.mode == mode)
            return true;
    }
    return false;
}

void SimulatedDevice::beginStream(const QByteArray& key)
{
    // Streams share the per-key count with commands, so a fault's occurrence number covers both.
    const int number = ++frameCounts[key];
    streamFaults.clear();
    for (const Fault& fault : qAsConst(faults)) {
        if (fault.isStreamFault() && fault.hits(key, number))
            streamFaults.append(fault);
    }
    streaming = true;
    streamKey = key;
    frameKey = key;
    // Restarting at zero makes a stream fault's byteIndex count from the first echoed byte.
    streamAt = 0;
}

void SimulatedDevice::cancelStream()
{
    if (!streaming)
        return;
    streaming = false;
    // Undoes the count taken in beginStream, so a cancelled stream does not use up an occurrence a
    // fault is waiting for.
    --frameCounts[streamKey];
    streamFaults.clear();
}

void SimulatedDevice::streamEcho(char byte)
{
    const int at = streamAt++;
    bool dropped = hung;
    // Several faults on the same index apply in list order, so a CorruptByte followed by an
    // AlterDigit changes the already corrupted byte.
    for (const Fault& fault : qAsConst(streamFaults)) {
        if (fault.byteIndex != at)
            continue;
        switch (fault.mode) {
        case Fault::CorruptByte:
            byte = corrupted(byte);
            break;
        case Fault::AlterDigit:
            byte = otherDigit(byte);
            break;
        case Fault::DropByte:
            dropped = true;
            break;
        case Fault::FallSilent:
            hung = true;
            dropped = true;
            break;
        case Fault::Vanish:
            hung = true;
            // Vanish returns before appending and also discards answers already pending.
            pending.clear();
            host->setPortPresent(this, false);
            return;
        default:
            break;
        }
    }
    if (!dropped)
        pending.append({ QByteArray(1, byte), 0, false, true });
}

void SimulatedDevice::receive(char byte, SimTime at)
{
    if (!listening())
        return;
    now = at;
    if (!held.isEmpty()) {
        // A lagging echo goes out when the next byte comes in.
        host->transmit(this, held, now + host->latency());
        held.clear();
    }
    // Checked before lastByteAt is updated: a gap over one second records the open frame as
    // incomplete and restarts the parser before this byte is parsed.
    if (collecting && now - lastByteAt > frameStallTimeout) {
        endFrame(false);
        resetParser();
    }
    lastByteAt = now;
    frameEnded = false;
    currentByte = byte;
    // Appended before takeByte; if takeByte starts a frame, beginFrame seeds frameBytes with this
    // same byte instead.
    if (collecting)
        frameBytes.append(byte);
    takeByte(byte);
    flushOutput();
    // Faults are cleared only after flushOutput has applied the end-of-frame ones.
    if (frameEnded) {
        activeFaults.clear();
        answerIndex = 0;
    }
}

void SimulatedDevice::beginFrame()
{
    collecting = true;
    frameEnded = false;
    frameBytes = QByteArray(1, currentByte);
    frameKey.clear();
    frameStart = now;
    activeFaults.clear();
    answerIndex = 0;
}

void SimulatedDevice::identify(const QByteArray& commandKey)
{
    // Numbers start at 1 per key, so the third frame identified as a key gets number 3.
    const int number = ++frameCounts[commandKey];
    frameKey = commandKey;
    activeFaults.clear();
    for (const Fault& fault : qAsConst(faults)) {
        if (fault.hits(commandKey, number))
            activeFaults.append(fault);
    }
}

void SimulatedDevice::endFrame(bool complete)
{
    if (!collecting)
        return;
    DeviceBench::FrameRecord record;
    record.atMs = host->benchMs(frameStart);
    record.bytes = frameBytes;
    record.complete = complete;
    record.command = frameKey;
    frames.append(record);
    // Kept so continueLastFrame can reopen this frame with its original start time.
    lastFrameStart = frameStart;
    collecting = false;
    frameEnded = true;
}

void SimulatedDevice::breakOffFrame()
{
    // receive already appended the byte that broke the frame off; chopping it keeps that byte out
    // of the record.
    if (collecting && !frameBytes.isEmpty())
        frameBytes.chop(1);
    endFrame(false);
}

void SimulatedDevice::recordLoose(char byte, bool appendToLast)
{
    // Extends the last record whether or not it came from recordLoose.
    if (appendToLast && !frames.isEmpty()) {
        frames.last().bytes.append(byte);
        return;
    }
    DeviceBench::FrameRecord record;
    record.atMs = host->benchMs(now);
    record.bytes = QByteArray(1, byte);
    frames.append(record);
}

void SimulatedDevice::continueLastFrame()
{
    // Reopens the last recorded frame with currentByte added and its command and start restored;
    // with nothing recorded or a frame already open, a new frame starts instead.
    if (frames.isEmpty() || collecting) {
        beginFrame();
        return;
    }
    const DeviceBench::FrameRecord last = frames.takeLast();
    collecting = true;
    frameEnded = false;
    frameBytes = last.bytes + currentByte;
    frameKey = last.command;
    frameStart = lastFrameStart;
}

void SimulatedDevice::send(const QByteArray& bytes, int extraDelayMs, bool hold)
{
    QByteArray out;
    for (char byte : bytes) {
        // answerIndex runs across all send calls of one frame: after send("AB"), send("C") gives C
        // index 2.
        const int index = answerIndex++;
        bool dropped = hung;
        for (const Fault& fault : qAsConst(activeFaults)) {
            switch (fault.mode) {
            case Fault::NoAnswer:
                dropped = true;
                break;
            case Fault::DropByte:
                dropped = dropped || index == fault.byteIndex;
                break;
            case Fault::CorruptByte:
                if (index == fault.byteIndex)
                    byte = corrupted(byte);
                break;
            case Fault::Garbage:
                byte = garbageByte;
                break;
            case Fault::AlterDigit:
                if (index == fault.byteIndex)
                    byte = otherDigit(byte);
                break;
            case Fault::FallSilent:
                if (index >= fault.byteIndex) {
                    hung = true;
                    dropped = true;
                }
                break;
            case Fault::Vanish:
                dropped = true;
                break;
            case Fault::CutShort:
            case Fault::StrayByte:
            case Fault::Refuse:
            case Fault::StayAway:
                break; // applied when the frame's answer is complete
            }
        }
        if (!dropped)
            out.append(byte);
    }
    if (!out.isEmpty())
        pending.append({ out, extraDelayMs, hold, streaming });
}

void SimulatedDevice::silence()
{
    pending.clear();
    held.clear();
    host->cancelTransmission(this);
}

void SimulatedDevice::flushOutput()
{
    if (frameEnded) {
        for (const Fault& fault : qAsConst(activeFaults)) {
            if (fault.mode != Fault::CutShort)
                continue;
            int cut = fault.count;
            // Cuts count bytes off the end across entries: count 3 with pending "AB" and "CD"
            // leaves "A".
            while (cut > 0 && !pending.isEmpty()) {
                QByteArray& last = pending.last().bytes;
                const int n = qMin(cut, last.size());
                last.chop(n);
                cut -= n;
                if (last.isEmpty())
                    pending.removeLast();
            }
        }
        for (const Fault& fault : qAsConst(activeFaults)) {
            if (fault.mode == Fault::StrayByte)
                pending.append({ QByteArray(1, strayByte), fault.delayMs, false, false });
        }
        for (const Fault& fault : qAsConst(activeFaults)) {
            if (fault.mode == Fault::Vanish) {
                pending.clear();
                held.clear();
                // Vanish discards everything, including what CutShort and StrayByte just added,
                // and sends nothing.
                host->setPortPresent(this, false);
                return;
            }
        }
    }
    // What answers one byte leaves as one piece (an echo and the value after it),
    // except the parts that wait longer.
    QByteArray piece;
    int pieceDelayMs = 0;
    bool piecePacketised = false;
    // Packetised pieces are timed without adding host->latency, unlike plain pieces.
    auto sendPiece = [&] {
        if (piece.isEmpty())
            return;
        const auto extra = std::chrono::milliseconds(pieceDelayMs);
        if (piecePacketised)
            host->transmitPacketised(this, piece, now + extra);
        else
            host->transmit(this, piece, now + host->latency() + extra);
        piece.clear();
    };
    for (const Pending& p : qAsConst(pending)) {
        // Held bytes wait for the next incoming byte and do not split the piece around them.
        if (p.hold) {
            held.append(p.bytes);
            continue;
        }
        // Adjacent entries with equal delay and packetising merge; a change sends what was
        // gathered so far.
        if (p.extraDelayMs != pieceDelayMs || p.packetised != piecePacketised)
            sendPiece();
        pieceDelayMs = p.extraDelayMs;
        piecePacketised = p.packetised;
        piece.append(p.bytes);
    }
    sendPiece();
    pending.clear();
}

QJsonObject SimulatedDevice::summary() const
{
    QJsonArray list;
    for (const DeviceBench::FrameRecord& record : frames) {
        QJsonObject entry { { "atMs", double(record.atMs) },
            { "bytes", printableBytes(record.bytes) } };
        if (!record.complete)
            entry.insert("complete", false);
        list.append(entry);
    }
    return QJsonObject { { "port", name }, { "kind", kind() }, { "frames", list } };
}

QString printableBytes(const QByteArray& bytes)
{
    QString text;
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        // Backslashes are doubled so a literal backslash cannot be mistaken for an escape; other
        // bytes outside printable ASCII appear as, for example, "\x0d".
        if (u >= 0x20 && u < 0x7f && u != '\\')
            text.append(QLatin1Char(c));
        else if (u == '\\')
            text.append(QLatin1String("\\\\"));
        else
            text.append(QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0')));
    }
    return text;
}
