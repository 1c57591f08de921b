#!/usr/bin/python3
"""Map glyphs: signed-distance-field bitmaps of one font in the protobuf range files
that map renderers ask for as /fonts/{fontstack}/{start}-{end}.pbf.

Usage: make_glyphs.py OUTDIR [RANGE_START ...]
Each range covers 256 code points. Glyphs are rasterised at 24 px with FreeType
(through PIL), given a 3 px border and turned into 8-bit distance fields
(radius 8, cutoff 0.25), the conventions renderers expect.
"""
import os
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFont

FONT_FILE = '/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc'
FONT_INDEX = 2  # the Simplified Chinese face of the collection
FONT_STACK = 'Source Han Sans CN Normal'
SIZE = 24
BORDER = 3
RADIUS = 8
CUTOFF = 0.25
SCALE = 4  # oversampling for the distance computation


# --- protobuf encoding, by hand (only varints, zigzag and length-delimited) ---
def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def key(field, wire):
    return varint((field << 3) | wire)


def f_uint(field, n):
    return key(field, 0) + varint(n)


def f_sint(field, n):
    return key(field, 0) + varint((n << 1) ^ (n >> 63) if n < 0 else n << 1)


def f_bytes(field, data):
    return key(field, 2) + varint(len(data)) + data


def glyph_msg(g):
    out = f_uint(1, g['id'])
    if g['bitmap']:
        out += f_bytes(2, g['bitmap'])
    out += f_uint(3, g['width']) + f_uint(4, g['height'])
    out += f_sint(5, g['left']) + f_sint(6, g['top']) + f_uint(7, g['advance'])
    return out


def range_file(name, start, glyphs):
    stack = f_bytes(1, name.encode()) + f_bytes(2, f'{start}-{start + 255}'.encode())
    for g in glyphs:
        stack += f_bytes(3, glyph_msg(g))
    return f_bytes(1, stack)


# --- distance field ---
def edt_sq(inside):
    """Squared distance of every pixel to the nearest pixel where inside is False
    (two-pass 1-D lower envelope, Felzenszwalb & Huttenlocher)."""
    inf = 1e20
    f = np.where(inside, inf, 0.0)
    def pass1d(arr):
        n = arr.shape[0]
        out = np.empty(n)
        v = np.zeros(n, dtype=int)
        z = np.empty(n + 1)
        k = 0
        v[0] = 0
        z[0] = -inf
        z[1] = inf
        for q in range(1, n):
            s = ((arr[q] + q * q) - (arr[v[k]] + v[k] * v[k])) / (2 * q - 2 * v[k])
            while s <= z[k]:
                k -= 1
                s = ((arr[q] + q * q) - (arr[v[k]] + v[k] * v[k])) / (2 * q - 2 * v[k])
            k += 1
            v[k] = q
            z[k] = s
            z[k + 1] = inf
        k = 0
        for q in range(n):
            while z[k + 1] < q:
                k += 1
            out[q] = (q - v[k]) ** 2 + arr[v[k]]
        return out
    f = np.apply_along_axis(pass1d, 0, f)
    f = np.apply_along_axis(pass1d, 1, f)
    return f


def sdf(mask_hi, w, h):
    """mask_hi: oversampled coverage (0..255) of the glyph box with the border included."""
    inside = mask_hi > 127
    d_out = np.sqrt(edt_sq(~inside))  # distance to the shape, for outside pixels
    d_in = np.sqrt(edt_sq(inside))    # distance to the outside, for inside pixels
    dist = (np.where(inside, -d_in, d_out)) / SCALE
    # sample at pixel centres of the final grid
    hh, ww = dist.shape
    ys = (np.arange(h) * SCALE + SCALE // 2).clip(0, hh - 1)
    xs = (np.arange(w) * SCALE + SCALE // 2).clip(0, ww - 1)
    d = dist[np.ix_(ys, xs)]
    v = np.round(255 - 255 * (d / RADIUS + CUTOFF))
    return np.clip(v, 0, 255).astype(np.uint8).tobytes()


def render(font_hi, font, ch, notdef):
    advance = int(round(font.getlength(ch)))
    if bytes(font.getmask(ch)) == notdef and ch != '\ufffd':
        return None
    S = SCALE
    ox, oy = SIZE * S, 2 * SIZE * S  # pen position (left, baseline) on the oversampled canvas
    img = Image.new('L', (4 * SIZE * S, 3 * SIZE * S), 0)
    ImageDraw.Draw(img).text((ox, oy), ch, font=font_hi, fill=255, anchor='ls')
    ink = img.getbbox()
    if ink is None:
        return {'width': 0, 'height': 0, 'left': 0, 'top': 0, 'advance': advance, 'bitmap': b''}
    x0, y0, x1, y1 = ink
    left = (x0 - ox) // S
    right = -((ox - x1) // S)
    ly0 = (y0 - oy) // S
    ly1 = -((oy - y1) // S)
    w, h = right - left, ly1 - ly0
    crop = img.crop((ox + (left - BORDER) * S, oy + (ly0 - BORDER) * S,
                     ox + (right + BORDER) * S, oy + (ly1 + BORDER) * S))
    bitmap = sdf(np.asarray(crop), w + 2 * BORDER, h + 2 * BORDER)
    # top: bitmap top relative to the renderer's 24 px em box, as the renderers expect
    return {'width': w, 'height': h, 'left': left, 'top': -ly0 - SIZE, 'advance': advance, 'bitmap': bitmap}


def main():
    out = sys.argv[1]
    starts = [int(a) for a in sys.argv[2:]] or [0]
    font = ImageFont.truetype(FONT_FILE, SIZE, index=FONT_INDEX)
    font_hi = ImageFont.truetype(FONT_FILE, SIZE * SCALE, index=FONT_INDEX)
    notdef = bytes(font.getmask('\U0010fffd'))
    folder = os.path.join(out, FONT_STACK)
    os.makedirs(folder, exist_ok=True)
    for start in starts:
        glyphs = []
        for cp in range(start, start + 256):
            if cp < 32 or 0x7F <= cp < 0xA0 or 0xD800 <= cp < 0xE000:
                continue
            g = render(font_hi, font, chr(cp), notdef)
            if g is None:
                continue
            g['id'] = cp
            glyphs.append(g)
        path = os.path.join(folder, f'{start}-{start + 255}.pbf')
        with open(path, 'wb') as fh:
            fh.write(range_file(FONT_STACK, start, glyphs))
        print(path, len(glyphs), 'glyphs')


if __name__ == '__main__':
    main()
