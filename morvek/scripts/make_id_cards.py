#!/usr/bin/python3
"""Renders the synthetic identity-card fixtures of the OCR tests.

Run with Debian's python3 (python3-pil, python3-numpy, fonts-noto-cjk):
    /usr/bin/python3 morvek/scripts/make_id_cards.py morvek/fixtures/idcard

Every card is made up; the numbers are built with a random-looking but fixed
region, birth date and sequence, and the check character is computed (or, for
the "wrong check" card, deliberately off by one).
"""
import math
import os
import random
import sys

import numpy
from PIL import Image, ImageDraw, ImageFilter, ImageFont

FONT = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
FONT_BOLD = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc"
# The card is 85.6 mm x 54 mm; at ~300 dpi that is 1011 x 638 pixels.
W, H = 1011, 638
WEIGHTS = [7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2]
CHECK = "10X98765432"


def check_char(first17):
    return CHECK[sum(int(c) * w for c, w in zip(first17, WEIGHTS)) % 11]


def font(size, bold=False):
    # Index 2 of the collection is the Simplified Chinese face.
    return ImageFont.truetype(FONT_BOLD if bold else FONT, size, index=2)


def background(seed):
    rnd = random.Random(seed)
    img = Image.new("RGB", (W, H), (236, 240, 238))
    d = ImageDraw.Draw(img)
    # Faint guilloche-like waves, as printed on the card stock.
    for k in range(14):
        y0 = 40 + k * 45
        pts = [(x, y0 + 10 * math.sin(x / 37.0 + k)) for x in range(0, W, 6)]
        d.line(pts, fill=(222, 230, 228), width=2)
    for _ in range(60):
        x, y = rnd.randrange(W), rnd.randrange(H)
        d.ellipse((x, y, x + 3, y + 3), fill=(226, 233, 230))
    return img, d


