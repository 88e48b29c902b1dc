#pragma once

#include "fault.h"
#include "pacing.h"
#include "unitcontents.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>
#include <memory>

// A bench of simulated devices, each behind a pseudo-terminal of its own whose
// slave is published as a link named after the port in the ports directory. The
// program finds them there (PROGRAMMING_TOOL_PORTS_DIR) and opens them like real
// USB serial ports. The devices run on a thread of the bench, so a test can drive
// the program's blocking serial link on its own thread; every member below may be
// called from any thread.
//
//     DeviceBench bench(dir.path());
//     bench.addConnectorBoard("ttySIM0");
//     bench.addUnit("ttySIM1", UnitContents::classic("02"), "ttySIM0");
//     bench.addSilentPort("ttySIM2");
//     ... the program runs ...
//     bench.ledHistory("ttySIM0"), bench.eeprom("ttySIM1"), bench.receivedFrames(...)
//
// Adding a device publishes its port at once; the destructor removes every link.
class DeviceBench {
public:
    enum class BoardLed { Off, Idle, Active, Green, Red };
    enum class UnitState { Unpowered, Application, Bootloader, Restarting };

    // One frame as a device took it in. A frame that stopped before it was
    // complete (more than a second without its next byte) is kept as incomplete.
    struct FrameRecord {
        qint64 atMs = 0; // milliseconds since the bench was created
        QByteArray bytes;
        bool complete = true;
        // The command the device took it for (its fault key: "v", "e", "oa", "stream"
        // for the frame that starts a flash stream, ...); empty when it knew none.
        QByteArray command;
    };

    static constexpr const char* defaultBoardVersion = "W01.04.00.00";

    explicit DeviceBench(const QString& portsDir, const Pacing& pacing = Pacing());
    ~DeviceBench();
    DeviceBench(const DeviceBench&) = delete;
    DeviceBench& operator=(const DeviceBench&) = delete;

    QString portsDir() const;
    // Applies to every port from now on (bytes already queued keep their times).
    void setPacing(const Pacing& pacing);
    Pacing pacing() const;

    // Devices. Port names must be unique; adding a name twice fails (returns false),
    // as does a unit attached to a board name that is no board of this bench.
    bool addConnectorBoard(
        const QString& portName, const QByteArray& versionText = defaultBoardVersion);
    // A unit attached to a connector board is unpowered (silent) until the board
    // switches its power on; a unit without a board is always powered.
    bool addUnit(const QString& portName, const UnitContents& contents,
        const QString& boardPortName = QString());
    // A port that takes every byte and never answers.
    bool addSilentPort(const QString& portName);

    // Ports: names of all devices, and where each one's link is (empty while a
    // restarting unit's port is away).
    QStringList portNames() const;
    QString linkPath(const QString& portName) const;
    bool isPortPresent(const QString& portName) const;

    // Faults of one device, applied in the order they were added.
    void addFault(const QString& portName, const Fault& fault);
    void clearFaults(const QString& portName);

    // Probes: what a device received, and the state of boards and units.
    QList<FrameRecord> frameRecords(const QString& portName) const;
    QList<QByteArray> receivedFrames(const QString& portName) const;
    void clearRecords(const QString& portName);

    BoardLed led(const QString& boardPortName) const;
    QList<BoardLed> ledHistory(const QString& boardPortName) const;
    bool powerSwitch(const QString& boardPortName) const;
    QList<bool> powerHistory(const QString& boardPortName) const;

    UnitState unitState(const QString& unitPortName) const;
    bool isPowered(const QString& unitPortName) const;
    // Number of restarts that made the unit's port go away (VX6 units).
    int restartCount(const QString& unitPortName) const;
    // The unit's EEPROM: 4096 bytes for a classic unit, the 512-byte block from
    // address 80800000 for a VX6 unit. setEeprom replaces it (shorter: the rest stays).
    QByteArray eeprom(const QString& unitPortName) const;
    void setEeprom(const QString& unitPortName, const QByteArray& bytes);
    UnitContents contents(const QString& unitPortName) const;

    // Memories the programming writes. flash: the main processor's flash;
    // coprocessorMemory: index 0 and 1 the classic coprocessors, 2 the VX6
    // coprocessor; vx6EepromData: a VX6 unit's EEPROM proper (0x2800 bytes) that
    // the bootloader's second stream writes.
    UnitMemory flash(const QString& unitPortName) const;
    UnitMemory coprocessorMemory(const QString& unitPortName, int index) const;
    QByteArray vx6EepromData(const QString& unitPortName) const;
    // The image descriptor in a VX6 unit's 512-byte block (32-bit values, most
    // significant byte first at offsets 456, 460, 464, 468, 480).
    struct Vx6Descriptor {
        quint32 eepromChecksum = 0;
        quint32 eepromSize = 0;
        quint32 applicationChecksum = 0;
        quint32 applicationLength = 0;
        quint32 marker = 0; // 000098B3: the application starts after a restart
    };
    Vx6Descriptor vx6Descriptor(const QString& unitPortName) const;
    // Every byte the device took in, in order (the frames joined).
    QByteArray receivedBytes(const QString& portName) const;

    // Connector board pins (labels "A1" .. "M4"): how the board drives each one and
    // the voltage it measures there now (what QKBaPin and QKBa report, in volts).
    PinDrive pinDrive(const QString& boardPortName, const QByteArray& label) const;
    double pinVoltage(const QString& boardPortName, const QByteArray& label) const;
    QVector<double> pinVoltages(const QString& boardPortName) const;
    // What a unit drives now: powered, application running, calculation running,
    // output register, analog output levels, input modes of its configuration.
    UnitIoState ioState(const QString& unitPortName) const;
    // A classic unit's configuration area: `length` bytes of its EEPROM from 000.
    QByteArray configurationArea(const QString& unitPortName, int length = 44) const;

    // Everything recorded, as indented JSON: per device its frames, and the board's
    // LED and power histories or the unit's state and EEPROM (hexadecimal).
    QByteArray summaryJson() const;

    static QString ledName(BoardLed led);
    static QString stateName(UnitState state);

private:
    class Private;
    std::unique_ptr<Private> d;
};
