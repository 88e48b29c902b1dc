#pragma once

#include "simulatedunit.h"

#include <QSet>
#include <array>

// A unit of the classic family (identity codes 01 to 04). Single-letter commands
// are answered as a whole; EEPROM reads and writes, the coding commands and the
// coprocessor commands are echoed byte by byte as they come in. Its 4 KiB EEPROM
// ends with the map of counters, serial number parts and the autostart marker
// (B3 98 at FF2/FF3). Its bootloader takes a flash stream after "p"; its
// application programs the two coprocessors ("fo", "fi", "fs", "fu", "fe", "fh"
// and records, "fc", "fl", "fd", "fp"). Its application also carries the unit's
// side of the test: the calculation cycle ("c" starts it, "d" stops it), the
// input snapshot ("m"), the inputs ("l", "a"), the outputs ("L", "w") and the
// configuration area read back ("O"); the configuration in the EEPROM takes effect
// when the application starts.
class ClassicUnit : public SimulatedUnit {
public:
    ClassicUnit(const QString& portName, DeviceHost* host, const UnitContents& contents,
        bool attachedToBoard);

    QString kind() const override { return QStringLiteral("classic unit"); }
    UnitIoState ioState() const override;

protected:
    void powerSwitched() override;
    void takeByte(char byte) override;
    void resetParser() override;
    quint32 ownSequenceNumber() const override;
    void resetSession() override;

private:
    void startFrame(char letter);
    void continueFrame(char byte);
    void coprocessorCommand(const QByteArray& frame);
    void echo(char byte);
    void startBootloader();
    bool autostartMarkerSet() const;
    QByteArray applicationChecksumText() const;
    QByteArray coprocessorChecksumText() const;
    UnitContents::IspCoprocessor* selected();
    // The application starts: it loads the input modes from the configuration,
    // its outputs are off and its calculation runs.
    void applicationStarted();
    bool application() const { return runState == DeviceBench::UnitState::Application; }
    bool ioCommand(char letter);
    void finishIoFrame(const QByteArray& bytes);
    void writeCell(int address, quint8 value);
    // The entries of the input snapshot as the calculation samples them.
    QByteArray sampleInputs();
    QByteArray snapshotAnswer();
    QByteArray analogReadings();
    quint8 digitalInputWord();

    // Length of the frame being echoed (0: none).
    int frameLength = 0;
    // The bootloader's stream has taken nothing but its "p" yet: a "c" next makes
    // it the command "pc10"/"pc20" instead.
    bool streamOnlyP = false;

    // The in-system programmer: programming lines of coprocessor 0 enabled, the
    // coprocessor in programming mode (-1: none), records accepted after "fh".
    bool linesEnabled = false;
    int ispTarget = -1;
    bool ispProgramming = false;

    // The application's I/O: output register, analog output levels, input modes,
    // whether the calculation runs, and the snapshot it took when it stopped.
    quint16 outputRegister = 0;
    std::array<int, 6> analogLevels { { 0, 0, 0, 0, 0, 0 } };
    quint8 loadMask = 0;
    quint8 activeMask = 0;
    bool calculating = false;
    QByteArray heldEntries;
    // Cells of writeOnceCells that were written once already.
    QSet<int> writtenOnce;
};
