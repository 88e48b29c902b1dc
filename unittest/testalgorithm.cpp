/*
 * Fills in the test tables for one product. clearAlgorithm resets the object, and loadAlgorithm
 * then sets the board sizes and, only for product 33, the channel, pin and expected-voltage
 * tables.
 */
#include "testalgorithm.h"

namespace {
// The product whose inputs and outputs the connector board is wired for.
constexpr int testedProduct = 33;
} // namespace

// Assigning a default-constructed object empties every table and sets every count to 0.
void TestAlgorithm::clearAlgorithm()
{
    *this = TestAlgorithm();
}

bool TestAlgorithm::loadAlgorithm(int product)
{
    // The three board sizes are set before the product check, so they hold 48, 10 and 8 even when
    // false is returned.
    clearAlgorithm();
    connectorPinCount = 48;
    snapshotAnalogCount = 10;
    snapshotDigitalCount = 8;
    if (product != testedProduct)
        return false;

    digitalInputCount = 4;
    // Sized by the eight snapshot entries, not the four inputs, because decodeSnapshot refuses a
    // state table shorter than snapshotDigitalCount.
    digitalInputStates = QVector<bool>(snapshotDigitalCount, false);
    digitalInputPins = QStringList { "H1", "H2", "J1", "J2" };
    digitalInputChannels2 = { 4, 5, 6, 7 };
    // The fourth input reads 1 while its pin is held low.
    digitalInputFlags2 = { false, false, false, true };
    digitalInputVoltages2 = { 3.39, 3.39, 3.39, 4.62 };
    digitalOutputPins = QStringList { "K3" };
    // 2048 is bit 11; digitalOutputData turns it into "0800".
    digitalOutputMasks = { 2048 };

    analogInputCount = 8;
    analogInputVoltages = QVector<double>(analogInputCount, 0.0);
    analogInputPins = QStringList { "B3", "C3", "D3", "E3", "F3", "G3", "H3", "J3" };
    analogInputChannels = { 0, 1, 2, 3, 4, 5, 6, 7 };
    analogInputLastChannel = 7;

    analogOutputPins = QStringList { "C1", "C2", "D1", "D2", "E1", "E2" };
    analogOutputPins2 = QStringList { "B3", "C3", "D3", "E3", "F3", "G3" };
    analogOutputTypes = { aotSub, aotSub, aotSub, aotAdd, aotSub, aotVolt };
    analogOutputSteps = { 0, 64, 128, 192, 255 };
    // One row per entry of analogOutputSteps and one column per output. For example, step 128 on
    // output 3 (aotAdd) expects 1.82 V.
    analogOutputExpected = {
        { 5.0, 5.0, 5.0, 0.57, 5.0, 0.0 },
        { 3.74, 3.74, 3.74, 1.19, 3.74, 1.25 },
        { 2.49, 2.49, 2.49, 1.82, 2.49, 2.5 },
        { 1.23, 1.23, 1.23, 2.45, 1.23, 3.76 },
        { 0.0, 0.0, 0.0, 3.07, 0.0, 5.0 },
    };
    connectorPinVoltages = QVector<double>(connectorPinCount, 0.0);
    return true;
}
