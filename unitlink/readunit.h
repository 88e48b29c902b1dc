#pragma once

#include <QObject>
#include <QStringList>

class SharedVar;
struct UnitData;

// Reads everything the system needs to know about the connected unit into the
// unit record of the shared state: serial number, generation, versions,
// checksums and counters. Classic units are read command by command, VX6 units
// from their EEPROM block (restarting them into the bootloader when needed).
class ReadUnit : public QObject
{
    Q_OBJECT
public:
    ReadUnit(QObject *parent, SharedVar *shared);

    // Reads the unit found by discovery into an emptied record (the VX6 flag and block
    // cleared as well); operation is "ReadUnit", "ProgramUnit" or "TestUnit". Returns
    // true when the read failed (already reported).
    bool readUnit(const QString &operation);

    static void clearUnitData(UnitData &data);
    // "01.02.03-ABCD-0000042" from hardware serial 10203, middle "ABCD" and number 42.
    static QString formatSerialNumber(qint32 hardwareSerial, const QByteArray &middle,
                                      qint32 number);

private:
    bool readClassicUnit(const QString &operation, const QString &portName);
    bool readVx6Unit(const QString &operation, const QString &portName);
    // Reads the coprocessor checksum of a classic unit; true when it failed.
    bool readCoprocessorChecksum();
    // Reads consecutive EEPROM bytes of a classic unit as hexadecimal text, the
    // byte at the lowest address first; empty when an exchange failed.
    QString readEepromBytes(int firstAddress, int count);
    // Writes two bytes of the autostart marker (FF2, FF3); true when it failed.
    bool writeAutostartMarker(const QString &first, const QString &second);
    void setSerialNumber(qint32 hardwareSerial, const QByteArray &middle, qint32 number);
    bool exchangeFailed() const;
    bool fail(const char *code);

    SharedVar *shared;
    QStringList serialParts;
    QString serialHead;
    QStringList serialHeadParts;
};
