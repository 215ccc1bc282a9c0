#!/usr/bin/env python3
"""Writes the seed corpus of the receiver fuzzer into corpus/ beside this file.

Each seed starts with the phase byte (0: from the start of the link,
1: after an answered discovery), followed by frames as the target reads them
(see ReceiverFuzzer.cpp). Run it again after changing a seed; the files are
committed.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")

FIRST, LAST, CONT, WHOLE = 1, 2, 0, 3
CONTROL, ENCRYPTED = 0x04, 0x08


def varint(value):
    value &= (1 << 64) - 1
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def field_varint(number, value):
    return varint(number << 3) + varint(value)


def field_bytes(number, data):
    return varint((number << 3) | 2) + varint(len(data)) + data


def payload(msg_type, body=b""):
    return struct.pack(">H", msg_type) + body


def frame(channel, flags, data, total=None):
    header = struct.pack(">BBH", channel, flags, len(data))
    if (flags & 3) == FIRST:
        header += struct.pack(">I", len(data) if total is None else total)
    return header + data


def version_response(status=0, options=b"", major=1, minor=7):
    return payload(2, struct.pack(">HHH", major, minor, status) + options)


PING_TUNING = field_bytes(1, field_bytes(1, field_varint(1, 3000) + field_varint(2, 5)
                                           + field_varint(3, 200) + field_varint(4, 5)))

E = WHOLE | ENCRYPTED
EC = WHOLE | ENCRYPTED | CONTROL

SEEDS = {
    # ---- From the start of the link ----
    "start-version-accepted": [0, frame(0, WHOLE, version_response())],
    "start-version-tuned": [0, frame(0, WHOLE, version_response(0, PING_TUNING))],
    "start-version-refused": [0, frame(0, WHOLE, version_response(1))],
    "start-version-short": [0, frame(0, WHOLE, payload(2, b"\x00\x01\x00"))],
    "start-handshake-garbage": [0, frame(0, WHOLE, version_response()),
                                frame(0, WHOLE, payload(3, b"\x16\x03\x03\x00\x02\x01\x00"))],
    "start-discovery-early": [0, frame(0, WHOLE, payload(5))],
    "start-open-early": [0, frame(1, WHOLE | CONTROL, payload(7, field_varint(1, 0) + field_varint(2, 1)))],
    "start-encrypted-flag": [0, frame(0, E, payload(5))],
    "start-fragmented": [0, frame(0, FIRST, version_response()[:4], total=8),
                         frame(0, LAST, version_response()[4:])],
    "start-huge-total": [0, frame(0, FIRST, b"\x00\x05", total=0xFFFFFFFF)],
    "start-short-control": [0, frame(2, WHOLE | CONTROL, b"\x00")],
    "start-truncated": [0, b"\x00\x03\x00\x10\x00\x02"],
    # ---- After an answered discovery (payloads are plaintext) ----
    "auth-discovery": [1, frame(0, E, payload(5, field_bytes(4, b"label")))],
    "auth-open-and-use": [1, frame(1, EC, payload(7, field_varint(1, 0) + field_varint(2, 1))),
                          frame(1, E, payload(0x8001, b"abc")),
                          frame(1, E, payload(0x8002)),
                          frame(1, EC, payload(9))],
    "auth-open-busy": [1, frame(3, EC, payload(7, field_varint(1, 1) + field_varint(2, 0)))],
    "auth-ping": [1, frame(0, E, payload(11, field_varint(1, 5) + field_varint(2, 1)
                                        + field_bytes(3, b"abc")))],
    "auth-ping-response": [1, frame(0, E, payload(12, field_varint(1, 0)))],
    "auth-focus": [1, frame(0, E, payload(13, field_varint(1, 2))),
                   frame(0, E, payload(18, field_varint(1, 3))),
                   frame(0, E, payload(17, field_varint(1, 2)))],
    "auth-notifications": [1, frame(0, E, payload(23, field_varint(1, 80) + field_varint(2, 60)
                                                  + field_varint(3, 1))),
                           frame(0, E, payload(22, field_bytes(1, field_bytes(1, b"A")
                                                               + field_varint(2, 7)))),
                           frame(0, E, payload(20)),
                           frame(0, E, payload(16))],
    "auth-byebye": [1, frame(0, E, payload(15, field_varint(1, 1)))],
    "auth-fragmented-ping": [1, frame(0, FIRST | ENCRYPTED,
                                      payload(11, field_varint(1, 9) + field_bytes(3, b"x" * 20))[:10],
                                      total=len(payload(11, field_varint(1, 9)
                                                        + field_bytes(3, b"x" * 20)))),
                             frame(0, LAST | ENCRYPTED,
                                   payload(11, field_varint(1, 9) + field_bytes(3, b"x" * 20))[10:])],
    "auth-plain-after-auth": [1, frame(0, WHOLE, payload(5))],
    "auth-version-again": [1, frame(0, E, version_response())],
    "auth-handshake-again": [1, frame(0, E, payload(3, b"\x16\x03\x03"))],
    "auth-unexpected-types": [1, frame(0, E, payload(4)), frame(0, E, payload(255)),
                              frame(0, E, payload(65535)), frame(0, E, b"\x00")],
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, parts in SEEDS.items():
        data = bytes([parts[0]]) + b"".join(parts[1:])
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
    print(f"{len(SEEDS)} seeds in {OUT}")


if __name__ == "__main__":
    main()
