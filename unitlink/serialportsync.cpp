#include "serialportsync.h"

#include "lowlatency.h"
#include "serialports.h"
#include "serialprotocol.h"

#include <QElapsedTimer>
#include <QScopedValueRollback>
#include <QSerialPort>
#include <QThread>

using namespace SerialProtocol;

SerialPortSync::SerialPortSync(QObject* parent)
    : QObject(parent)
    , port(new QSerialPort(this))
{
    // Unit and connector board both talk 115200 baud, 8N1, without flow control.
    port->setBaudRate(QSerialPort::Baud115200);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
}

SerialPortSync::~SerialPortSync()
{
    closePort();
}

bool SerialPortSync::openPort(const QString& portName)
{
    if (port->isOpen())
        return false;
    const QString location = SerialPorts::systemLocation(portName);
    if (location.isEmpty())
        return false;
    port->setPortName(location);
    if (!port->open(QIODevice::ReadWrite))
        return false;
    // Echoed bytes come back without the adapter's latency timer in between; a driver
    // that refuses (a pseudo-terminal) leaves the port as it is.
    lowLatencyToRelease = LowLatency::request(*port);
    // Whatever the device sent while nobody listened is not an answer.
    clearBuffers();
    writeFailed = false;
    return true;
}

void SerialPortSync::closePort()
{
    if (!port->isOpen())
        return;
    // The driver keeps the mode after the close; the next program finds the port as
    // it was before this one opened it.
    if (lowLatencyToRelease)
        LowLatency::release(*port);
    lowLatencyToRelease = false;
    port->close();
}

bool SerialPortSync::isOpen() const
{
    return port->isOpen();
}

void SerialPortSync::clearBuffers()
{
    if (port->isOpen())
        port->clear(QSerialPort::AllDirections);
}

QByteArray SerialPortSync::waitForBytes(int ms)
{
    if (!port->isOpen() || ms <= 0)
        return {};
    if (port->bytesAvailable() == 0) {
        QElapsedTimer clock;
        clock.start();
        if (!port->waitForReadyRead(ms)) {
            // A device that went away (a unit restarting drops its USB serial port)
            // makes the wait fail at once; sit out the window instead of spinning.
            const qint64 left = ms - clock.elapsed();
            if (left > 0)
                QThread::msleep(static_cast<unsigned long>(left));
        }
    }
    return port->readAll();
}

QByteArray SerialPortSync::readChunk()
{
    if (writeFailed)
        return {};
    return waitForBytes(chunkWaitMs);
}

void SerialPortSync::writeFrame(const QByteArray& bytes)
{
    if (port->write(bytes) < bytes.size()) {
        writeFailed = true;
        return;
    }
    if (!port->waitForBytesWritten(sentWaitMs))
        port->clearError();
}

QByteArray SerialPortSync::writeEchoed(const QByteArray& bytes)
{
    QByteArray echo;
    for (const char byte : bytes) {
        writeFrame(QByteArray(1, byte));
        echo += readChunk();
    }
    return echo;
}

QByteArray SerialPortSync::receive(Commands mode, const QByteArray& already, int expected)
{
    QElapsedTimer clock;
    clock.start();
    const int deadline = deadlineMs(mode);
    QByteArray collected = readChunk();
    for (;;) {
        const Verdict verdict = completion(mode, collected, already, expected);
        switch (verdict.completion) {
        case Completion::Complete:
            return collected;
        case Completion::CompleteTimedOut:
            timedOut = true;
            return collected;
        case Completion::CompleteIfQuiet: {
            const QByteArray more = writeFailed ? QByteArray() : waitForBytes(verdict.quietMs);
            if (more.isEmpty())
                return collected;
            collected += more;
            continue;
        }
        case Completion::Incomplete:
            break;
        }
        const qint64 left = deadline - clock.elapsed();
        if (left <= 0 || writeFailed || !port->isOpen()) {
            timedOut = true;
            return collected;
        }
        collected += waitForBytes(static_cast<int>(left));
    }
}

void SerialPortSync::runBetweenExchanges()
{
    if (betweenExchanges)
        betweenExchanges();
}

