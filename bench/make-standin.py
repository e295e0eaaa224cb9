#!/usr/bin/env python3
"""Writes a stand-in for a Firebird backup file (.fbk): a stream of records of a few fixed table
layouts (integers, dates, space-padded CHAR and VARCHAR fields in several languages, money
amounts), run-length packed like gbak does, with text blobs and a few binary blobs between them.
Free-text fields repeat from a pool of phrases, as notes and documents in business data do; about
5 % of the output is incompressible binary (scans, already-compressed attachments).

usage: make-standin.py SIZE_MB OUTPUT [SEED]
"""
import random
import struct
import sys

FIRST = ["Anna", "Jürgen", "Émile", "Søren", "Олег", "Наталья", "さくら", "健太", "María", "Zoë", "Ahmet", "Łukasz"]
LAST = ["Müller", "Schmidt", "Dubois", "Иванов", "Петрова", "佐藤", "鈴木", "García", "Nowak", "Yılmaz", "Smith"]
CITIES = ["Berlin", "München", "Paris", "Москва", "東京", "Madrid", "Kraków", "İstanbul", "London", "Zürich"]
WORDS = ("order delivered invoice payment overdue reminder customer account Lieferung Rechnung bezahlt "
         "заказ оплата счёт доставка 注文 支払い 請求書 pedido factura pagado zamówienie faktura").split()


def rle(data):
    """gbak-style packing: a positive count and that many literal bytes, or a negative count and
    one byte repeated."""
    out = bytearray()
    i, n = 0, len(data)
    lit = bytearray()
    while i < n:
        j = i
        while j < n and j - i < 127 and data[j] == data[i]:
            j += 1
        if j - i >= 3:
            if lit:
                out += struct.pack("b", len(lit)) + lit
                lit = bytearray()
            out += struct.pack("b", -(j - i)) + data[i:i + 1]
            i = j
        else:
            lit.append(data[i])
            i += 1
            if len(lit) == 127:
                out += struct.pack("b", 127) + lit
                lit = bytearray()
    if lit:
        out += struct.pack("b", len(lit)) + lit
    return bytes(out)


def char(text, width):
    b = text.encode("utf-8")[:width]
    return b + b" " * (width - len(b))


def varchar(text, width):
    b = text.encode("utf-8")[:width]
    return struct.pack("<H", len(b)) + b + b"\0" * (width - len(b))


def main():
    size = int(sys.argv[1]) << 20
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    out = open(sys.argv[2], "wb")
    out.write(b"\x01\x0agbak backup stand-in\x00" + bytes(range(64)))
    phrases = [" ".join(rng.choice(WORDS) for _ in range(rng.randrange(3, 12))) for _ in range(400)]

    def phrase():
        return phrases[int(len(phrases) * rng.random() ** 2)]  # a few phrases are common

    written = 0
    cust = 0
    inv = 0
    day = 45000
    while written < size:
        chunk = bytearray()
        for _ in range(2000):
            kind = rng.random()
            if kind < 0.35:
                cust += 1
                rec = (struct.pack("<iH", cust, 0) + char(rng.choice(FIRST) + " " + rng.choice(LAST), 40)
                       + varchar(rng.choice(CITIES), 30) + struct.pack("<iq", day - rng.randrange(4000),
                       rng.randrange(10 ** 7) * 100) + struct.pack("<h", rng.randrange(4)))
                table = 1
            elif kind < 0.93:
                inv += 1
                if rng.random() < 0.01:
                    day += 1
                note = phrase() if rng.random() < 0.7 else ""
                rec = (struct.pack("<iiqi", inv, rng.randrange(1, cust + 2), rng.randrange(100, 10 ** 6) * 5, day)
                       + char(rng.choice(["OPEN", "PAID", "OVERDUE", "CANCELLED"]), 10) + varchar(note, 200))
                table = 2
            elif kind < 0.998:
                text = ". ".join(phrase() for _ in range(rng.randrange(5, 40))).encode("utf-8")
                chunk += b"\x09" + struct.pack("<I", len(text)) + text  # text blob segment
                continue
            else:
                blob = rng.randbytes(rng.randrange(500, 6000))  # e.g. a scanned document
                chunk += b"\x0a" + struct.pack("<I", len(blob)) + blob
                continue
            packed = rle(rec)
            chunk += b"\x02" + bytes([table]) + struct.pack("<H", len(packed)) + packed
        out.write(chunk)
        written += len(chunk)
    out.close()


if __name__ == "__main__":
    main()
