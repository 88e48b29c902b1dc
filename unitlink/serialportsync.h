#pragma once

#include <QByteArray>
#include <QObject>
#include <functional>

class QSerialPort;

// One synchronous serial link to a unit or a connector board. Every exchange
// blocks the caller until the answer is complete by its command's rule or the
// deadline has passed; the outcome is left in timedOut and echoMismatch.
class SerialPortSync : public QObject {
    Q_OBJECT
public:
    // The command set of unit and connector board. The values are fixed; a few
    // (program, receiveOneChar, programCo) only name a receive mode.
    enum Commands {
        version = 0,
        whoIsThere,
        startApplication,
        readEEPROMCRC,
        readCoprocessorCRC,
        startBootloader,
        writeEEPROM,
        readBootloaderCRC,
        readApplicationCRC,
        readEEPROM,
        configVX, // 10
        endConfig,
        program,
        pc20,
        pc10,
        setCoding,
        enableLines,
        receiveOneChar,
        initializeISP,
        readSignature,
        setFuses, // 20
        eraseFlash,
        startProg,
        powerSwitchOn,
        powerSwitchOff,
        idleModeLED,
        activeModeLED,
        greenModeLED,
        redModeLED,
        a0,
        QKBa1, // 30
        QKBsetPin,
        QKBsetAllPin,
        QKBdv1,
        QKBdv0,
        QKBdg1,
        QKBdg0,
        QKBaPin,
        QKBa,
        programCo,
        readCRC, // 40
        setLockbits,
        deactivateISP,
        disableLines,
        disableCoding,
        readDIn,
        setDOut,
        readAIn,
        setAOut,
        mCmd,
        disableAllCoding, // 50
        OCmd,
        testAutostart,
        startBootloaderVX6,
        startApplicationVX6,
        VX6ReadEEPROMBlock,
        VX6WriteEEPROMBlock,
        initializeAWIREVX6,
        eraseFlashVX6,
        setFusesVX6,
        setLockBitVX6, // 60
        deactivateAWIREVX6,
        readCoProcCRCVX6,
        writeFlashCoVX6,
        stopCalcMachine,
        startCalcMachine // 65
    };
    Q_ENUM(Commands)

    explicit SerialPortSync(QObject* parent = nullptr);
    ~SerialPortSync() override;

    // Opens the named port (115200 8N1, no flow control) and clears its buffers.
    // Returns false when it cannot be opened, also when it is open already.
    // Opening clears writeFailed: a short write spoils only the session it happened in.
    // On Linux it asks the port's driver for low-latency mode, which closing (also by
    // destroying the link) switches off again when opening switched it on.
    bool openPort(const QString& portName);
    void closePort();
    bool isOpen() const;

    // Waits up to 150 ms for bytes and returns what is readable (possibly nothing).
    QByteArray readChunk();
    // Writes the bytes at once and waits up to 1000 ms for them to leave.
    void writeFrame(const QByteArray& bytes);
    // Writes byte by byte, reading after each; returns what came back (the echo).
    QByteArray writeEchoed(const QByteArray& bytes);
    // Collects an answer by the completion rule of mode; already holds the bytes
    // that came in earlier for the same command, expected a length (OCmd).
    QByteArray receive(Commands mode, const QByteArray& already, int expected = 0);
    // The one entry point: builds the frame, sends it, collects and checks the answer.
    // count is the number of bytes for OCmd and the VX6 EEPROM block commands.
    QByteArray sendCommand(Commands command, const QByteArray& data = QByteArray(), int count = 0);

    // Outcome of the last command; callers may clear them, or set timedOut themselves.
    bool timedOut = false;
    bool echoMismatch = false;

    // Runs between two exchanges: at the start of every command, between the frames of
    // the VX6 EEPROM block commands and after the pause before a pin command; never
    // while a frame is sent or its answer collected. The owner lets the window repaint
    // here during long sequences.
    std::function<void()> betweenExchanges;

    // Echo bookkeeping of a writeEEPROM sequence, set up by the caller.
    QByteArray echoLog;
    QByteArray previousFrame;
    int echoPosition = 0;
    int frameCount = 0;

private:
    // Waits up to ms for bytes and returns everything readable as soon as some arrived.
    QByteArray waitForBytes(int ms);
    void clearBuffers();
    QByteArray writeEepromFrame(const QByteArray& entry);
    QByteArray readVx6Block(const QByteArray& address, int count);
    QByteArray writeVx6Block(const QByteArray& data, int count);
    void runBetweenExchanges();

    QSerialPort* port = nullptr;
    // A write took fewer bytes than asked: the frame is lost, so nothing read afterwards
    // can be its answer. Reads return nothing until the port is opened again.
    bool writeFailed = false;
    // Opening switched the driver's low-latency mode on; closing switches it off.
    bool lowLatencyToRelease = false;
    // A command runs: a command it sends itself (the version command that fetches the
    // rest of a late EEPROM echo) is part of it, not a new exchange.
    bool inCommand = false;
};
