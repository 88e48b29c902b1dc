#pragma once

#include "hexreceiver.h"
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
    const UnitIo& io() const { return config.io; }
    // VX6 units: the EEPROM proper that the bootloader's second stream writes.
    QByteArray vx6EepromData() const { return dataEeprom; }

    // What the unit drives on its inputs and outputs now (none for units without
    // the I/O of a product).
    virtual UnitIoState ioState() const;

    QJsonObject summary() const override;

protected:
    // The power was switched (the run state is already the new one).
    virtual void powerSwitched() { }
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

    // Streams of Intel HEX records: the bootloader's into the flash (or a VX6
    // unit's EEPROM proper), the in-system programmer's into a coprocessor.
    enum class Target { Flash, Eeprom, Coprocessor0, Coprocessor1, Vx6Coprocessor };
    void startStream(Target target, const QByteArray& key);
    // Takes a byte while a stream runs: records (echoed, checked, descrambled and
    // written), the coding commands, and line ends or other characters between
    // records (echoed, ignored). Returns false for a letter or "!": the stream has
    // ended and the caller takes the byte as a command.
    bool takeStreamByte(char byte);
    // Forgets a record or coding command under way (a stalled frame, a reset).
    void abortStreamFrame();
    // "N1" descrambles from now on, with the keystream seeded by the unit's own
    // running number; "N0" (and any other digit) stops it.
    void setCoding(char digit);
    virtual quint32 ownSequenceNumber() const = 0;
    // The unit starts afresh (power, VX6 restart): no stream, no coding.
    virtual void resetSession();
    // Whether a memory holds what programming wrote (then its checksum is computed
    // from it) rather than the factory contents the unit only knows the checksum of.
    bool flashProgrammed = false;
    bool coprocessor0Programmed = false;

    // Four upper-case hexadecimal digits.
    static QByteArray hex4(quint16 value);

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
    void applyRecord();
    void writeRecordData(quint32 address, const QByteArray& data);

    bool powered;
    int runNumber = 0;

    Target streamTarget = Target::Flash;
    RecordReceiver receiver;
    Keystream keystream;
    bool coding = false;
    bool codingDigitPending = false;
    bool streamErased = false;
    quint32 extendedBase = 0;
};

// A byte as two upper-case hexadecimal digits.
QByteArray hexByte(quint8 value);
// Two hexadecimal digits (either case) as a byte; false when they are not.
bool parseHexByte(const QByteArray& digits, quint8* value);
