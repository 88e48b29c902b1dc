/*
 * Models the electrical state of the connector board's pins with a unit wired to them. Each pin is
 * a node collecting sources behind resistances from the board and from the unit's inputs, outputs
 * and reference. A node's voltage is the conductance-weighted mean of those sources. solveIo
 * computes every pin several times, because an analog output follows the voltage its second pin
 * had in the previous pass. From the final pin voltages it then derives each analog channel's
 * measuring node and each digital input's state, with the firmware's overrides. The helpers map
 * pin labels to indices, wire product 33's I/O and plant faults in a UnitIo.
 */
#include "unitio.h"

#include <cmath>

namespace {

// The letters skip 'I'. The index is column times four plus row, so "A1" is 0 and "M4" is 47.
const QByteArray pinLetters = "ABCDEFGHJKLM";
constexpr int pinRows = 4;

// The unit's 8-bit readings.
constexpr int readingMaximum = 255;
constexpr double levelMaximum = 255.0;
// An output cannot go beyond its supply.
constexpr double outputCeilingVolts = 5.0;

// The circuit settles within a few passes: an output depends only on the voltage
// at its second pin, which no output drives.
constexpr int solverPasses = 4;

// Branches on one pin: voltages behind resistances, added up as conductances.
struct Node {
    // The node voltage is sum(E/R) divided by sum(1/R). For example, 5 V behind 1 kΩ and 0 V
    // behind 1 kΩ give 2.5 V.
    double currents = 0; // sum of E / R
    double conductance = 0; // sum of 1 / R
    void add(double volts, double ohms)
    {
        currents += volts / ohms;
        conductance += 1.0 / ohms;
    }
    // A node with no branch reads 0 V instead of dividing by zero.
    double volts() const { return conductance > 0 ? currents / conductance : 0; }
};

// An analog input's measuring node as seen through its series resistor: the bias
// source and the shunt as one source (Thevenin).
struct InputSource {
    Node node;
    double volts() const { return node.volts(); }
    double ohms() const { return 1.0 / node.conductance; }
};

InputSource inputSource(const UnitIo::AnalogInput& input, bool powered)
{
    InputSource source;
    // An unpowered unit's bias source drops to 0 V but keeps its resistance as a load. With the
    // shunt, a 5 V bias behind 10 kΩ becomes about 0.108 V behind about 215 Ω.
    source.node.add(powered ? input.biasVolts : 0.0, input.biasOhms);
    if (input.shuntOhms > 0)
        source.node.add(0.0, input.shuntOhms);
    return source;
}

double outputVolts(const UnitIo::AnalogOutput& output, int level, double secondPinVolts)
{
    // The level is scaled from 0 to 255. An attenuating output passes its second pin's voltage at
    // level 0 and nothing at level 255. An adding output with a 2.5 V span at level 51 adds 0.5 V.
    const double share = level / levelMaximum;
    double volts = 0;
    switch (output.kind) {
    case UnitIo::OutputKind::Attenuating:
        volts = secondPinVolts * (1.0 - share);
        break;
    case UnitIo::OutputKind::Adding:
        volts = secondPinVolts + output.spanVolts * share;
        break;
    case UnitIo::OutputKind::Voltage:
        volts = output.spanVolts * share;
        break;
    }
    // The fault voltage is added only at exactly the spoiled level. The clamp keeps the result
    // within 0 to 5 V.
    if (level == output.faultLevel)
        volts += output.faultVolts;
    return qBound(0.0, volts, outputCeilingVolts);
}

UnitIo::DigitalInput digitalInput(const char* pin, double loadOhms)
{
    // These helpers set only the fields given, and every other field keeps its default from
    // UnitIo.
    UnitIo::DigitalInput input;
    input.pin = pin;
    input.loadOhms = loadOhms;
    return input;
}

UnitIo::AnalogInput analogInput(const char* pin, double shuntOhms = 0)
{
    UnitIo::AnalogInput input;
    input.pin = pin;
    input.shuntOhms = shuntOhms;
    return input;
}

UnitIo::AnalogOutput analogOutput(
    const char* pin, const char* secondPin, UnitIo::OutputKind kind, double spanVolts)
{
    UnitIo::AnalogOutput output;
    output.pin = pin;
    output.secondPin = secondPin;
    output.kind = kind;
    output.spanVolts = spanVolts;
    return output;
}

} // namespace

