// The readings a unit test takes, whatever bytes the connector board and the unit send
// back: the pin readings of the board, the unit's input snapshot, its EEPROM checksum
// answer and marker bytes. No decoder may read past the answer, and one that accepts
// an answer must have found every value it reports inside it. The input chooses the
// table sizes, then gives the answer.
#include "testchecks.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>

using namespace TestChecks;

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "broken rule: %s\n", what);
        std::abort();
    }
}

// A board reading is two bytes, 16383 counts for 5 V.
constexpr double highestReading = 65535 * 5.0 / 16383;

bool isReading(double volts)
{
    return volts >= 0 && volts <= highestReading;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const int pins = in.ConsumeIntegralInRange<int>(0, 60);
    const int analogCount = in.ConsumeIntegralInRange<int>(0, 16);
    const int snapshotAnalogCount = in.ConsumeIntegralInRange<int>(0, 16);
    const int digitalCount = in.ConsumeIntegralInRange<int>(0, 16);
    const std::string text = in.ConsumeRemainingBytesAsString();
    const QByteArray answer(text.data(), int(text.size()));

    double volts = -1;
    if (decodePinReading(answer, &volts))
        require(answer.size() >= 8 && isReading(volts), "one pin reading inside the answer");

    QVector<double> voltages(pins, -1);
    if (decodeAllPins(answer, &voltages)) {
        require(answer.size() >= 4 + 2 * pins, "every pin reading inside the answer");
        for (double v : voltages)
            require(isReading(v), "a pin reading in range");
    } else {
        require(voltages == QVector<double>(pins, -1), "a short answer leaves the pins alone");
    }

    // Snapshot entry k is the byte at 4k + 3.
    QVector<double> analog(analogCount, -1);
    QVector<bool> digital(digitalCount, false);
    if (decodeSnapshot(answer, analogCount, snapshotAnalogCount, digitalCount, &analog, &digital)) {
        if (analogCount > 0)
            require(answer.size() > 4 * (analogCount - 1) + 3, "analog entries inside the answer");
        if (digitalCount > 0)
            require(answer.size() > 4 * (snapshotAnalogCount + digitalCount - 1) + 3,
                "digital entries inside the answer");
        for (int i = 0; i < digitalCount; ++i)
            require(digital.at(i) == (answer.at(4 * (snapshotAnalogCount + i) + 3) != 0),
                "a digital input is its entry");
    }

    // "R", the checksum the unit computes, the one it stores.
    const QString page = QString::fromLatin1(answer.mid(1, 4));
    if (eepromChecksumsMatch(answer, page))
        require(answer.size() >= 9 && answer.mid(1, 4) == answer.mid(5, 4),
            "matching checksums are both in the answer");
    const Marker marker = classifyMarker(QString::fromLatin1(answer.left(4)));
    require(marker == Marker::Invalid || answer.left(4) == "B398" || answer.left(4) == "FFFF",
        "only the two marker values count");
    productCodeFromByte(QString::fromLatin1(answer.left(2)));
    return 0;
}
