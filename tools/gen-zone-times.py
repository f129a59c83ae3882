#!/usr/bin/env python3
"""Writes UTC instants with their local time in one time zone, as 100-ns ticks
since 1601-01-01, for the clock-conversion test.

Each line: "UTC LOCAL BOTH" where BOTH is 1 when the local time names exactly
one instant (so the reverse conversion must give UTC back) and 0 inside the
repeated or skipped hour of a daylight-saving change. The instants carry
varying remainders below one millisecond.

usage: gen-zone-times.py ZONE FIRST_YEAR LAST_YEAR OUTPUT
"""
import datetime
import sys
import zoneinfo

EPOCH = datetime.datetime(1601, 1, 1)
UTC = datetime.timezone.utc


def ticks(naive):
    delta = naive - EPOCH
    return (delta.days * 86400 + delta.seconds) * 10_000_000 + delta.microseconds * 10


def instants(zone, first, last):
    for year in range(first, last + 1):
        for month in range(1, 13):
            for day, hour in ((3, 5), (17, 22)):
                yield datetime.datetime(year, month, day, hour, 17, 42, 345000, tzinfo=UTC)
        # Around each change of offset in the year: 30 minutes either side.
        start = datetime.datetime(year, 1, 1, tzinfo=UTC)
        offset = start.astimezone(zone).utcoffset()
        moment = start
        while moment.year == year:
            following = moment + datetime.timedelta(hours=1)
            if following.astimezone(zone).utcoffset() != offset:
                offset = following.astimezone(zone).utcoffset()
                for minutes in (-90, -30, 30, 90):
                    yield following + datetime.timedelta(minutes=minutes)
            moment = following


def unique_local(zone, local):
    early = local.replace(tzinfo=zone, fold=0)
    late = local.replace(tzinfo=zone, fold=1)
    return early.utcoffset() == late.utcoffset()


def main():
    name, first, last, output = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    zone = zoneinfo.ZoneInfo(name)
    with open(output, "w", encoding="ascii") as out:
        out.write("# %s %d-%d\n" % (name, first, last))
        for i, instant in enumerate(instants(zone, first, last)):
            # 1234 ticks past a millisecond first, then remainders spread over 0-9999.
            remainder = 1234 if i == 0 else (i * 7919) % 10000
            local = instant.astimezone(zone).replace(tzinfo=None)
            utc = instant.replace(tzinfo=None)
            out.write("%d %d %d\n" % (ticks(utc) + remainder, ticks(local) + remainder,
                                      1 if unique_local(zone, local) else 0))


if __name__ == "__main__":
    main()