int UnitIo::pinIndex(const QByteArray& label)
{
    // Lowercase letters, 'I', rows outside 1 to 4 and labels not two bytes long give -1. "C3"
    // gives 2*4+2 = 10.
    if (label.size() != 2)
        return -1;
    const int column = pinLetters.indexOf(label.at(0));
    const int row = label.at(1) - '1';
    if (column < 0 || row < 0 || row >= pinRows)
        return -1;
    return column * pinRows + row;
}

QByteArray UnitIo::pinLabel(int index)
{
    // This is the inverse of pinIndex. Out-of-range indices give an empty label, which pinIndex
    // rejects again.
    if (index < 0 || index >= pinCount)
        return QByteArray();
    return QByteArray(1, pinLetters.at(index / pinRows)) + char('1' + index % pinRows);
}

UnitIo UnitIo::product33()
{
    using Kind = OutputKind;
    UnitIo io;
    io.fitted = true;
    // Inputs 4 to 7; input 7 has the lighter load of an enable input.
    io.digitalInputs = { { digitalInput("H1", 2200), digitalInput("H2", 2200),
        digitalInput("J1", 2200), digitalInput("J2", 15000) } };
    DigitalOutput output;
    output.pin = "K3";
    output.bit = 11;
    io.digitalOutputs = { output };
    // Channel 7 is a current input (220 ohm shunt).
    io.analogInputs
        = { { analogInput("B3"), analogInput("C3"), analogInput("D3"), analogInput("E3"),
            analogInput("F3"), analogInput("G3"), analogInput("H3"), analogInput("J3", 220) } };
    // Output j is driven by analogLevels[j] and senses its second pin, which is an analog input
    // pin. For example, C1 follows B3, channel 0.
    io.analogOutputs = { { analogOutput("C1", "B3", Kind::Attenuating, 0),
        analogOutput("C2", "C3", Kind::Attenuating, 0),
        analogOutput("D1", "D3", Kind::Attenuating, 0), analogOutput("D2", "E3", Kind::Adding, 2.5),
        analogOutput("E1", "F3", Kind::Attenuating, 0),
        analogOutput("E2", "G3", Kind::Voltage, 5.0) } };
    io.referencePin = "D4";
    return io;
}

bool UnitIo::stickDigitalInput(const QByteArray& pin, bool level)
{
    // Only the first input on the pin is stuck. It stays stuck, because nothing here releases it.
    for (DigitalInput& input : digitalInputs) {
        if (input.pin == pin) {
            input.stuck = level ? Stuck::AtOne : Stuck::AtZero;
            return true;
        }
    }
    return false;
}

bool UnitIo::killDigitalOutput(const QByteArray& pin)
{
    for (DigitalOutput& output : digitalOutputs) {
        if (output.pin == pin) {
            // A dead output never switches, whatever the firmware sets.
            output.dead = true;
            return true;
        }
    }
    return false;
}

bool UnitIo::offsetAnalogInput(int channel, double volts)
{
    // Channels without a pin are refused as well as those out of range.
    if (channel < 0 || channel >= int(analogInputs.size())
        || analogInputs[size_t(channel)].pin.isEmpty())
        return false;
    analogInputs[size_t(channel)].offsetVolts = volts;
    return true;
}

bool UnitIo::spoilAnalogOutput(int output, int level, double volts)
{
    // The level must be a possible 8-bit reading, from 0 to 255.
    if (output < 0 || output >= int(analogOutputs.size())
        || analogOutputs[size_t(output)].pin.isEmpty() || level < 0 || level > readingMaximum)
        return false;
    analogOutputs[size_t(output)].faultLevel = level;
    analogOutputs[size_t(output)].faultVolts = volts;
    return true;
}

