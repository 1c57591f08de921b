#!/usr/bin/python3
"""Draws the application emblem (a conifer on a surveyed parcel) and writes the
bundle icons beside this script. Run by hand when the emblem changes; the PNGs
are committed and the build reads 32x32.png."""
import os
from PIL import Image, ImageDraw

here = os.path.dirname(os.path.abspath(__file__))


def emblem(size):
    s = size * 4  # draw large, then shrink for smooth edges
    im = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    pad = s * 0.04
    d.rounded_rectangle([pad, pad, s - pad, s - pad], radius=s * 0.2, fill=(22, 92, 60, 255))
    # the parcel: a surveyed polygon with boundary points
    pts = [(0.18, 0.70), (0.42, 0.58), (0.82, 0.66), (0.74, 0.86), (0.26, 0.88)]
    poly = [(x * s, y * s) for x, y in pts]
    d.polygon(poly, fill=(196, 160, 88, 255))
    d.line(poly + [poly[0]], fill=(250, 246, 230, 255), width=max(1, int(s * 0.025)))
    r = s * 0.035
    for x, y in poly:
        d.ellipse([x - r, y - r, x + r, y + r], fill=(220, 60, 40, 255))
    # the conifer
    green = (120, 200, 110, 255)
    for top, base, half in ((0.10, 0.36, 0.16), (0.22, 0.50, 0.21), (0.34, 0.62, 0.25)):
        d.polygon([(0.5 * s, top * s), ((0.5 - half) * s, base * s), ((0.5 + half) * s, base * s)], fill=green)
    d.rectangle([0.46 * s, 0.60 * s, 0.54 * s, 0.70 * s], fill=(110, 70, 40, 255))
    return im.resize((size, size), Image.LANCZOS)


emblem(32).save(os.path.join(here, "32x32.png"))
emblem(128).save(os.path.join(here, "128x128.png"))
emblem(256).save(os.path.join(here, "128x128@2x.png"))
big = emblem(256)
big.save(os.path.join(here, "icon.ico"), sizes=[(16, 16), (24, 24), (32, 32), (48, 48), (64, 64), (128, 128), (256, 256)])
emblem(512).save(os.path.join(here, "icon.icns"))