QByteArray SerialPortSync::sendCommand(Commands command, const QByteArray& data, int count)
{
    if (!inCommand)
        runBetweenExchanges();
    const QScopedValueRollback<bool> running(inCommand, true);
    timedOut = false;
    echoMismatch = false;
    // Bytes that came late for an earlier command are no part of this answer.
    clearBuffers();

    switch (command) {
    case writeEEPROM:
        return writeEepromFrame(data);
    case VX6ReadEEPROMBlock:
        return readVx6Block(data, count);
    case VX6WriteEEPROMBlock:
        return writeVx6Block(data, count);
    default:
        break;
    }

    const Exchange x = exchange(command, data, count);
    QByteArray answer;
    switch (x.sending) {
    case Sending::Nothing:
        return {};
    case Sending::Whole:
        if (x.pauseFirst) {
            QThread::msleep(pinPauseMs);
            runBetweenExchanges();
        }
        writeFrame(x.frame);
        break;
    case Sending::Echoed:
        answer = writeEchoed(x.frame);
        break;
    }
    if (x.receives && (x.receiveBelow == 0 || answer.size() < x.receiveBelow)) {
        const QByteArray& already = x.sending == Sending::Echoed ? answer : x.already;
        answer += receive(x.receiveMode, already, x.expected);
    }
    const Checked checked = check(x, answer);
    timedOut = timedOut || checked.timedOut;
    echoMismatch = echoMismatch || checked.echoMismatch;
    return checked.answer;
}

// The unit echoes every 6-byte EEPROM frame, but the echo may lag behind: part of it can
// arrive only while the next frame is being sent. All echo bytes of the sequence are
// therefore collected in echoLog and checked 6 bytes at a time, each frame checking
// the echo of the frame before it. The last frame checks its own echo; when that has
// not fully arrived, a version command makes the unit send the rest.
QByteArray SerialPortSync::writeEepromFrame(const QByteArray& entry)
{
    const QByteArray frame = exchange(writeEEPROM, entry, 0).frame;
    QByteArray answer = writeEchoed(frame);
    if (answer.isEmpty()) {
        timedOut = true;
        return answer;
    }
    echoLog += answer;
    constexpr int n = eepromFrameLength;
    if (echoLog.size() > n) {
        if (echoLog.mid(echoPosition, n) != previousFrame)
            echoMismatch = true;
        echoPosition += n;
    }
    // A one-frame sequence has no later frame to check it, so its only frame is the
    // last one at once.
    const bool lastFrame
        = frameCount == 1 || (echoLog.size() > n && echoLog.size() > n * (frameCount - 1));
    if (lastFrame) {
        QByteArray echo;
        if (echoLog.size() == n * frameCount) {
            echo = echoLog.right(n);
        } else {
            // The version command starts by clearing both flags; a mismatch already
            // found in this sequence must survive it.
            const bool mismatchSoFar = echoMismatch;
            const QByteArray versionAnswer = sendCommand(version);
            echoMismatch = echoMismatch || mismatchSoFar;
            answer += versionAnswer;
            // This frame's echo starts where the echo of the frame before it ended,
            // which may lie in this frame's answer or only in the version answer.
            echo = (echoLog + versionAnswer).mid(echoPosition, n);
        }
        if (echo != frame)
            echoMismatch = true;
    }
    previousFrame = frame;
    return answer;
}

// The VX6 unit repeats "E" and the 8 address digits and sends the byte as two hex
// digits; every "E+" moves to the next address and is answered by "E+" and two digits.
// The frames carry no checksum, so the shape of every answer is all there is to check:
// a value digit that is no digit, or a byte too many (a stray byte read into this
// answer), would shift every later byte of the block by one place. Such an answer ends
// the read as a wrong echo; the answer then holds only the values read before it.
QByteArray SerialPortSync::readVx6Block(const QByteArray& address, int count)
{
    QByteArray answer;
    for (int i = 0; i < qMax(count, 1) && !timedOut && !echoMismatch; ++i) {
        if (i > 0)
            runBetweenExchanges();
        const QByteArray frame = vx6ReadFrame(address, i);
        writeFrame(frame);
        const QByteArray reply = receive(VX6ReadEEPROMBlock, i == 0 ? "0" : "1");
        if (timedOut)
            break;
        const QByteArray value = vx6ReadValue(reply, frame);
        if (value.isEmpty())
            echoMismatch = true;
        else
            answer += value;
    }
    return answer;
}

// Every frame is repeated by the unit; "!" at the end makes it store the block and
// is answered by "!".
QByteArray SerialPortSync::writeVx6Block(const QByteArray& data, int count)
{
    QByteArray answer;
    for (int i = 0; i < qMax(count, 1) && !timedOut && !echoMismatch; ++i) {
        if (i > 0)
            runBetweenExchanges();
        const QByteArray frame = vx6WriteFrame(data, i);
        writeFrame(frame);
        const QByteArray reply = receive(VX6WriteEEPROMBlock, i == 0 ? "0" : "1");
        answer += reply;
        if (!echoAgrees(reply, frame))
            echoMismatch = true;
    }
    if (!timedOut && !echoMismatch) {
        runBetweenExchanges();
        writeFrame(QByteArray(1, vx6WriteEnd));
        const QByteArray reply = receive(receiveOneChar, {});
        answer += reply;
        if (!echoAgrees(reply.left(1), QByteArray(1, vx6WriteEnd)))
            echoMismatch = true;
    }
    return answer;
}
