#!/usr/bin/env python3
"""Writes reference ISO 9660 dates computed with Python's datetime, for the
ISO codec test.

Lines:
  W TICKS Y7 MO D H MI S 17TEXT
      a FILETIME (100-ns ticks since 1601-01-01, UTC) with its 7-byte date
      fields (years since 1900) and the 16 digits of its 17-byte date; times
      before 1900-01-01 00:00:00 are written as that moment and times after
      2155-12-31 23:59:59 as that one, the span the 7-byte year byte holds;
  R Y7 MO D H MI S OFFSET TICKS
      7-byte date fields (offset signed, 15-minute units) and the instant they
      stand for, or 0 when the fields name no valid time.

usage: gen-iso-dates.py OUTPUT
"""
import datetime
import random
import sys

EPOCH = datetime.datetime(1601, 1, 1)
FIRST_WRITTEN = datetime.datetime(1900, 1, 1)
LAST_WRITTEN = datetime.datetime(2155, 12, 31, 23, 59, 59)


def ticks(moment):
    delta = moment - EPOCH
    return (delta.days * 86400 + delta.seconds) * 10_000_000 + delta.microseconds * 10


def write_lines(rng):
    moments = [datetime.datetime(1601, 1, 1, 0, 0, 1), datetime.datetime(1899, 12, 31, 23, 59, 59),
               datetime.datetime(1900, 1, 1), datetime.datetime(1970, 1, 1),
               datetime.datetime(2000, 2, 29, 12, 0, 0), datetime.datetime(2024, 3, 5, 6, 7, 8),
               datetime.datetime(2155, 12, 31, 23, 59, 59), datetime.datetime(2200, 7, 4, 1, 2, 3),
               datetime.datetime(9999, 12, 31, 23, 59, 59)]
    for _ in range(300):
        moments.append(EPOCH + datetime.timedelta(seconds=rng.randrange(9 * 10**9 + 10**10),
                                                  microseconds=rng.randrange(10**6)))
    moments += [datetime.datetime(1899, 12, 31, 23, 59, 59, 999999), datetime.datetime(2156, 1, 1),
                datetime.datetime(2155, 12, 31, 23, 59, 59, 999999)]
    for moment in moments:
        t = ticks(moment) + rng.randrange(10)
        m = min(max(moment, FIRST_WRITTEN), LAST_WRITTEN)
        y7 = m.year - 1900
        text = "%04d%02d%02d%02d%02d%02d00" % (m.year, m.month, m.day, m.hour, m.minute, m.second)
        yield f"W {t} {y7} {m.month} {m.day} {m.hour} {m.minute} {m.second} {text}"


def read_lines(rng):
    cases = [(124, 2, 29, 0, 0, 0, 0), (123, 2, 29, 0, 0, 0, 0), (100, 2, 29, 0, 0, 0, 0),
             (0, 2, 29, 0, 0, 0, 0), (124, 4, 31, 0, 0, 0, 0), (124, 13, 1, 0, 0, 0, 0),
             (124, 0, 1, 0, 0, 0, 0), (124, 1, 0, 0, 0, 0, 0), (124, 1, 1, 24, 0, 0, 0),
             (124, 1, 1, 23, 60, 0, 0), (124, 1, 1, 23, 59, 60, 0), (0, 1, 1, 0, 0, 0, 52),
             (255, 12, 31, 23, 59, 59, -48), (124, 3, 5, 6, 7, 8, 16), (124, 3, 5, 6, 7, 8, -20)]
    for _ in range(300):
        cases.append((rng.randrange(256), rng.randrange(0, 14), rng.randrange(0, 33),
                      rng.randrange(0, 25), rng.randrange(0, 61), rng.randrange(0, 61),
                      rng.randrange(-48, 53)))
    for y7, mo, d, h, mi, s, offset in cases:
        try:
            local = datetime.datetime(1900 + y7, mo, d, h, mi, s)
            t = ticks(local - datetime.timedelta(minutes=15 * offset))
        except ValueError:
            t = 0
        yield f"R {y7} {mo} {d} {h} {mi} {s} {offset} {t}"


def main():
    rng = random.Random(9660)
    with open(sys.argv[1], "w") as out:
        for line in write_lines(rng):
            out.write(line + "\n")
        for line in read_lines(rng):
            out.write(line + "\n")


if __name__ == "__main__":
    main()
