#pragma once

#include "simulateddevice.h"
#include "unitcontents.h"

// What both unit families share: power from the connector board (or always on),
// the running program (application or bootloader), the version and checksum
// answers, and the EEPROM image. Units attached to a board lose everything but
// their EEPROM when the power goes off and start afresh when it comes back.
class SimulatedUnit : public SimulatedDevice {
public:
    SimulatedUnit(const QString& portName, DeviceHost* host, const UnitContents& contents,
        bool attachedToBoard);

    bool listening() const override;

    void setPower(bool on);
    bool isPowered() const { return powered; }
    DeviceBench::UnitState state() const { return runState; }
    int restarts() const { return restartCounter; }

    QByteArray eeprom() const { return memory; }
    void setEeprom(const QByteArray& bytes);
    UnitContents contents() const { return config; }
    // VX6 units: the EEPROM proper that the bootloader's second stream writes.
    QByteArray vx6EepromData() const { return dataEeprom; }

    QJsonObject summary() const override;

protected:
    // The version text of the running program.
    QByteArray runningVersion() const;
    // "v" and the running version, then CR LF: the identification answer.
    QByteArray identification() const;
    // The letter and the checksum twice; the second copy differs when the
    // checksum is not consistent (an invalid application).
    static QByteArray checksumAnswer(
        char letter, const QByteArray& checksum, bool consistent = true);
    // The program the unit runs after power-on.
    DeviceBench::UnitState powerOnState() const;

    // Restarts (power cycles and VX6 restarts) make scheduled actions of an earlier
    // run void: an action checks that the run it was scheduled in is still current.
    int run() const { return runNumber; }
    void newRun() { ++runNumber; }

    UnitContents config;
    QByteArray memory;
    QByteArray dataEeprom;
    DeviceBench::UnitState runState;
    int restartCounter = 0;
    bool portAway = false;

private:
    bool powered;
    int runNumber = 0;
};

// A byte as two upper-case hexadecimal digits.
QByteArray hexByte(quint8 value);
// Two hexadecimal digits (either case) as a byte; false when they are not.
bool parseHexByte(const QByteArray& digits, quint8* value);
