#include "serialprotocol.h"

#include <cctype>

namespace SerialProtocol {

namespace {

    Exchange whole(const QByteArray& frame, Command mode)
    {
        Exchange x;
        x.frame = frame;
        x.sending = Sending::Whole;
        x.receives = true;
        x.receiveMode = mode;
        return x;
    }

    // A whole frame that nothing is read for.
    // A checksum read: the unit repeats the command letter and sends the two copies of the
    // checksum as eight hexadecimal digits. An answer that does not is no checksum (a
    // garbled line), and taking it would hand noise to the page as the unit's checksum.
    Exchange checksum(const QByteArray& letter, Command mode)
    {
        Exchange x = whole(letter, mode);
        x.echoLength = 1;
        x.hexDigits = 8;
        return x;
    }

    Exchange wholeUnanswered(const QByteArray& frame)
    {
        Exchange x;
        x.frame = frame;
        x.sending = Sending::Whole;
        return x;
    }

    Exchange connector(const QByteArray& payload, Command mode)
    {
        return whole(connectorFrame(payload), mode);
    }

    // An echoed frame whose answer is complete with its echo: the answer must be exactly
    // total bytes, and its first echoLength bytes must repeat the frame.
    Exchange echoedOnly(const QByteArray& frame, int total, int echoLength)
    {
        Exchange x;
        x.frame = frame;
        x.sending = Sending::Echoed;
        x.total = total;
        x.echoLength = echoLength;
        return x;
    }

    // An echoed frame followed by more answer when fewer than below bytes came back
    // while sending.
    Exchange echoedThen(
        const QByteArray& frame, int below, Command mode, int total, int echoLength = 0)
    {
        Exchange x = echoedOnly(frame, total, echoLength);
        x.receives = true;
        x.receiveBelow = below;
        x.receiveMode = mode;
        return x;
    }

    // The echo of an echoed frame is the frame itself.
    Exchange echoedRepeat(const QByteArray& frame)
    {
        return echoedOnly(frame, frame.size(), frame.size());
    }

    bool atLeast(const QByteArray& collected, int needed)
    {
        return collected.size() >= needed;
    }