IoSolution solveIo(const BoardDrives& board, const UnitIo* io, const UnitIoState& state)
{
    IoSolution solution;
    // Without fitted I/O only the board acts, and every derived value keeps its default.
    const bool unit = io && io->fitted;
    const bool powered = unit && state.powered;
    const bool running = powered && state.running;

    std::array<double, UnitIo::pinCount> previous {};
    for (int pass = 0; pass < solverPasses; ++pass) {
        // The nodes are rebuilt each pass. Only `previous` carries over, and it holds 0 V for
        // every pin in the first pass.
        std::array<Node, UnitIo::pinCount> nodes;
        for (int i = 0; i < UnitIo::pinCount; ++i) {
            Node& node = nodes[size_t(i)];
            node.add(0.0, BoardDrives::measureOhms);
            const PinDrive& drive = board.pins[size_t(i)];
            if (drive.driven) {
                // Without the analog supply, a pin driven high is pulled to 0 V like a low one.
                const double high = board.analogSupply ? BoardDrives::highVolts : 0.0;
                node.add(drive.high ? high : 0.0, BoardDrives::driverOhms);
            }
        }
        auto on = [&](const QByteArray& pin) -> Node* {
            const int index = UnitIo::pinIndex(pin);
            return index < 0 ? nullptr : &nodes[size_t(index)];
        };
        if (unit) {
            for (size_t i = 0; i < io->digitalInputs.size(); ++i) {
                const UnitIo::DigitalInput& input = io->digitalInputs[i];
                if (Node* node = on(input.pin)) {
                    node->add(0.0, input.inputOhms);
                    // A digital input's load is applied only while the application runs with that
                    // input's bit set in loadMask.
                    if (running && (state.loadMask >> i & 1))
                        node->add(0.0, input.loadOhms);
                }
            }
            for (const UnitIo::DigitalOutput& output : io->digitalOutputs) {
                // An output pulls its pin to ground only if all of these hold: the unit runs, the
                // output's bit is set, it is not dead, and the board provides both output supply
                // and ground.
                const bool switched = running && (state.digitalOutputs >> output.bit & 1)
                    && !output.dead && board.outputSupply && board.outputGround;
                Node* node = on(output.pin);
                if (node && switched)
                    node->add(0.0, output.onOhms);
            }
            for (const UnitIo::AnalogInput& input : io->analogInputs) {
                if (Node* node = on(input.pin)) {
                    const InputSource source = inputSource(input, powered);
                    node->add(source.volts(), input.seriesOhms + source.ohms());
                }
            }
            if (Node* node = on(io->referencePin))
                node->add(powered ? io->referenceVolts : 0.0, io->referenceOhms);
            for (size_t j = 0; j < io->analogOutputs.size(); ++j) {
                const UnitIo::AnalogOutput& output = io->analogOutputs[j];
                Node* node = on(output.pin);
                if (!node || !running)
                    continue;
                const int second = UnitIo::pinIndex(output.secondPin);
                // The sensed voltage comes from the previous pass. Since no output drives a second
                // pin, the sensed values stop changing after the second pass.
                const double sensed = second < 0 ? 0.0 : previous[size_t(second)];
                node->add(outputVolts(output, state.analogLevels[j], sensed), output.outputOhms);
            }
        }
        for (int i = 0; i < UnitIo::pinCount; ++i)
            solution.pinVolts[size_t(i)] = nodes[size_t(i)].volts();
        previous = solution.pinVolts;
    }

    if (!unit)
        return solution;
    for (size_t ch = 0; ch < io->analogInputs.size(); ++ch) {
        const UnitIo::AnalogInput& input = io->analogInputs[ch];
        const int index = UnitIo::pinIndex(input.pin);
        InputSource source = inputSource(input, powered);
        // The measuring node sits between the series resistor to the pin and the bias/shunt
        // source. An input with no valid pin sees only its source.
        if (index >= 0)
            source.node.add(solution.pinVolts[size_t(index)], input.seriesOhms);
        solution.analogNodeVolts[ch] = source.volts();
    }
    for (size_t i = 0; i < io->digitalInputs.size(); ++i) {
        const UnitIo::DigitalInput& input = io->digitalInputs[i];
        const int index = UnitIo::pinIndex(input.pin);
        const double volts = index < 0 ? 0.0 : solution.pinVolts[size_t(index)];
        // The rules apply in order: the threshold, then a stuck input, then activeMask forcing 1,
        // then loadMask forcing 0. A unit that is not running always reads 0.
        bool active = volts > input.thresholdVolts;
        if (input.stuck != UnitIo::Stuck::No)
            active = input.stuck == UnitIo::Stuck::AtOne;
        // The firmware: a loaded input is measured, not read; an input the
        // configuration reports as active reads 1.
        if (state.activeMask >> i & 1)
            active = true;
        else if (state.loadMask >> i & 1)
            active = false;
        solution.digitalStates[i] = running && active;
    }
    return solution;
}

quint8 byteReading(double volts, double fullScale)
{
    // The reading is rounded and clamped. 2.5 V on a 5 V full scale gives 127.5, which rounds to
    // 128, while negative volts give 0 and anything above full scale gives 255.
    const long value = std::lround(volts / fullScale * readingMaximum);
    return quint8(qBound(0L, value, long(readingMaximum)));
}
