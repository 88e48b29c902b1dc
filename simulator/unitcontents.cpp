/*
 * Builds the default contents of classic, product 33 and VX6 units, and lays those contents out as
 * byte images. eepromImage writes a classic unit's 4 KiB map least significant byte first, or a
 * VX6 unit's 512-byte block with 32-bit fields most significant byte first. vx6EepromData builds
 * the separate VX6 EEPROM proper, holding only its checksum and size. Every byte no field covers
 * stays 0xFF.
 */
#include "unitcontents.h"

namespace {

// Classic EEPROM map (4 KiB; multi-byte values least significant byte first).
constexpr int classicSize = 4096;
// Fields reach the end of the 4 KiB map. The four operating times take FE0-FE7 just before the
// checksum at FE8, and the running number takes FFC-FFF.
constexpr int startsAddress = 0xFDE;
constexpr int operatingTimeAddress = 0xFE0;
constexpr int eepromChecksumAddress = 0xFE8;
constexpr int eepromSizeAddress = 0xFEA;
constexpr int productCodeAddress = 0xFC2;
constexpr int applicationPagesAddress = 0xFEE;
constexpr int markerAddress = 0xFF2;
constexpr int hardwareSerialAddress = 0xFF4;
constexpr int middleAddress = 0xFF8;
constexpr int sequenceAddress = 0xFFC;

// VX6 block (512 bytes from address 80800000; 32-bit values most significant
// byte first): the image descriptor and the serial number parts.
constexpr int vx6Size = 512;
// These are offsets into the 512-byte block, each the start of a four-byte field: the checksum
// takes 456-459 and the size 460-463.
constexpr int vx6EepromChecksum = 456;
constexpr int vx6EepromSize = 460;
constexpr int vx6ApplicationChecksum = 464;
constexpr int vx6ApplicationPages = 468;
constexpr int vx6Marker = 480;
constexpr int vx6HardwareSerial = 492;
constexpr int vx6Middle = 496;
constexpr int vx6Sequence = 500;
// The marker as a 32-bit value: the application is valid and starts by itself,
// or it is marked invalid.
constexpr quint32 vx6MarkerValid = 0x000098B3;
constexpr quint32 vx6MarkerInvalid = 0x0000FFFF;

constexpr char erased = char(0xFF);

// VX6 EEPROM proper: checksum (16 bits) and size (24 bits), most significant
// byte first, at its end.
constexpr int vx6DataChecksum = 0x27FA;
constexpr int vx6DataSize = 0x27FD;

// The value is written least significant byte first, and bits beyond `bytes` are dropped. 0x1234
// with two bytes gives 34 12, and 10203 with four gives DB 27 00 00.
void putLittle(QByteArray& image, int address, quint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        image[address + i] = char((value >> (8 * i)) & 0xFF);
}

// Always four bytes, most significant first: 0x98B3 gives 00 00 98 B3.
void putBig(QByteArray& image, int offset, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        image[offset + i] = char((value >> (8 * (3 - i))) & 0xFF);
}

void putCharacters(QByteArray& image, int at, const QByteArray& characters)
{
    // The text is padded with blanks or cut to exactly four bytes, so the image keeps its size.
    // "AB" becomes "AB  ".
    const QByteArray four = characters.leftJustified(4, ' ', true);
    image.replace(at, 4, four);
}

} // namespace

UnitContents UnitContents::classic(const QByteArray& identityCode)
{
    UnitContents contents;
    contents.family = Family::Classic;
    contents.applicationVersion = "A01.02." + identityCode + ".05";
    contents.bootloaderVersion = "B02.01." + identityCode + ".07";
    return contents;
}

QByteArray UnitContents::product33Configuration()
{
    // As a unit leaves the factory: the digital inputs plain, none reported active.
    return QByteArray::fromHex("10000625000800012400040A00000000852300000000008524000100"
                               "00004788000FBBFF01240023002300FF");
}

UnitContents UnitContents::product33()
{
    UnitContents contents = classic("02");
    contents.hardwareSerial = 20203; // generation "2"
    contents.productCode = 33;
    contents.setConfiguration(product33Configuration());
    contents.io = UnitIo::product33();
    return contents;
}

