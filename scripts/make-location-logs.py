#!/usr/bin/env python3
"""Writes the two built-in location logs (assets/location/*.txt).

Each log is a synthetic drive around a closed loop, computed here from a
formula; nothing is taken from a recording. A record is six numbers joined
by single spaces: time in milliseconds, latitude, longitude, accuracy (always
1), bearing and speed; records are joined by single commas. Times step by
1000 or 2000 ms; the bearing of a record points to the next position (the
last one to the first, closing the loop) and its speed is the distance to
the next position over the time step.

Every log has a fixed record count and a fixed length in characters. The
script looks, deterministically, for the average speed at which the
formatted text has exactly that length, so running it again writes the same
files.

Usage: scripts/make-location-logs.py [OUTPUT_DIRECTORY]
"""

import math
import os
import sys

EARTH_RADIUS_M = 6371000.0

# name: (records, characters, start time in ms, centre latitude, centre
# longitude, loop aspect, turning wobble)
LOGS = {
    "velmora": (393, 18599, 43200000, 41.23711, -8.51937, 1.6, 0.12),
    "kirkland": (834, 39287, 61800000, 43.90514, -7.84362, 0.7, 0.18),
}


def time_steps(count):
    # Mostly one second, every fifth and every thirteenth step two.
    return [2000 if i % 5 == 4 or i % 13 == 12 else 1000 for i in range(count)]


def speed_profile(count, average):
    # Slower in the corners, faster on the straights, never standing still.
    return [
        average * (1.0 + 0.35 * math.sin(2 * math.pi * 3 * i / count)
                   + 0.1 * math.sin(2 * math.pi * 11 * i / count + 0.7))
        for i in range(count)
    ]


_outlines = {}


def loop_outline(aspect, wobble, samples=20000):
    """Points (x east, y north) of a rounded, slightly wavy closed loop,
    with the cumulative length along it."""
    key = (aspect, wobble, samples)
    if key in _outlines:
        return _outlines[key]
    points = []
    for k in range(samples + 1):
        a = 2 * math.pi * k / samples
        # A superellipse: long straights joined by rounded corners.
        c, s = math.cos(a), math.sin(a)
        r = (abs(c) ** 4 + abs(s) ** 4) ** -0.25
        r *= 1.0 + wobble * math.sin(5 * a)
        points.append((aspect * r * c, r * s))
    lengths = [0.0]
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        lengths.append(lengths[-1] + math.hypot(x1 - x0, y1 - y0))
    _outlines[key] = (points, lengths)
    return points, lengths


def point_at(points, lengths, distance):
    """The point of the outline at that distance along it (binary search)."""
    lo, hi = 0, len(lengths) - 1
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if lengths[mid] <= distance:
            lo = mid
        else:
            hi = mid
    span = lengths[hi] - lengths[lo]
    f = 0.0 if span == 0 else (distance - lengths[lo]) / span
    (x0, y0), (x1, y1) = points[lo], points[hi]
    return x0 + f * (x1 - x0), y0 + f * (y1 - y0)


def to_geo(x, y, lat0, lon0):
    lat = lat0 + math.degrees(y / EARTH_RADIUS_M)
    lon = lon0 + math.degrees(x / (EARTH_RADIUS_M * math.cos(math.radians(lat0))))
    return lat, lon


def bearing_and_distance(a, b):
    lat1, lon1 = map(math.radians, a)
    lat2, lon2 = map(math.radians, b)
    dlon = lon2 - lon1
    y = math.sin(dlon) * math.cos(lat2)
    x = math.cos(lat1) * math.sin(lat2) - math.sin(lat1) * math.cos(lat2) * math.cos(dlon)
    bearing = math.degrees(math.atan2(y, x)) % 360.0
    h = (math.sin((lat2 - lat1) / 2) ** 2
         + math.cos(lat1) * math.cos(lat2) * math.sin(dlon / 2) ** 2)
    distance = 2 * EARTH_RADIUS_M * math.asin(math.sqrt(h))
    return bearing, distance


def make_log(count, start, lat0, lon0, aspect, wobble, average):
    steps = time_steps(count)
    speeds = speed_profile(count, average)
    travelled = [0.0]
    for v, dt in zip(speeds, steps):
        travelled.append(travelled[-1] + v * dt / 1000.0)
    perimeter = travelled[-1]
    points, lengths = loop_outline(aspect, wobble)
    scale = perimeter / lengths[-1]
    positions = []
    for s in travelled[:-1]:
        x, y = point_at(points, lengths, s / scale)
        positions.append(to_geo(x * scale, y * scale, lat0, lon0))
    records = []
    time = start
    for i in range(count):
        here = positions[i]
        there = positions[(i + 1) % count]
        bearing, distance = bearing_and_distance(here, there)
        speed = distance / (steps[i] / 1000.0)
        text = "%d %.5f %.5f 1 %.5f %.5f" % (time, here[0], here[1], bearing, speed)
        if text.endswith(" 360.00000"):
            text = text[: -len("360.00000")] + "0.00000"
        records.append(text)
        time += steps[i]
    return ",".join(records)


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "assets", "location")
    os.makedirs(out_dir, exist_ok=True)
    for name, (count, characters, start, lat0, lon0, aspect, wobble) in LOGS.items():
        # Average speeds from 6 m/s upward in steps of 1 mm/s.
        for step in range(0, 20000):
            average = 6.0 + step / 1000.0
            text = make_log(count, start, lat0, lon0, aspect, wobble, average)
            if len(text) == characters:
                break
        else:
            sys.exit("no average speed gives %d characters for %s" % (characters, name))
        with open(os.path.join(out_dir, name + ".txt"), "w", newline="") as f:
            f.write(text)
        print("%s: %d records, %d characters, average speed %.3f m/s"
              % (name, count, len(text), average))


if __name__ == "__main__":
    main()
