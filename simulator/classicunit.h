#pragma once

#include "simulatedunit.h"

// A unit of the classic family (identity codes 01 to 04). Single-letter commands
// are answered as a whole; EEPROM reads and writes, the coding commands and the
// coprocessor commands are echoed byte by byte as they come in. Its 4 KiB EEPROM
// ends with the map of counters, serial number parts and the autostart marker
// (B3 98 at FF2/FF3). Its bootloader takes a flash stream after "p"; its
// application programs the two coprocessors ("fo", "fi", "fs", "fu", "fe", "fh"
// and records, "fc", "fl", "fd", "fp").
class ClassicUnit : public SimulatedUnit {
public:
    ClassicUnit(const QString& portName, DeviceHost* host, const UnitContents& contents,
        bool attachedToBoard);

    QString kind() const override { return QStringLiteral("classic unit"); }

protected:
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
};
