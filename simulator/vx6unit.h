#pragma once

#include "simulatedunit.h"

#include <QMap>

// A unit of the VX6 family (identity codes 06 and 07). Frames are taken whole and
// answered when complete. Its EEPROM is the 512-byte block from address 80800000,
// read with "E" + address and "E+" per further byte, written with "e" + address +
// value, "e+" + value per further byte and committed with "!". Starting the
// bootloader ("b") or the application ("r") restarts the unit: its USB serial port
// goes away and comes back a little later, with nothing answered. Its bootloader
// takes two streams after "p" (the application flash, then the EEPROM proper);
// its application programs the coprocessor over the AWIRE programmer ("pa", "pe",
// "pf" and records, "pu", "pl", "pA", "pC").
class Vx6Unit : public SimulatedUnit {
public:
    Vx6Unit(const QString& portName, DeviceHost* host, const UnitContents& contents,
        bool attachedToBoard);

    QString kind() const override { return QStringLiteral("VX6 unit"); }

    static constexpr quint32 blockAddress = 0x80800000;

protected:
    void takeByte(char byte) override;
    void resetParser() override;
    quint32 ownSequenceNumber() const override;
    void resetSession() override;

private:
    void startFrame(char letter);
    void continueFrame();
    void programmerCommand(const QByteArray& frame);
    void restartInto(DeviceBench::UnitState target);
    QByteArray valueAt(qint64 address) const;
    bool descriptorMarkerValid() const;

    // Streams the bootloader took since it started or the block was last written:
    // the first goes to the flash, the second to the EEPROM proper.
    int streamsTaken = 0;
    // The AWIRE programmer: a session with the coprocessor, records after "pf",
    // and how many checksum reads are still answered "not ready".
    bool awireSession = false;
    bool awireProgramming = false;
    int checksumBusyReads = 0;

    int frameLength = 0; // 0: no frame under way; -1: length not known yet
    qint64 readAddress = -1;
    qint64 writeAddress = -1;
    // Bytes written since the last "!", committed by it.
    QMap<qint64, quint8> staged;
};
