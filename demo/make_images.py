#!/usr/bin/env python3
"""Makes the images of the demo program page: site/program-images.js.

The main flash image is 24 KiB (a stream of about six seconds) of made-up application bytes at address 0; the EEPROM
image holds a few configuration bytes and, at FE8 (low byte) and FE9, the checksum a
unit reports for its EEPROM once the image is written. The coprocessor images stay
empty: the default simulated unit (generation 1) carries no coprocessor.
Records of 16 bytes with CR LF line ends, as the web application hands them over.
Usage: make_images.py [OUTPUT]   (default: site/program-images.js beside this script)
"""
import json
import os
import sys

FLASH_SIZE = 24 * 1024
RECORD = 16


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


def flash_bytes():
    # A small linear congruential sequence: looks like code, same bytes on every run.
    value = 0x2F6B
    out = bytearray()
    for _ in range(FLASH_SIZE):
        value = (value * 1103515245 + 12345) & 0x7FFFFFFF
        out.append((value >> 16) & 0xFF)
    return bytes(out)


def eeprom_chunks():
    configuration = bytes(range(0x10, 0x30))
    checksum = sum(configuration) & 0xFFFF
    return [(0x000, configuration), (0xFE8, bytes([checksum & 0xFF, checksum >> 8]))]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "site", "program-images.js")
    images = {
        "strOutputF": hex_text([(0, flash_bytes())]),
        "strOutputF2": "",
        "strOutputF3": "",
        "strOutputE": hex_text(eeprom_chunks()),
    }
    with open(output, "w") as f:
        f.write("// Made by demo/make_images.py; the images of the program page.\n")
        f.write("var demoImages = %s;\n" % json.dumps(images, indent=1))
    print("wrote %s" % output)


if __name__ == "__main__":
    main()
