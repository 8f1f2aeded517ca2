#!/usr/bin/python3
"""One check request (code 10) to a Korvel terminal with pyserial, as a short script would send
it: the reference that `korvel check` is measured against (bench section cli). Exit 0 when the
terminal answers with the accepted tag "o", 2 otherwise. Usage: check_pyserial.py PORT [ADDRESS]"""
import sys

import serial

START, END, HOST = 2, 3, 255


def frame(address, payload):
    check = START ^ HOST ^ address ^ (len(payload) + 3)
    for b in payload:
        check ^= b
    return bytes([START, HOST, address, len(payload) + 3]) + payload + b"%02X" % check + bytes([END])


def main():
    port, address = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 150
    with serial.Serial(port, 115200, timeout=1) as line:
        line.write(frame(address, bytes([10])))
        head = line.read(4)
        if len(head) < 4 or head[0] != START:
            return 2
        rest = line.read(head[3])
        return 0 if rest[:1] == b"o" else 2


if __name__ == "__main__":
    sys.exit(main())
