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
  neighbours fixed-layout records, each its predecessor with a field or two changed: an id that
             counts up, account codes and dates that hold for a while, amounts, repeated notes
  shortmatches
             nothing but 2-byte matches, the densest parse there is (a worst case of the memory
             the sequences take): each pair of bytes a copy of the pair 2 to 254 bytes back, one
             pair in twelve random instead
  pastwindow long-period repeats just past a window: records drawn in turn from a pool of 65 KiB
             (past -m1's hash-chain window), 129 KiB (past -m2/-m3's), 8 MiB + 64 KiB (past xz -6's
             dictionary) and 16 MiB + 64 KiB (past -m1..-m3's dictionary); each pool comes round
             once more with a byte changed in every record. The size is fixed (about 49 MiB).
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


def neighbours(size, rng):
    # 96-byte rows as a table of bookings stores them: the next row is the last one with the id
    # counted up and now and then an account, a date, an amount or a note changed.
    notes = [b"monthly fee".ljust(32), b"transfer to savings".ljust(32), b"card payment".ljust(32),
             b"standing order rent".ljust(32), b"interest".ljust(32)]
    account, day, amount, note = b"4000-0001", 20000, 1250, notes[0]
    out = bytearray()
    row = 0
    while len(out) < size:
        row += 1
        r = rng.random()
        if r < 0.05:
            account = b"%04d-%04d" % (rng.choice((1200, 2100, 4000, 4010, 5200, 6100)), rng.randrange(10000))
        elif r < 0.15:
            amount = rng.randrange(100, 500000)
        elif r < 0.18:
            note = rng.choice(notes)
        if row % 40 == 0:
            day += 1
        out += struct.pack("<IH", row, day) + account + b"EUR" + struct.pack("<q", amount)
        out += note + b"\0" * (96 - 4 - 2 - 9 - 3 - 8 - 32)
    return bytes(out[:size])


def shortmatches(size, rng):
    # Only 2-byte matches at near distances pay, and they pay better than literals: the optimal
    # parse makes about one sequence per 2.3 bytes. The random pairs keep the copies from coming
    # to agree over long stretches, as copies of copies alone soon would.
    out = bytearray(rng.randbytes(min(size, 256)))
    out.extend(bytes(size - len(out)))
    bits = rng.getrandbits
    for p in range(256, size - 1, 2):
        r = bits(32)
        if r % 12 == 0:
            out[p:p + 2] = (r >> 8).to_bytes(3, "little")[:2]
        else:
            source = p - 2 - (r >> 8) % 253
            out[p:p + 2] = out[source:source + 2]
    return bytes(out)


def pastwindow(size, rng):
    # Records of 100 bytes (a key, text, a number), the pool written once and then once more,
    # every record of the second round with one byte changed: the repeats stand exactly one pool
    # length back, in pieces of about a hundred bytes.
    words = [w.encode() for w in ("north south east west depot order invoice paid open closed "
                                  "ledger stock crate pallet").split()]
    out = bytearray()
    for pool in (65 << 10, 129 << 10, (8 << 20) + (64 << 10), (16 << 20) + (64 << 10)):
        first = bytearray()
        while len(first) < pool:
            text = b" ".join(rng.choice(words) for _ in range(12))
            first += struct.pack("<Q", rng.getrandbits(64)) + text[:84].ljust(84) + struct.pack("<d", rng.random())
        first = first[:pool]
        second = bytearray(first)
        for at in range(0, pool, 100):
            second[at + rng.randrange(min(100, pool - at))] ^= 0x20
        out += first + second
    return bytes(out)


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
        "neighbours": lambda: neighbours(size, rng),
        "pastwindow": lambda: pastwindow(size, rng),
        "shortmatches": lambda: shortmatches(size, rng),
    }
    if kind not in makers:
        sys.exit("unknown kind " + kind)
    with open(path, "wb") as f:
        f.write(makers[kind]())


main()
