#include "simulatedunit.h"

#include <QJsonArray>

SimulatedUnit::SimulatedUnit(
    const QString& portName, DeviceHost* deviceHost, const UnitContents& contents, bool attachedToBoard)
    : SimulatedDevice(portName, deviceHost)
    , config(contents)
    , memory(contents.eepromImage())
    , dataEeprom(contents.family == UnitContents::Family::Vx6 ? contents.vx6EepromData()
                                                              : QByteArray())
    , runState(DeviceBench::UnitState::Unpowered)
    , powered(!attachedToBoard)
{
    if (powered)
        runState = powerOnState();
}

bool SimulatedUnit::listening() const
{
    return powered && runState != DeviceBench::UnitState::Restarting;
}

DeviceBench::UnitState SimulatedUnit::powerOnState() const
{
    return config.startsInBootloader || !config.applicationValid
        ? DeviceBench::UnitState::Bootloader
        : DeviceBench::UnitState::Application;
}

void SimulatedUnit::setPower(bool on)
{
    if (on == powered)
        return;
    powered = on;
    newRun();
    silence();
    resetParser();
    if (inFrame())
        endFrame(false);
    if (portAway) {
        // Power removed or restored while the port was away: it is there again.
        portAway = false;
        host->setPortPresent(this, true);
    }
    runState = on ? powerOnState() : DeviceBench::UnitState::Unpowered;
}

void SimulatedUnit::setEeprom(const QByteArray& bytes)
{
    memory.replace(0, qMin(bytes.size(), memory.size()), bytes.left(memory.size()));
}

QByteArray SimulatedUnit::runningVersion() const
{
    return runState == DeviceBench::UnitState::Bootloader ? config.bootloaderVersion
                                                          : config.applicationVersion;
}

QByteArray SimulatedUnit::identification() const
{
    return "v" + runningVersion() + "\r\n";
}

QByteArray SimulatedUnit::checksumAnswer(char letter, const QByteArray& checksum, bool consistent)
{
    QByteArray second = checksum;
    if (!consistent) {
        // Another four digits: the application's stored checksum does not match
        // the one the bootloader computes over the flash.
        bool ok = false;
        const uint value = checksum.toUInt(&ok, 16);
        second = QByteArray::number(ok ? (~value & 0xFFFF) ^ 0x0101 : 0xDEAD, 16)
                     .toUpper()
                     .rightJustified(4, '0');
        if (second == checksum)
            second = "0000";
    }
    return QByteArray(1, letter) + checksum + second;
}

QJsonObject SimulatedUnit::summary() const
{
    QJsonObject object = SimulatedDevice::summary();
    object.insert("family", config.family == UnitContents::Family::Vx6 ? "VX6" : "classic");
    object.insert("identityCode", QString::fromLatin1(config.identityCode()));
    object.insert("state", DeviceBench::stateName(runState));
    object.insert("restarts", restartCounter);
    // The EEPROM in lines of 32 bytes, each "address: hex".
    QJsonArray lines;
    constexpr int lineBytes = 32;
    for (int i = 0; i < memory.size(); i += lineBytes) {
        lines.append(QStringLiteral("%1: %2")
                         .arg(QString::number(i, 16).toUpper().rightJustified(3, QLatin1Char('0')))
                         .arg(QString::fromLatin1(memory.mid(i, lineBytes).toHex().toUpper())));
    }
    object.insert("eeprom", lines);
    return object;
}

QByteArray hexByte(quint8 value)
{
    return QByteArray::number(value, 16).toUpper().rightJustified(2, '0');
}

bool parseHexByte(const QByteArray& digits, quint8* value)
{
    bool ok = false;
    const uint v = digits.toUInt(&ok, 16);
    if (!ok || digits.size() != 2)
        return false;
    *value = quint8(v);
    return true;
}