def portrait_side(name, sex, nation, birth, address, number, seed):
    img, d = background(seed)
    label = (90, 120, 150)
    ink = (20, 20, 20)
    lf, vf = font(30), font(36)
    d.text((70, 60), "姓名", font=lf, fill=label)
    d.text((170, 54), name, font=vf, fill=ink)
    d.text((70, 130), "性别", font=lf, fill=label)
    d.text((170, 124), sex, font=vf, fill=ink)
    d.text((320, 130), "民族", font=lf, fill=label)
    d.text((420, 124), nation, font=vf, fill=ink)
    y, m, dd = birth
    d.text((70, 200), "出生", font=lf, fill=label)
    d.text((170, 194), f"{y}", font=vf, fill=ink)
    d.text((270, 200), "年", font=lf, fill=label)
    d.text((320, 194), f"{m}", font=vf, fill=ink)
    d.text((370, 200), "月", font=lf, fill=label)
    d.text((420, 194), f"{dd}", font=vf, fill=ink)
    d.text((480, 200), "日", font=lf, fill=label)
    d.text((70, 270), "住址", font=lf, fill=label)
    for i in range(0, len(address), 11):
        d.text((170, 264 + (i // 11) * 48), address[i:i + 11], font=vf, fill=ink)
    d.text((70, 520), "公民身份号码", font=lf, fill=label)
    d.text((330, 512), "  ".join([number[:6], number[6:14], number[14:]]).replace("  ", " "),
           font=font(40), fill=ink)
    # The photograph: a grey head-and-shoulders silhouette.
    d.rectangle((700, 70, 950, 400), fill=(214, 222, 228))
    d.ellipse((765, 110, 885, 250), fill=(150, 156, 162))
    d.pieslice((715, 240, 935, 480), 180, 360, fill=(150, 156, 162))
    return img


def emblem_side(authority, valid, seed):
    img, d = background(seed)
    ink = (20, 20, 20)
    # The emblem: red rings and a star.
    d.ellipse((70, 50, 230, 210), outline=(200, 40, 40), width=10)
    d.ellipse((110, 90, 190, 170), fill=(200, 40, 40))
    d.text((330, 70), "中华人民共和国", font=font(56, True), fill=ink)
    d.text((360, 160), "居民身份证", font=font(72, True), fill=ink)
    d.text((200, 440), "签发机关", font=font(30), fill=ink)
    d.text((360, 434), authority, font=font(36), fill=ink)
    d.text((200, 520), "有效期限", font=font(30), fill=ink)
    d.text((360, 514), valid, font=font(36), fill=ink)
    return img


def degrade(img, angle, quality, path):
    big = img.resize((1920, round(1920 * img.height / img.width)), Image.BICUBIC)
    big = big.rotate(angle, resample=Image.BICUBIC, expand=True, fillcolor=(120, 110, 100))
    big = big.filter(ImageFilter.GaussianBlur(0.8))
    big.save(path, "JPEG", quality=quality)


def on_desk(card, path):
    # A hand-held shot: the card on a desk, filling two thirds of the frame.
    rnd = random.Random(9)
    desk = Image.new("RGB", (1920, 1440), (150, 112, 78))
    d = ImageDraw.Draw(desk)
    for y in range(0, 1440, 3):
        shade = rnd.randrange(-12, 12)
        d.line([(0, y), (1919, y)], fill=(150 + shade, 112 + shade, 78 + shade), width=3)
    shot = card.resize((1300, round(1300 * card.height / card.width)), Image.BICUBIC).convert("RGBA")
    shot = shot.rotate(2.0, resample=Image.BICUBIC, expand=True)
    desk.paste(shot, (300, 360), shot)
    desk.filter(ImageFilter.GaussianBlur(0.7)).save(path, "JPEG", quality=60)


def perspective_coefficients(photo_quad, card_quad):
    # PIL's perspective transform maps photograph points to card points.
    rows, rhs = [], []
    for (x, y), (u, v) in zip(photo_quad, card_quad):
        rows.append([x, y, 1, 0, 0, 0, -u * x, -u * y])
        rows.append([0, 0, 0, x, y, 1, -v * x, -v * y])
        rhs += [u, v]
    return list(numpy.linalg.solve(numpy.array(rows, float), numpy.array(rhs, float)))


def uneven_light(img, rnd):
    # Light falling off across the frame and the soft shadow of the photographer's hand.
    w, h = img.size
    ys, xs = numpy.mgrid[0:h, 0:w]
    u, v = (xs - w / 2) / w, (ys - h / 2) / w
    field = 1 + 0.5 * (u * math.cos(0.7) + v * math.sin(0.7))
    across = (u * math.cos(2.2) + v * math.sin(2.2) - rnd.uniform(-0.1, 0.1)) * w / (0.03 * w)
    field *= 1 - 0.4 / (1 + numpy.exp(-across))
    pixels = numpy.asarray(img, float) * field[:, :, None]
    return Image.fromarray(numpy.clip(pixels, 0, 255).astype(numpy.uint8))


def on_desk_leaning(card, turn, lean, path):
    # A hand-held shot with the phone not square to the card: the card turned in its
    # plane, its plane leaning `lean` degrees about a slanted axis, seen by a camera
    # with a field of view like a phone's, under uneven light.
    rnd = random.Random(11)
    w, h = 1920, 1440
    desk = Image.new("RGB", (w, h), (96, 70, 52))
    d = ImageDraw.Draw(desk)
    for y in range(0, h, 3):
        shade = rnd.randrange(-10, 10)
        d.line([(0, y), (w - 1, y)], fill=(96 + shade, 70 + shade, 52 + shade), width=3)
    cw, ch = 1350, round(1350 * card.height / card.width)
    a, t, axis, f = math.radians(turn), math.radians(lean), 0.6, 1.0 * w
    ax, ay = math.cos(axis), math.sin(axis)
    quad = []
    for ux, uy in ((-0.5, -0.5), (0.5, -0.5), (0.5, 0.5), (-0.5, 0.5)):
        px = ux * cw * math.cos(a) - uy * ch * math.sin(a)
        py = ux * cw * math.sin(a) + uy * ch * math.cos(a)
        along = px * ax + py * ay
        x3 = along * ax + (px - along * ax) * math.cos(t)
        y3 = along * ay + (py - along * ay) * math.cos(t)
        z3 = (ax * py - ay * px) * math.sin(t)
        quad.append((w / 2 + x3 * f / (f + z3), h / 2 + y3 * f / (f + z3)))
    corners = [(0, 0), (card.width, 0), (card.width, card.height), (0, card.height)]
    coefficients = perspective_coefficients(quad, corners)
    seen = card.convert("RGBA").transform((w, h), Image.PERSPECTIVE, coefficients, Image.BICUBIC)
    desk.paste(seen, (0, 0), seen)
    shot = uneven_light(desk, rnd).filter(ImageFilter.GaussianBlur(0.8))
    shot.save(path, "JPEG", quality=75)


def scan_turned(card, angle, path):
    # The card laid crooked on a scanner's glass, white paper around it.
    scan = Image.new("RGB", (1920, 1400), (246, 246, 244))
    shot = card.resize((1500, round(1500 * card.height / card.width)), Image.BICUBIC).convert("RGBA")
    shot = shot.rotate(angle, resample=Image.BICUBIC, expand=True)
    scan.paste(shot, ((1920 - shot.width) // 2, (1400 - shot.height) // 2), shot)
    scan.save(path, "JPEG", quality=80)


def other_photo(path):
    # Something that is not a card: sky, hills and a tree.
    img = Image.new("RGB", (1280, 960))
    d = ImageDraw.Draw(img)
    for y in range(960):
        t = y / 959.0
        d.line([(0, y), (1279, y)], fill=(int(120 + 100 * t), int(170 + 60 * t), int(230 - 80 * t)))
    d.polygon([(0, 700), (300, 480), (620, 690), (900, 430), (1279, 720), (1279, 959), (0, 959)],
              fill=(70, 120, 60))
    d.rectangle((980, 560, 1010, 760), fill=(90, 60, 30))
    d.ellipse((900, 420, 1090, 620), fill=(40, 100, 40))
    d.ellipse((160, 90, 300, 230), fill=(250, 230, 120))
    img = img.filter(ImageFilter.GaussianBlur(1.2))
    img.save(path, "JPEG", quality=70)


def main(out):
    os.makedirs(out, exist_ok=True)
    a17 = "11010519900307281"
    a = a17 + check_char(a17)
    b17 = "44030619851122472"
    b = b17 + check_char(b17)
    bad = b17 + CHECK[(CHECK.index(check_char(b17)) + 1) % 11]
    front_a = portrait_side("王小明", "男", "汉", (1990, 3, 7), "北京市朝阳区建国路八十八号院三号楼二单元五零一室",
                            a, 1)
    back_a = emblem_side("北京市公安局朝阳分局", "2015.06.01-2035.06.01", 2)
    front_b = portrait_side("李秀英", "女", "汉", (1985, 11, 22), "广东省深圳市南山区科技园路十二号", b, 3)
    back_b = emblem_side("深圳市公安局南山分局", "2018.02.14-2038.02.14", 4)
    front_bad = portrait_side("李秀英", "女", "汉", (1985, 11, 22), "广东省深圳市南山区科技园路十二号", bad, 3)

    front_a.save(os.path.join(out, "clean_front.png"), optimize=True)
    back_a.save(os.path.join(out, "clean_back.jpg"), "JPEG", quality=80)
    degrade(front_b, 1.5, 60, os.path.join(out, "degraded_front.jpg"))
    degrade(back_b, -1.2, 60, os.path.join(out, "degraded_back.jpg"))
    degrade(front_a, -2.0, 60, os.path.join(out, "degraded2_front.jpg"))
    on_desk(front_b, os.path.join(out, "desk_front.jpg"))
    on_desk_leaning(front_a, -7.0, 10.0, os.path.join(out, "leaning_front.jpg"))
    scan_turned(front_b, 10.0, os.path.join(out, "turned_scan_front.jpg"))
    front_bad.save(os.path.join(out, "wrongcheck_front.jpg"), "JPEG", quality=85)
    other_photo(os.path.join(out, "other_photo.jpg"))
    with open(os.path.join(out, "expected.txt"), "w", encoding="utf-8") as f:
        f.write(f"clean\t王小明\t{a}\n")
        f.write(f"degraded\t李秀英\t{b}\n")
        f.write(f"wrongcheck\t李秀英\t{bad}\n")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "fixtures", "idcard"))
