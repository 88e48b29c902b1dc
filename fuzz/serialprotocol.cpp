// Whatever bytes a unit or a connector board sends back, in whatever pieces they
// arrive: the completion rules and the checks after an answer must neither crash nor
// hand back more than arrived, and an answer they pass must have the shape its command
// asks for. The input chooses a command, its data and count, then gives the answer's
// pieces as the link would read them.
#include "serialprotocol.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

using namespace SerialProtocol;

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "broken rule: %s\n", what);
        std::abort();
    }
}

QByteArray bytes(const std::string& s)
{
    return QByteArray(s.data(), int(s.size()));
}

// The highest value a variable of the command type may hold (its values need 7 bits).
constexpr int lastMode = 127;

// Collects an answer as the link does, one piece per read, until the mode's rule calls
// it complete or the pieces run out (the deadline). A quiet wait that finds the next
// piece empty completes the answer.
QByteArray collect(FuzzedDataProvider& in, Command mode, const QByteArray& already, int expected)
{
    QByteArray collected = bytes(in.ConsumeRandomLengthString(32));
    for (;;) {
        const Verdict verdict = completion(mode, collected, already, expected);
        require(verdict.completion != Completion::CompleteIfQuiet || verdict.quietMs > 0,
            "a quiet wait has a length");
        if (verdict.completion == Completion::Complete
            || verdict.completion == Completion::CompleteTimedOut || in.remaining_bytes() == 0)
            return collected;
        const QByteArray piece = bytes(in.ConsumeRandomLengthString(32));
        if (verdict.completion == Completion::CompleteIfQuiet && piece.isEmpty())
            return collected;
        collected += piece;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const auto command = Command(in.ConsumeIntegralInRange<int>(0, lastMode));
    const int count = in.ConsumeIntegralInRange<int>(0, 512);
    const QByteArray argument = bytes(in.ConsumeRandomLengthString(16));

    require(deadlineMs(command) > 0, "a deadline");
    const Exchange x = exchange(command, argument, count);
    require(
        (x.sending == Sending::Nothing) == x.frame.isEmpty(), "a command that sends has a frame");

    // What came back while an echoed frame went out, then the rest of the answer.
    QByteArray answer;
    if (x.sending == Sending::Echoed)
        answer = bytes(in.ConsumeRandomLengthString(int(x.frame.size()) + 2));
    if (x.receives && (x.receiveBelow == 0 || answer.size() < x.receiveBelow)) {
        const QByteArray already = x.sending == Sending::Echoed ? answer : x.already;
        answer += collect(in, x.receiveMode, already, x.expected);
    }

    const Checked checked = check(x, answer);
    require(answer.startsWith(checked.answer), "the answer is what arrived");
    if (!checked.timedOut && x.total >= 0)
        require(checked.answer.size() == x.total, "a passed answer has its length");
    if (!checked.timedOut && !checked.echoMismatch) {
        const QByteArray echo = checked.answer.left(x.echoLength);
        require(x.frame.left(x.echoLength).startsWith(echo), "a passed echo repeats the frame");
    }

    // The VX6 EEPROM block: a value is two hex digits behind the exact echo, or nothing.
    const QByteArray frame = vx6ReadFrame(argument, count % 2);
    const QByteArray value = vx6ReadValue(answer, frame);
    if (!value.isEmpty())
        require(value.size() == 2 && isxdigit(uchar(value.at(0))) && isxdigit(uchar(value.at(1)))
                && answer == frame + value,
            "a block value behind its echo");
    return 0;
}
