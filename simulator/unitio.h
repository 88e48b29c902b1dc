#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>
#include <array>

// The inputs and outputs of a unit that the connector board's pins are wired to,
// as a small electrical model: every pin is one node, driven by the board (a
// source of 0 V or 5 V behind driverOhms, or nothing) and loaded by what the unit
// has on it. The pin's voltage follows from the branches on it (each a voltage
// behind a resistance); the unit's readings follow from the pin voltages. A unit
// with a fault is the same model with one parameter off (a stuck comparator, a
// dead output switch, an offset in an input's reading, an output wrong at one
// level).
//
// Pins are labelled like the board's: a letter A to M without I (the column) and
// a digit 1 to 4 (the row); index = column x 4 + row, "A1" 0 .. "M4" 47.
struct UnitIo {
    static constexpr int pinCount = 48;
    // Pin index of a label, -1 when it is none.
    static int pinIndex(const QByteArray& label);
    static QByteArray pinLabel(int index);

    enum class Stuck { No, AtZero, AtOne };
    // A digital input: an input resistance to ground and a comparator. The
    // configuration can switch a load resistor on (the input is then measured as a
    // load and its digital state reads 0) or report the input as active whatever
    // its level.
    struct DigitalInput {
        QByteArray pin;
        double inputOhms = 47000;
        double loadOhms = 2200;
        double thresholdVolts = 2.5;
        Stuck stuck = Stuck::No; // the comparator's output, whatever the pin does
    };
    // A low-side switch behind onOhms (to the output ground that the board
    // connects with "dg1"; its driver is fed through "dv1"), switched by one bit of
    // the output register that setDOut writes.
    struct DigitalOutput {
        QByteArray pin;
        int bit = 11;
        double onOhms = 1000;
        bool dead = false; // never switches on
    };
    // An analog input: the pin, a series resistor, then the measuring node, which a
    // bias source (biasVolts behind biasOhms) pulls up for open-wire detection and
    // an optional shunt (a current input) loads. The unit reads the node's voltage
    // with 8 bits for 0..5 V, plus offsetVolts (a fault).
    struct AnalogInput {
        QByteArray pin;
        double seriesOhms = 1000;
        double biasOhms = 6800;
        double biasVolts = 5.0;
        double shuntOhms = 0; // 0: none
        double offsetVolts = 0;
    };
    // An analog output, driven by the level 0..255 that setAOut sets, behind
    // outputOhms on its pin:
    //  Attenuating: the voltage at its second pin x (255 - level) / 255;
    //  Adding: the voltage at its second pin + spanVolts x level / 255;
    //  Voltage: spanVolts x level / 255.
    // The second pin is sensed without load. faultLevel >= 0: at that level the
    // output is faultVolts off.
    enum class OutputKind { Attenuating, Adding, Voltage };
    struct AnalogOutput {
        QByteArray pin;
        QByteArray secondPin;
        OutputKind kind = OutputKind::Voltage;
        double spanVolts = 5.0;
        double outputOhms = 10;
        int faultLevel = -1;
        double faultVolts = 0;
    };

    bool fitted = false;
    // Digital inputs 4 to 7 of the unit's eight; 0 to 3 are not wired to the board
    // (they read 0).
    std::array<DigitalInput, 4> digitalInputs;
    QVector<DigitalOutput> digitalOutputs;
    std::array<AnalogInput, 8> analogInputs;
    // Analog readings 8 and 9: the supply and the 5 V rail, measured internally.
    double supplyVolts = 24.0;
    double railVolts = 5.0;
    std::array<AnalogOutput, 6> analogOutputs;
    // An older firmware reports only the first snapshotEntries entries of its
    // input snapshot (its header counts them); -1: all of them.
    int snapshotEntries = -1;
    // The unit's reference output: referenceVolts behind referenceOhms.
    QByteArray referencePin;
    double referenceVolts = 5.0;
    double referenceOhms = 1000;

    // Configuration bytes that set the input modes (offsets in the configuration
    // area from EEPROM 000): a mask of the digital inputs 4..7 (bit 0 = input 4)
    // whose load is switched on, and a mask of those reported as active.
    static constexpr int loadMaskOffset = 18;
    static constexpr int activeMaskOffset = 32;

    // The wiring of the units of product code 33.
    static UnitIo product33();

    // Faults, by the pin the I/O is wired to; false when no such I/O exists.
    bool stickDigitalInput(const QByteArray& pin, bool level);
    bool killDigitalOutput(const QByteArray& pin);
    bool offsetAnalogInput(int channel, double volts);
    bool spoilAnalogOutput(int output, int level, double volts);
};

// What a unit drives at a moment: whether it is powered and its application runs,
// the output register, the analog output levels and the input modes from the
// configuration it started with.
struct UnitIoState {
    bool powered = false;
    bool running = false; // the application (not the bootloader) runs
    bool calculating = false; // the calculation cycle runs (inputs are sampled)
    quint16 digitalOutputs = 0;
    std::array<int, 6> analogLevels { { 0, 0, 0, 0, 0, 0 } };
    quint8 loadMask = 0;
    quint8 activeMask = 0;
};

// How the board drives one pin: released, or driven to low or high behind its
// driver resistance (the two nibbles of the pin byte: high nibble = driven, low
// nibble = level).
struct PinDrive {
    bool driven = false;
    bool high = false;
    bool operator==(const PinDrive& other) const
    {
        return driven == other.driven && high == other.high;
    }
};

// The board's side of the circuit.
struct BoardDrives {
    static constexpr double driverOhms = 1000;
    static constexpr double highVolts = 5.0;
    static constexpr double measureOhms = 1.0e6; // the board's measuring input
    std::array<PinDrive, UnitIo::pinCount> pins {};
    bool analogSupply = false; // "a1": the drivers' high level is there
    bool outputSupply = false; // "dv1"
    bool outputGround = false; // "dg1"
};

// The solved circuit: every pin's voltage, the voltage at each analog input's
// measuring node, and the comparator output of each digital input.
struct IoSolution {
    std::array<double, UnitIo::pinCount> pinVolts {};
    std::array<double, 8> analogNodeVolts {};
    std::array<bool, 4> digitalStates {};
};

// Solves the circuit of a board and the unit on it (io may be null: no unit).
IoSolution solveIo(const BoardDrives& board, const UnitIo* io, const UnitIoState& state);

// The 8-bit reading of a voltage over 0..5 V (rounded, limited to 0..255).
quint8 byteReading(double volts, double fullScale = 5.0);
