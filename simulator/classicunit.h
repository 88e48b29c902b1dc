#pragma once

#include "simulatedunit.h"

// A unit of the classic family (identity codes 01 to 04). Single-letter commands
// are answered as a whole; EEPROM reads and writes and the coprocessor checksum
// are echoed byte by byte as they come in. Its 4 KiB EEPROM ends with the map of
// counters, serial number parts and the autostart marker (B3 98 at FF2/FF3).
class ClassicUnit : public SimulatedUnit {
public:
    ClassicUnit(const QString& portName, DeviceHost* host, const UnitContents& contents,
        bool attachedToBoard);

    QString kind() const override { return QStringLiteral("classic unit"); }

protected:
    void takeByte(char byte) override;
    void resetParser() override;

private:
    void startFrame(char letter);
    void continueFrame(char byte);
    void echo(char byte);
    void startBootloader();
    bool autostartMarkerSet() const;

    // Length of the frame being echoed (0: none).
    int frameLength = 0;
};