void UnitContents::setConfiguration(const QByteArray& bytes)
{
    configuration = bytes;
    // The checksum is kept as four upper-case hex digits and the size as the byte count, 44 for
    // the product 33 configuration.
    eepromChecksum = QByteArray::number(crc16(bytes), 16).toUpper().rightJustified(4, '0');
    eepromSize = quint16(bytes.size());
}

UnitContents UnitContents::vx6(const QByteArray& identityCode)
{
    UnitContents contents;
    contents.family = Family::Vx6;
    contents.applicationVersion = "A03.00." + identityCode + ".01";
    contents.bootloaderVersion = "B01.20." + identityCode + ".01";
    contents.applicationChecksum = "C0DE";
    contents.bootloaderChecksum = "B007";
    contents.eepromChecksum = "E2E2";
    contents.eepromSize = 512;
    contents.applicationPages = 240;
    contents.coprocessor = Coprocessor::Unknown;
    return contents;
}

QByteArray UnitContents::identityCode() const
{
    // Texts shorter than nine characters give a shorter code or an empty one.
    return applicationVersion.mid(7, 2);
}

int UnitContents::eepromBytes() const
{
    return family == Family::Vx6 ? vx6Size : classicSize;
}

QByteArray UnitContents::eepromImage() const
{
    QByteArray image(eepromBytes(), erased);
    // VX6 units return here. The configuration and the product code belong to the classic map
    // only.
    if (family == Family::Vx6) {
        putBig(image, vx6EepromChecksum, eepromChecksum.toUInt(nullptr, 16));
        putBig(image, vx6EepromSize, eepromSize);
        putBig(image, vx6ApplicationChecksum, applicationChecksum.toUInt(nullptr, 16));
        putBig(image, vx6ApplicationPages, applicationPages);
        putBig(image, vx6Marker, autostartMarker ? vx6MarkerValid : vx6MarkerInvalid);
        putBig(image, vx6HardwareSerial, hardwareSerial);
        putCharacters(image, vx6Middle, middleCharacters);
        putBig(image, vx6Sequence, sequenceNumber);
        return image;
    }
    // The configuration is copied from address 0 and cut at 4096 bytes. The fields written after
    // it overwrite any part that reaches their addresses.
    image.replace(0, qMin(configuration.size(), classicSize), configuration.left(classicSize));
    image[productCodeAddress] = char(productCode);
    putLittle(image, startsAddress, starts, 2);
    for (int i = 0; i < 4; ++i)
        putLittle(image, operatingTimeAddress + 2 * i, operatingTime[size_t(i)], 2);
    // A checksum text that is not hexadecimal becomes 0 here, as QByteArray::toUInt returns on
    // failure.
    putLittle(image, eepromChecksumAddress, eepromChecksum.toUInt(nullptr, 16), 2);
    putLittle(image, eepromSizeAddress, eepromSize, 2);
    putLittle(image, applicationPagesAddress, applicationPages, 2);
    // Without the marker these two bytes stay FF FF. With it they hold 0x98B3, least significant
    // byte first.
    if (autostartMarker) {
        image[markerAddress] = char(0xB3);
        image[markerAddress + 1] = char(0x98);
    }
    putLittle(image, hardwareSerialAddress, hardwareSerial, 4);
    putCharacters(image, middleAddress, middleCharacters);
    putLittle(image, sequenceAddress, sequenceNumber, 4);
    return image;
}

QByteArray UnitContents::vx6EepromData() const
{
    QByteArray image(vx6EepromBytes, erased);
    const quint32 checksum = eepromChecksum.toUInt(nullptr, 16);
    // For example, "E2E2" and a size of 512 give E2 E2 at 27FA and 00 02 00 at 27FD.
    image[vx6DataChecksum] = char((checksum >> 8) & 0xFF);
    image[vx6DataChecksum + 1] = char(checksum & 0xFF);
    for (int i = 0; i < 3; ++i)
        image[vx6DataSize + i] = char((quint32(eepromSize) >> (8 * (2 - i))) & 0xFF);
    return image;
}
