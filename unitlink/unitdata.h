#pragma once

#include <QString>

// The unit record: what the read of the unit found out about it.
struct UnitData
{
    QString serialNumber;
    QString generation;
    qint32 hardwareSerial = 0;
    qint32 sequenceNumber = 0;
    QString applicationVersion;
    QString applicationCrc;
    qint32 applicationPages = 0;
    QString bootloaderVersion;
    QString bootloaderCrc;
    QString eepromCrc;
    qint32 eepromSize = 0;
    QString coprocessorCrc;
    qint32 starts = 0;
    qint32 operatingTime = 0;
};
