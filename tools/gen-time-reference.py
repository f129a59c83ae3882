#!/usr/bin/env python3
"""Reference data for the time-value and number-text tests, from Python's
datetime and integer arithmetic.

Usage: gen-time-reference.py OUTPUT

Lines (fields separated by one blank; free text always last):
  D ticks year month day yday weekday hour minute second ms us ns
  N value base text        unsigned 64-bit value in base 2-36
  I value base text        signed 64-bit value; '-' only in base 10
  T ticks stamp            compact timestamp (8, 14, 17 or 21 digits)
  L ticks flags text       strftime text in the runtime's "C" locale
Weekday 1 = Sunday. Ticks count 100 ns from 1601-01-01.
"""
import datetime
import random
import sys

TICKS_PER_DAY = 864000000000
EPOCH = datetime.datetime(1601, 1, 1)
MAX_TICKS = 2**64 - 1
# 400 Gregorian years hold a whole number of weeks, so dates past 9999 are
# those of an earlier cycle with the year moved on.
CYCLE_DAYS = 146097
LAST_DAY = (datetime.datetime(9999, 12, 31) - EPOCH).days


def fields(ticks):
    days, in_day = divmod(ticks, TICKS_PER_DAY)
    cycles = 0
    if days > LAST_DAY:
        cycles = (days - LAST_DAY - 1) // CYCLE_DAYS + 1
        days -= cycles * CYCLE_DAYS
    dt = EPOCH + datetime.timedelta(days=days, microseconds=in_day // 10)
    return {
        "year": dt.year + 400 * cycles,
        "month": dt.month,
        "day": dt.day,
        "yday": dt.timetuple().tm_yday,
        "weekday": dt.isoweekday() % 7 + 1,
        "hour": dt.hour,
        "minute": dt.minute,
        "second": dt.second,
        "ms": dt.microsecond // 1000,
        "us": dt.microsecond % 1000,
        "ns": ticks % 10 * 100,
        "dt": dt,
    }


def ticks_of(dt, extra=0):
    delta = dt - EPOCH
    return (delta.days * TICKS_PER_DAY + delta.seconds * 10**7 + delta.microseconds * 10 + extra)


def digits(value, base):
    alphabet = "0123456789abcdefghijklmnopqrstuvwxyz"
    out = ""
    while True:
        value, d = divmod(value, base)
        out = alphabet[d] + out
        if value == 0:
            return out


def stamp(ticks):
    f = fields(ticks)
    text = "%04d%02d%02d" % (f["year"], f["month"], f["day"])
    if ticks % TICKS_PER_DAY:
        text += "%02d%02d%02d" % (f["hour"], f["minute"], f["second"])
    if ticks % 10**7:
        text += "%03d" % f["ms"]
    if ticks % 10**4:
        text += "%04d" % (ticks % 10**4)
    return text


def c_locale(ticks, flags):
    f = fields(ticks)
    dt = f["dt"]
    year = f["year"]
    pieces = []
    if flags & 1:
        if flags & 0x20:
            pieces.append("%s, %s %02d, %d" % (dt.strftime("%A"), dt.strftime("%B"), dt.day, year))
        elif year < 1900:
            pieces.append("%02d/%02d/%d" % (dt.month, dt.day, year))
        else:
            pieces.append("%02d/%02d/%02d" % (dt.month, dt.day, year % 100))
    if flags & 2:
        pieces.append("%02d:%02d:%02d" % (dt.hour, dt.minute, dt.second))
    return " ".join(pieces)


def main():
    rng = random.Random(1601)
    last_9999 = ticks_of(datetime.datetime(9999, 12, 31, 23, 59, 59, 999999), 9)
    boundaries = {0, 1, 9, 10, TICKS_PER_DAY - 1, TICKS_PER_DAY, TICKS_PER_DAY * 365,
                  last_9999, MAX_TICKS, MAX_TICKS - 1, MAX_TICKS - MAX_TICKS % TICKS_PER_DAY}
    for year in (1601, 1604, 1700, 1800, 1899, 1900, 1904, 1999, 2000, 2004, 2024, 2100,
                 2400, 9996, 9999):
        for month, day in ((1, 1), (2, 28), (3, 1), (12, 31)):
            start = ticks_of(datetime.datetime(year, month, day))
            boundaries.update({start, start - 1, start + TICKS_PER_DAY - 1})
        if year % 4 == 0 and (year % 100 != 0 or year % 400 == 0):
            start = ticks_of(datetime.datetime(year, 2, 29))
            boundaries.update({start, start + TICKS_PER_DAY - 1})
    samples = sorted(t for t in boundaries if 0 <= t <= MAX_TICKS)
    samples += [rng.randint(0, last_9999) for _ in range(3000)]
    samples += [rng.randint(last_9999, MAX_TICKS) for _ in range(200)]

    out = []
    for t in samples:
        f = fields(t)
        out.append("D %d %d %d %d %d %d %d %d %d %d %d %d" % (
            t, f["year"], f["month"], f["day"], f["yday"], f["weekday"], f["hour"],
            f["minute"], f["second"], f["ms"], f["us"], f["ns"]))
        if t <= last_9999:
            out.append("T %d %s" % (t, stamp(t)))
    for t in samples[:400:7] + [ticks_of(datetime.datetime(1650, 3, 4, 13, 5, 9))]:
        if t <= last_9999:
            for flags in (0x11, 0x12, 0x13, 0x33):
                out.append("L %d %d %s" % (t, flags, c_locale(t, flags)))

    values = [0, 1, 2, 35, 36, 255, 2**31 - 1, 2**31, 2**32 - 1, 2**32, 2**63 - 1, 2**63,
              2**64 - 1]
    values += [rng.getrandbits(rng.randint(1, 64)) for _ in range(300)]
    for v in values:
        for base in range(2, 37):
            out.append("N %d %d %s" % (v, base, digits(v, base)))
            signed = v - 2**64 if v >= 2**63 else v
            if base == 10 and signed < 0:
                text = "-" + digits(-signed, 10)
            else:
                text = digits(v, base)
            out.append("I %d %d %s" % (signed, base, text))

    with open(sys.argv[1], "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
