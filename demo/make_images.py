#!/usr/bin/env python3
"""Makes the software images of the demo pages: site/program-images.js.

The program page programs them into the simulated unit of product 33 (generation 2,
with its coprocessors); the test page hands the same images over, so that the test
finds on the unit the software that was just programmed.

- strOutputF, the main flash: 24 KiB (a stream of about six seconds) of made-up
  application bytes at address 0.
- strOutputF2, coprocessor 1: empty; only units of generation 3 carry it.
- strOutputF3, coprocessor 0: 2 KiB of made-up bytes at address 0.
- strOutputE, the EEPROM: the product's configuration of 44 bytes at 000, the product
  code 33 at FC2 (the test picks its test algorithm by it), and at FE8 (low byte) and
  FE9 the configuration's checksum, the one the unit reports for its EEPROM, at FEA and
  FEB its length.
Records of 16 bytes with CR LF line ends, as the web application hands them over.
Usage: make_images.py [OUTPUT]   (default: site/program-images.js beside this script)
"""
import json
import os
import sys

FLASH_SIZE = 24 * 1024
COPROCESSOR_SIZE = 2 * 1024
RECORD = 16
PRODUCT_CODE = 33
# The configuration of product 33 as it leaves the factory: digital inputs plain, none
# reported active.
CONFIGURATION = bytes.fromhex(
    "10000625000800012400040A00000000852300000000008524000100"
    "00004788000FBBFF01240023002300FF")


def record(address, kind, data):
    body = bytes([len(data), (address >> 8) & 0xFF, address & 0xFF, kind]) + bytes(data)
    checksum = (-sum(body)) & 0xFF
    return ":" + body.hex().upper() + "%02X" % checksum + "\r\n"


def hex_text(chunks):
    """chunks: list of (address, bytes); records of at most 16 bytes, then end of file."""
    text = ""
    for address, data in chunks:
        for offset in range(0, len(data), RECORD):
            text += record(address + offset, 0, data[offset:offset + RECORD])
    return text + record(0, 1, b"")


def made_up_bytes(size, seed):
    # A small linear congruential sequence: looks like code, same bytes on every run.
    value = seed
    out = bytearray()
    for _ in range(size):
        value = (value * 1103515245 + 12345) & 0x7FFFFFFF
        out.append((value >> 16) & 0xFF)
    return bytes(out)


def crc16(data):
    """CRC-16 of the unit's configuration: polynomial 8005, initial 0, not reflected."""
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x8005) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def page_crc(data, page_size):
    """The checksum a unit reports for an image at address 0: over whole pages, the rest
    of the last page read as FF."""
    return crc16(data + b"\xff" * (-len(data) % page_size))


def eeprom_chunks():
    checksum = crc16(CONFIGURATION)
    length = len(CONFIGURATION)
    return [(0x000, CONFIGURATION), (0xFC2, bytes([PRODUCT_CODE])),
            (0xFE8, bytes([checksum & 0xFF, checksum >> 8, length & 0xFF, length >> 8]))]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "site", "program-images.js")
    flash = made_up_bytes(FLASH_SIZE, 0x2F6B)
    coprocessor = made_up_bytes(COPROCESSOR_SIZE, 0x51C3)
    images = {
        "strOutputF": hex_text([(0, flash)]),
        "strOutputF2": "",
        "strOutputF3": hex_text([(0, coprocessor)]),
        "strOutputE": hex_text(eeprom_chunks()),
    }
    # What the pages show of the images: the checksums a unit holding them reports.
    checksums = {
        "application": "%04X" % page_crc(flash, 256),
        "coprocessor": "%04X" % page_crc(coprocessor, 64),
        "eeprom": "%04X" % crc16(CONFIGURATION),
    }
    with open(output, "w") as f:
        f.write("// Made by demo/make_images.py; the software images of the program and test pages.\n")
        f.write("var demoImages = %s;\n" % json.dumps(images, indent=1))
        f.write("var demoChecksums = %s;\n" % json.dumps(checksums))
    print("wrote %s" % output)


if __name__ == "__main__":
    main()
