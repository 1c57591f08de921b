#!/usr/bin/env python3
"""Writes the fuzz harnesses' seed corpora (corpus/<harness>/) from small texts and the
library's test fixtures. Run from anywhere; the seeds are committed, so this is needed
only when a fixture or an input layout changes."""
import json
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures")
SHP = os.path.join("morvek", "fixtures", "shp")  # relative to the repository root, where the runs start


def write(harness, name, data):
    d = os.path.join(HERE, "corpus", harness)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def square(x0, y0, s):
    return [[x0, y0], [x0 + s, y0], [x0 + s, y0 + s], [x0, y0 + s], [x0, y0]]


POLY = {"type": "Polygon", "coordinates": [square(102.0005, 25.0361, 0.0005)]}
HOLED = {"type": "Polygon", "coordinates": [square(500000, 2770000, 100), square(500020, 2770020, 10)]}
LINE = {"type": "LineString", "coordinates": [[102.0004, 25.0362], [102.0012, 25.0364]]}
FC = {"type": "FeatureCollection", "features": [
    {"type": "Feature", "properties": {"XBH": 1, "DL": "乔木林地", "v": [1, {"a": None}]}, "geometry": POLY},
    {"type": "Feature", "properties": None, "geometry": None},
    {"type": "Feature", "properties": {}, "geometry": {"type": "MultiPolygon", "coordinates": [[square(102.001, 25.036, 0.0004)]]}},
]}
GC = {"type": "GeometryCollection", "geometries": [
    {"type": "Point", "coordinates": [102.0, 25.0]},
    {"type": "MultiPoint", "coordinates": [[102.0, 25.0], [102.1, 25.1]]},
    {"type": "MultiLineString", "coordinates": [LINE["coordinates"]]},
    {"type": "GeometryCollection", "geometries": [HOLED]},
]}


def geojson_seeds():
    for name, value in [("polygon", POLY), ("holed", HOLED), ("line", LINE), ("collection", FC), ("geometries", GC)]:
        write("geojson", name + ".json", json.dumps(value, ensure_ascii=False))


def entry(which, texts, d1=1.0, d2=0.5, ints=(8, 400, 300, 10), bools=(1, 0)):
    def number(v):
        return bytes([1]) + struct.pack(">i", int(v * 1000))  # mode 1: thousandths
    out = bytes([which]) + number(d1) + number(d2)
    out += b"".join(struct.pack(">i", i) for i in ints) + bytes(bools)
    return out + b"\0".join(t.encode() for t in texts)


def entries_seeds():
    poly, line, fc = json.dumps(POLY), json.dumps(LINE), json.dumps(FC, ensure_ascii=False)
    holed = json.dumps(HOLED)
    clip = open(os.path.join(FIXTURES, "shp", "clip_center.geojson")).read()
    parcels, second, roads = (os.path.join(SHP, n + ".shp") for n in ("parcels_gbk", "second", "roads"))
    seeds = {
        0: ["aGVsbG8=", "aGVsbG8="], 1: ["projects/1/a.jpg", ""], 2: [line, fc], 3: [line, fc], 4: [fc, poly],
        5: [fc, holed], 6: [fc, line], 7: ['{"phone":"13800000000"}', ""], 8: [fc], 9: [holed], 10: [fc],
        11: [parcels], 12: [poly, fc], 13: [line], 14: [fc, line], 15: [fc, line], 16: [parcels, clip],
        17: [parcels, clip, fc], 18: [parcels, second, clip], 19: [fc], 20: [fc], 21: [], 22: ["projects/1/a.txt", "aGVsbG8="],
        23: ["projects/1/a.txt"], 24: [fc, ""], 25: [fc], 26: ["/usr/share/proj"],
    }
    ints = {11: (4326, 0, 0, 0), 21: (10000, 0, 0, 0), 24: (5000, 400, 300, 10)}
    for which, texts in seeds.items():
        d = (116.4, 39.9) if which == 21 else (1.0, 0.5)
        write("entries", "entry%02d" % which, entry(which, texts, *d, ints=ints.get(which, (8, 400, 300, 10))))
    write("entries", "roads", entry(11, [roads], ints=(0, 0, 0, 0)))


def shapefile_seeds():
    for name in ("parcels_gbk", "parcels_nocpg", "noprj", "roads", "second"):
        out = b""
        for kind, ext in enumerate((".shp", ".shx", ".dbf", ".prj", ".cpg")):
            p = os.path.join(FIXTURES, "shp", name + ext)
            if os.path.exists(p):
                data = open(p, "rb").read()
                out += bytes([kind]) + struct.pack("<I", len(data)) + data
        write("shapefile", name, out)


def png(w, h, value=200):
    raw = b"".join(b"\0" + bytes([value]) * w for _ in range(h))
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def recognition_seeds():
    # The card photographs of the fixtures are added by the runner as a second corpus.
    write("recognition", "grey-160x100.png", png(160, 100))
    write("recognition", "narrow-2x64.png", png(2, 64))


if __name__ == "__main__":
    geojson_seeds()
    entries_seeds()
    shapefile_seeds()
    recognition_seeds()
