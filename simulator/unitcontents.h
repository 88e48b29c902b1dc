#pragma once

#include "unitio.h"
#include "unitmemory.h"

#include <QByteArray>
#include <QList>
#include <array>

// What a simulated unit holds and how it answers: its family, versions, checksums,
// serial number parts, counters, autostart marker and a few timings.
//
// Version texts are the 12 characters that the unit puts after the first byte of
// its identification answer: the first character is 'A' (application) or 'B'
// (bootloader), followed by four two-digit groups separated by "."; the third group
// is the identity code, at positions 7 and 8 counted from 0 ("A01.02.04.05": code
// "04"). Any bytes may be used (quotes, backslashes) to test how texts from the unit
// travel on.
struct UnitContents {
    enum class Family { Classic, Vx6 };
    // Answer of a classic unit to the coprocessor checksum command: the checksum,
    // the text "Unknown" (no coprocessor fitted), or nothing beyond the echo.
    enum class Coprocessor { Present, Unknown, EchoOnly };

    Family family = Family::Classic;
    QByteArray applicationVersion = "A01.02.02.05";
    QByteArray bootloaderVersion = "B02.01.02.07";

    // Power-on state: the application runs unless this is set or the application
    // is not valid.
    bool startsInBootloader = false;
    // An invalid application reports two different checksums and is never started.
    bool applicationValid = true;
    // Four hexadecimal digits each; the unit reports every checksum twice.
    QByteArray applicationChecksum = "5A3C";
    QByteArray bootloaderChecksum = "1F2E";
    QByteArray eepromChecksum = "7B10";
    // Eight characters, reported after the echo of "fC".
    QByteArray coprocessorChecksum = "00C3A51E";
    Coprocessor coprocessor = Coprocessor::Present;

    // Serial number parts: hardware serial, the four middle characters and the
    // running number (10203, "ABCD", 42 make the serial number 01.02.03-ABCD-0000042).
    quint32 hardwareSerial = 10203;
    QByteArray middleCharacters = "ABCD";
    quint32 sequenceNumber = 42;

    // Counters of the classic EEPROM map (all 16-bit, least significant byte first).
    quint16 starts = 17;
    std::array<quint16, 4> operatingTime = { { 100, 200, 300, 400 } };
    quint16 eepromSize = 4096;
    quint16 applicationPages = 96;
    bool autostartMarker = true;

    // After "b", a unit whose autostart marker is set and whose application is
    // valid starts its application again by itself after this pause.
    int autostartDelayMs = 20;
    // Classic units: the echo of the last N bytes of each EEPROM write frame is
    // held back until the next byte comes in, as a busy unit does (0: immediate).
    int writeEchoLagBytes = 0;
    // VX6 units: after a restart command the USB serial port disappears after
    // vanishDelayMs and comes back restartPauseMs after the command.
    int vanishDelayMs = 50;
    int restartPauseMs = 1500;

    // The main processor's flash, written by the bootloader's stream. Once a stream
    // (or a test) has written it, the application checksum ("A") is computed from
    // it: classic units CRC-16 over 256-byte pages from the lowest address written,
    // VX6 units the word sum from the lowest to the highest address written. Until
    // then the unit reports applicationChecksum, the factory application's.
    UnitMemory flash;

    // Classic units: the coprocessors behind the application's in-system
    // programmer ("fo", "fi", "fs", ... "fp"). Coprocessor 0 (signature 1E 92 05,
    // pages of 64 bytes) needs its programming lines enabled ("fo") first;
    // coprocessor 1 (1E 97 81, pages of 256) does not. "fC" reports coprocessor 0's
    // checksum in pages of 64 once its memory was written, coprocessorChecksum
    // until then.
    struct IspCoprocessor {
        QByteArray signature; // the three signature bytes
        int pageSize = 64;
        bool fitted = true; // not fitted: initializeISP is refused
        UnitMemory memory;
    };
    std::array<IspCoprocessor, 2> ispCoprocessors {
        { { QByteArray::fromHex("1E9205"), 64, true, UnitMemory() },
            { QByteArray::fromHex("1E9781"), 256, true, UnitMemory() } }
    };

    // VX6 units: the coprocessor behind the application's AWIRE programmer ("pa",
    // "pe", "pf" + records, "pu", "pl", "pA", "pC"). After "pA" its checksum is
    // not ready for this many "pC" reads (they end in '-' instead of '!').
    UnitMemory vx6Coprocessor;
    int vx6CoprocessorBusyReads = 2;

    // Classic units: the product code at EEPROM FC2 (erased, FF, unless set), and
    // whether it can be read at all (a cell that cannot be read is answered with
    // its echo only).
    quint8 productCode = 0xFF;
    bool productCodeReadable = true;
    // Classic units: the configuration area from EEPROM 000. setConfiguration puts
    // it there and its checksum (CRC-16 as for the flash, over its bytes) and
    // length into eepromChecksum and eepromSize (FE8-FEB), as the unit holds them
    // after a configuration was written. Empty: the area is erased.
    QByteArray configuration;
    void setConfiguration(const QByteArray& bytes);
    // Classic units: EEPROM cells that take the first write of the device's life
    // and keep that value, ignoring every later write (the echo still comes back).
    QList<int> writeOnceCells;
    // The inputs and outputs wired to the connector board's pins (none unless
    // fitted).
    UnitIo io;

    // A classic unit of the identity code ("01" to "04") with the default contents.
    static UnitContents classic(const QByteArray& identityCode = "02");
    // A classic unit of generation 2 (hardware serial 20203) and product code 33:
    // identity code 02, its factory configuration of 44 bytes in the EEPROM (with
    // checksum and length), and the inputs and outputs of product 33 on the pins.
    static UnitContents product33();
    // The factory configuration of product33().
    static QByteArray product33Configuration();
    // A VX6 unit of the identity code ("06" or "07").
    static UnitContents vx6(const QByteArray& identityCode = "06");

    // The identity code of the application version text (positions 7 and 8).
    QByteArray identityCode() const;
    // Size of the unit's EEPROM image: 4096 bytes classic, the 512-byte block VX6.
    int eepromBytes() const;
    // The EEPROM image these contents describe; unused bytes are FF. Classic units
    // hold their EEPROM checksum at FE8 (low byte) and FE9 (high byte).
    QByteArray eepromImage() const;
    // VX6 units: the EEPROM proper (vx6EepromBytes), which the bootloader's second
    // stream writes; its checksum (eepromChecksum) at 27FA (high byte) and 27FB, its
    // size (eepromSize) at 27FD-27FF, most significant byte first; the rest FF.
    static constexpr int vx6EepromBytes = 0x2800;
    QByteArray vx6EepromData() const;
};
