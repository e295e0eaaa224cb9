#!/usr/bin/env python3
"""Writes the packer benchmark's synthetic data kinds, the same bytes for the same arguments.

usage: make-corpus.py KIND SIZE_BYTES FILE [SEED]

Kinds (each a kind of content a database backup can hold, or a worst case of a match finder):
  byte       one byte repeated
  xyz        "xyz" repeated (a period of three)
  records    near-identical short records: counter, date, status, zero padding
  random     random bytes (already compressed blobs)
  text       small-vocabulary text
  sparse     sparse binary columns: mostly zero fixed-width rows with a few changing fields
  far        far repeats: random blocks of 1 MiB that come back 2 to 12 MiB later, slightly changed
  periodic   runs and periodic patterns of many lengths
"""
import random
import struct
import sys


def records(size, rng):
    # Fixed-width records as a backup stores rows: a counter, a customer number, a day, a
    # status, a small amount, zero padding.
    out = bytearray()
    n = 0
    statuses = [b"OPEN", b"PAID", b"SHIP", b"BACK"]
    while len(out) < size:
        n += 1
        out += struct.pack("<IIH", n, 1000 + rng.randrange(50), 19000 + n // 300)
        out += statuses[rng.randrange(4)]
        out += struct.pack("<q", rng.randrange(10000))
        out += b"\0" * 10 + b"\x01\x02"
    return bytes(out[:size])


def text(size, rng):
    words = ("account balance payment invoice customer order amount due date the of and to in for "
             "with on by is was paid open closed shipped returned total tax net gross").split()
    out = []
    length = 0
    while length < size:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(4, 14)))
        line = line.capitalize() + (". %d\n" % rng.randint(1, 99999) if rng.random() < 0.3 else ".\n")
        out.append(line)
        length += len(line)
    return "".join(out).encode()[:size]


def sparse(size, rng):
    out = bytearray()
    row = 0
    while len(out) < size:
        row += 1
        fields = bytearray(64)
        struct.pack_into("<I", fields, 0, row)
        if row % 3 == 0:
            struct.pack_into("<i", fields, 20, rng.randint(-500, 500))
        if row % 17 == 0:
            struct.pack_into("<d", fields, 40, rng.random() * 1000)
        out += fields
    return bytes(out[:size])


def far(size, rng):
    # Random 1 MiB blocks; every third comes back, with a few bytes changed, 2 to 12 MiB later:
    # beyond small match-finder windows, within the dictionary.
    out = bytearray()
    i = 0
    while len(out) < size:
        if i >= 12 and i % 3 == 0:
            back = rng.randint(2, 12)
            block = bytearray(out[len(out) - (back << 20):len(out) - (back << 20) + (1 << 20)])
            for _ in range(8):
                block[rng.randrange(len(block))] ^= 0xFF
            out += block
        else:
            out += rng.randbytes(1 << 20)
        i += 1
    return bytes(out[:size])


def periodic(size, rng):
    out = bytearray()
    while len(out) < size:
        kind = rng.randrange(3)
        if kind == 0:
            out += bytes([rng.randrange(256)]) * rng.randint(1, 20000)
        elif kind == 1:
            unit = rng.randbytes(rng.randint(2, 300))
            out += unit * rng.randint(2, 200)
        else:
            out += rng.randbytes(rng.randint(1, 2000))
    return bytes(out[:size])


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    kind, size, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 1)
    makers = {
        "byte": lambda: b"\xaa" * size,
        "xyz": lambda: (b"xyz" * (size // 3 + 1))[:size],
        "records": lambda: records(size, rng),
        "random": lambda: rng.randbytes(size),
        "text": lambda: text(size, rng),
        "sparse": lambda: sparse(size, rng),
        "far": lambda: far(size, rng),
        "periodic": lambda: periodic(size, rng),
    }
    if kind not in makers:
        sys.exit("unknown kind " + kind)
    with open(path, "wb") as f:
        f.write(makers[kind]())


main()
