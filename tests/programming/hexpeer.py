#!/usr/bin/python3
"""Reads Intel HEX files with intelhex and checksums them with crcmod, for comparison
with the tool's image functions. Prints one JSON object: file path -> figures.

"agrees" tells whether the file is one where the unit's placement and intelhex's give
the same image: data records in ascending order without overlap, and no record of any
type below the first data address before the last data record (intelhex starts the
image at the lowest data address and places every record at its own address).
"""
import json
import struct
import sys

import crcmod
from intelhex import IntelHex

crc16 = crcmod.mkCrcFun(0x18005, initCrc=0, rev=False, xorOut=0)
MARKER_LINES = ["FF2B3", "FF398"]


def records(path):
    with open(path, encoding="ascii") as f:
        for line in f:
            line = line.strip()
            if line.startswith(":"):
                raw = bytes.fromhex(line[1:])
                yield raw[0], raw[1] << 8 | raw[2], raw[3], raw[4:4 + raw[0]]


def placement(path):
    """(agrees, has extended address records)"""
    extended = 0
    lowest = None
    first = None
    end = None
    has_extended = False
    for count, address, rtype, data in records(path):
        if rtype == 2:
            extended = (data[0] << 8 | data[1]) << 4
            has_extended = True
        elif rtype == 4:
            extended = (data[0] << 8 | data[1]) << 16
            has_extended = True
        address += extended
        lowest = address if lowest is None else min(lowest, address)
        if rtype == 0 and count > 0:
            if first is None:
                first = address
            if lowest != first or (end is not None and address < end):
                return False, has_extended
            end = address + count
    return first is not None, has_extended


def padded(image, size):
    return image + b"\xff" * (-len(image) % size)


def word_sum(image):
    image = padded(image, 4)
    total = sum(struct.unpack(">%dI" % (len(image) // 4), image)) & 0xFFFFFFFF
    return (total ^ (total >> 16)) & 0xFFFF


def figures(path):
    agrees, has_extended = placement(path)
    if not agrees:
        # Overlapping records, for one, are appended by the unit and refused by intelhex.
        return {"agrees": False}
    ih = IntelHex(path)
    low, high = ih.minaddr(), ih.maxaddr()
    image = ih.tobinstr(start=low, end=high)

    def at(position):
        return image[position] if position < len(image) else 0xFF

    out = {
        "agrees": agrees,
        "length": len(image),
        "crc256": "%04X" % crc16(padded(image, 256)),
        "crc64": "%04X" % crc16(padded(image, 64)),
        "wordSum": "%04X" % word_sum(image),
        "vx6EepromCrc": "%02X%02X" % (at(0x27FA), at(0x27FB)),
        "vx6EepromSize": at(0x27FD) << 16 | at(0x27FE) << 8 | at(0x27FF),
    }
    if not has_extended:
        # EEPROM figures use the record addresses as they stand. The files are written
        # in upper case, so the data characters are those of the bytes' upper-case hex.
        addresses = sorted(ih.addresses())
        out["lines"] = ["%03X%02X" % (a, ih[a]) for a in addresses] + MARKER_LINES
        if 0xFE8 in addresses and 0xFE9 in addresses:
            out["storedCrc"] = "%02X%02X" % (ih[0xFE9], ih[0xFE8])
    return out


if __name__ == "__main__":
    json.dump({path: figures(path) for path in sys.argv[1:]}, sys.stdout)