    Verdict verdictOf(bool complete)
    {
        return { complete ? Completion::Complete : Completion::Incomplete, 0 };
    }

} // namespace

QByteArray connectorFrame(const QByteArray& payload)
{
    return QByteArray("ds") + char(payload.size()) + payload;
}

Exchange exchange(Command command, const QByteArray& data, int count)
{
    using C = SerialPortSync;
    switch (command) {
    case C::version:
        return whole("v", C::version);
    case C::whoIsThere:
        return whole("v", C::whoIsThere);
    case C::startApplication:
        return whole("r", C::startApplication);
    case C::readEEPROMCRC:
        return checksum("R", C::readEEPROMCRC);
    case C::readCoprocessorCRC:
        return echoedThen("fC", 10, C::readCoprocessorCRC, -1);
    case C::startBootloader:
        return whole("b", C::startBootloader);
    case C::writeEEPROM: {
        Exchange x;
        x.frame = "e" + data;
        x.sending = Sending::Echoed;
        return x;
    }
    case C::readBootloaderCRC:
        return checksum("B", C::readBootloaderCRC);
    case C::readApplicationCRC:
        return checksum("A", C::readApplicationCRC);
    case C::readEEPROM: {
        const QByteArray frame = "E" + data;
        return echoedThen(frame, 6, C::readEEPROM, 6, frame.size());
    }
    case C::configVX:
        return echoedThen("g" + data, 4, C::configVX, 4, 4);
    case C::endConfig:
        return echoedThen("gs", 2, C::endConfig, 2, 2);
    case C::program:
    case C::receiveOneChar:
    case C::programCo:
        return {};
    case C::pc20:
        return echoedRepeat("pc20");
    case C::pc10:
        return echoedRepeat("pc10");
    case C::setCoding:
        return echoedRepeat("N1");
    case C::enableLines:
        return echoedThen("fo", 3, C::receiveOneChar, 3);
    case C::initializeISP:
        return echoedThen("fi" + data, 4, C::receiveOneChar, 4);
    case C::readSignature:
        return echoedThen("fs", 8, C::readSignature, 8);
    case C::setFuses:
        return echoedThen("fu", 3, C::receiveOneChar, 3);
    case C::eraseFlash:
        return echoedThen("fe", 3, C::receiveOneChar, 3);
    case C::startProg:
        return echoedOnly("fh", 2, 0);
    case C::powerSwitchOn:
        return connector("ds1", C::powerSwitchOn);
    case C::powerSwitchOff:
        return connector("ds0", C::powerSwitchOff);
    case C::idleModeLED:
        return connector("oi", C::idleModeLED);
    case C::activeModeLED:
        return connector("oa", C::activeModeLED);
    case C::greenModeLED:
        return connector("oo", C::greenModeLED);
    case C::redModeLED:
        return connector("of", C::redModeLED);
    case C::a0:
        return connector("a0", C::a0);
    case C::QKBa1:
        return connector("a1", C::a0);
    case C::QKBsetPin: {
        Exchange x = connector(data, C::QKBsetPin);
        x.pauseFirst = true;
        return x;
    }
    case C::QKBsetAllPin:
        return connector(data, C::QKBsetAllPin);
    case C::QKBdv1:
        return connector("dv1", C::QKBdv1);
    case C::QKBdv0:
        return connector("dv0", C::QKBdv1);
    case C::QKBdg1:
        return connector("dg1", C::QKBdg1);
    case C::QKBdg0:
        return connector("dg0", C::QKBdg1);
    case C::QKBaPin:
        return connector("a" + data, C::QKBaPin);
    case C::QKBa: {
        // data is not sent: it is the length of the answer, in decimal.
        Exchange x = connector("a", C::QKBa);
        x.already = data;
        return x;
    }
    case C::readCRC:
        return echoedThen("fc", 11, C::readCRC, 11);
    case C::setLockbits:
        return echoedThen("fl", 3, C::receiveOneChar, 3);
    case C::deactivateISP:
        return echoedThen("fd", 3, C::receiveOneChar, 3);
    case C::disableLines:
        return echoedThen("fp", 3, C::receiveOneChar, 3);
    case C::disableCoding:
        return echoedRepeat("N0");
    case C::readDIn:
        return whole("l", C::readDIn);
    case C::setDOut:
        return echoedRepeat("L" + data);
    case C::readAIn: {
        Exchange x = whole("a", C::readAIn);
        x.already = data;
        return x;
    }
    case C::setAOut:
        return echoedRepeat("w" + data);
    case C::mCmd:
        return whole("m", C::mCmd);
    case C::disableAllCoding:
        return echoedRepeat("N2");
    case C::OCmd: {
        // The unit repeats the 7-byte frame and sends count bytes as two hex digits each.
        const QByteArray frame = "O" + data;
        const int length = 2 * count + frame.size();
        Exchange x = echoedThen(frame, length, C::OCmd, length, frame.size());
        x.expected = length;
        x.totalIsMinimum = true;
        return x;
    }
    case C::testAutostart:
        return whole("b", C::testAutostart);
    case C::startBootloaderVX6:
        return wholeUnanswered("b");
    case C::startApplicationVX6:
        return wholeUnanswered("r");
    case C::VX6ReadEEPROMBlock: {
        Exchange x = whole(vx6ReadFrame(data, 0), C::VX6ReadEEPROMBlock);
        x.already = "0";
        return x;
    }
    case C::VX6WriteEEPROMBlock: {
        Exchange x = whole(vx6WriteFrame(data, 0), C::VX6WriteEEPROMBlock);
        x.already = "0";
        return x;
    }
    case C::initializeAWIREVX6:
        return whole("pa", C::initializeAWIREVX6);
    case C::eraseFlashVX6:
        return whole("pe", C::eraseFlashVX6);
    case C::setFusesVX6:
        return whole("pu", C::setFusesVX6);
    case C::setLockBitVX6:
        return whole("pl", C::setLockBitVX6);
    case C::deactivateAWIREVX6:
        return whole("pA", C::deactivateAWIREVX6);
    case C::readCoProcCRCVX6:
        return whole("pC", C::readCoProcCRCVX6);
    case C::writeFlashCoVX6:
        return whole("pf", C::writeFlashCoVX6);
    case C::stopCalcMachine:
        return whole("d", C::stopCalcMachine);
    case C::startCalcMachine:
        return whole("c", C::startCalcMachine);
    }
    return {};
}

Checked check(const Exchange& x, const QByteArray& answer)
{
    Checked result;
    result.answer = answer;
    bool echoWrong = !echoAgrees(answer.left(x.echoLength), x.frame.left(x.echoLength));
    if (x.hexDigits > 0 && answer.size() >= x.echoLength + x.hexDigits) {
        for (const char c : answer.mid(x.echoLength, x.hexDigits))
            echoWrong = echoWrong || !std::isxdigit(static_cast<unsigned char>(c));
    }
    if (x.total < 0) {
        result.echoMismatch = echoWrong;
    } else if (x.totalIsMinimum) {
        // A long answer is checked only once it is all there, and cut to its length.
        if (answer.size() < x.total) {
            result.timedOut = true;
        } else {
            result.echoMismatch = echoWrong;
            result.answer = answer.left(x.total);
        }
    } else {
        result.timedOut = answer.size() != x.total;
        result.echoMismatch = echoWrong;
    }
    return result;
}

bool echoAgrees(const QByteArray& echo, const QByteArray& frame)
{
    if (echo.size() < frame.size())
        return frame.startsWith(echo);
    return echo == frame;
}

bool hasLineEnd(const QByteArray& bytes)
{
    return bytes.contains("\r\n") || bytes.contains("\n\r");
}

int deadlineMs(Command mode)
{
    return mode == SerialPortSync::readCRC ? readCrcDeadlineMs : answerDeadlineMs;
}

Verdict completion(
    Command mode, const QByteArray& collected, const QByteArray& already, int expected)
{
    using C = SerialPortSync;
    const int r = collected.size();
    const int a = already.size();
    switch (mode) {
    case C::version:
    case C::startApplication:
        return verdictOf(hasLineEnd(already + collected));
    case C::whoIsThere:
        if (collected.isEmpty())
            return { Completion::CompleteIfQuiet, silentPortPauseMs };
        return verdictOf(hasLineEnd(already + collected));
    case C::readEEPROMCRC:
    case C::readBootloaderCRC:
    case C::readApplicationCRC:
        return verdictOf(atLeast(collected, 9));
    case C::readCoprocessorCRC: {
        // A unit without a coprocessor answers "Unknown" and a line end; one that has
        // nothing to report stops after the echo.
        const QByteArray all = already + collected;
        if (r >= 10 - a)
            return verdictOf(!(all.contains("Unknown") && !hasLineEnd(all)));
        if (r == 2 - a)
            return { Completion::CompleteIfQuiet, echoOnlyPauseMs };
        return verdictOf(false);
    }
    case C::startBootloader:
        // The bootloader greets with LF CR; a CR LF still belongs to the application.
        return verdictOf((already + collected).contains("\n\r"));
    case C::readEEPROM:
        return verdictOf(r >= 6 - a);
    case C::configVX:
        return verdictOf(r >= 4 - a);
    case C::endConfig:
        return verdictOf(r >= 2 - a);
    case C::program:
    case C::programCo:
        // The unit repeats what was sent; already is what was sent.
        return verdictOf(r >= a);
    case C::receiveOneChar:
        return verdictOf(atLeast(collected, 1));
    case C::readSignature:
        return verdictOf(r >= 8 - a);
    case C::powerSwitchOn:
    case C::powerSwitchOff:
    case C::QKBdv1:
    case C::QKBdg1:
        return verdictOf(atLeast(collected, 7));
    case C::idleModeLED:
    case C::activeModeLED:
    case C::greenModeLED:
    case C::redModeLED:
    case C::a0:
        return verdictOf(atLeast(collected, 6));
    case C::QKBsetPin:
    case C::QKBaPin:
        return verdictOf(atLeast(collected, 8));
    case C::QKBsetAllPin:
        return verdictOf(atLeast(collected, 17));
    case C::QKBa:
    case C::readAIn:
        // already carries the length of the answer in decimal.
        return verdictOf(r >= already.toInt());
    case C::readCRC:
        return verdictOf(r >= 11 - a);
    case C::readDIn:
        return verdictOf(atLeast(collected, 5));
    case C::mCmd: {
        // "m", the number of 4-byte entries (low byte first), the entries. The count
        // bytes are unsigned: 128 entries and more must not read as a negative count.
        if (r < 3)
            return verdictOf(false);
        const int entries = quint8(collected.at(2)) * 256 + quint8(collected.at(1));
        return verdictOf(r >= 4 * entries + 3);
    }
    case C::OCmd:
        return verdictOf(r >= expected - a);
    case C::testAutostart: {
        // The second byte names what runs, as in the identification answer: "A" the
        // application, "B" the bootloader. A bootloader answer counts only when an "A"
        // follows within 30 bytes; any other second byte never completes.
        if (r < 15)
            return verdictOf(false);
        const char runs = collected.at(1);
        if (runs == 'A')
            return verdictOf(true);
        if (runs != 'B' || r < 30)
            return verdictOf(false);
        return { collected.contains('A') ? Completion::Complete : Completion::CompleteTimedOut, 0 };
    }
    case C::VX6ReadEEPROMBlock:
    case C::VX6WriteEEPROMBlock:
        // The first frame is repeated with 9 address bytes ("0"), every further one
        // with the 2 bytes of "E+"/"e+" ("1"); two hex digits follow.
        return verdictOf(atLeast(collected, already == "0" ? 11 : 4));
    case C::initializeAWIREVX6:
    case C::eraseFlashVX6:
    case C::setFusesVX6:
    case C::setLockBitVX6:
    case C::deactivateAWIREVX6:
        return verdictOf(atLeast(collected, 3));
    case C::readCoProcCRCVX6:
        return verdictOf(atLeast(collected, 11));
    case C::writeFlashCoVX6:
        return verdictOf(atLeast(collected, 2));
    case C::stopCalcMachine:
        return verdictOf((already + collected).contains("Rechenmaschine angehalten!"));
    case C::startCalcMachine:
        return verdictOf((already + collected).contains("Rechenmaschine gestartet!"));
    default:
        // The other commands have no receive mode of their own: such an answer is
        // never complete.
        return verdictOf(false);
    }
}

QByteArray vx6ReadFrame(const QByteArray& address, int index)
{
    return index == 0 ? "E" + address : QByteArray("E+");
}

QByteArray vx6WriteFrame(const QByteArray& data, int index)
{
    // data: 8 address digits, then two hex digits per byte.
    if (index == 0)
        return "e" + data.left(10);
    return "e+" + data.mid(8 + 2 * index, 2);
}

QByteArray vx6ReadValue(const QByteArray& reply, const QByteArray& frame)
{
    if (reply.size() != frame.size() + 2 || !reply.startsWith(frame))
        return {};
    const QByteArray value = reply.right(2);
    for (const char digit : value) {
        if (!isxdigit(static_cast<unsigned char>(digit)))
            return {};
    }
    return value;
}

} // namespace SerialProtocol
