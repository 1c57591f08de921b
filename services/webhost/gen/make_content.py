#!/usr/bin/python3
"""Generated content of the static host and the tile service, made at service start
into the data folder when missing (the manifest every time, its addresses come from
the settings).

Usage: make_content.py SETTINGS WEBHOST_DATA_DIR
"""
import colorsys
import functools
import hashlib
import json
import math
import multiprocessing
import os
import sys
import zipfile

from PIL import Image, ImageDraw, ImageFont

CJK = '/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc'
CJK_BOLD = '/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc'
SC = 2  # the Simplified Chinese face of the collections

# Demo area of the imagery and the zooms it covers.
CENTER = (102.8329, 24.8801)
ZOOMS = range(10, 19)
RADIUS = 2  # tiles on each side of the centre tile
TILES_VERSION = '1'

SURNAMES = ('王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于蒋蔡余杜叶程苏魏吕丁任沈姚卢姜崔钟谭陆汪范金石廖贾夏韦付方白邹孟熊秦邱江尹薛闫段雷侯龙史陶黎贺顾毛郝龚邵万钱严覃武戴莫孔向汤')


@functools.lru_cache(maxsize=None)
def font(size, bold=False):
    return ImageFont.truetype(CJK_BOLD if bold else CJK, size, index=SC)


def write_if_changed(path, data):
    if os.path.exists(path):
        with open(path, 'rb') as fh:
            if fh.read() == data:
                return
    tmp = path + '.tmp'
    with open(tmp, 'wb') as fh:
        fh.write(data)
    os.replace(tmp, path)


# --- avatars: /face/1.png ... /face/130.png ---
def make_faces(folder):
    os.makedirs(folder, exist_ok=True)
    f = font(52, bold=True)
    for n in range(1, 131):
        path = os.path.join(folder, f'{n}.png')
        if os.path.exists(path):
            continue
        hue = (n * 0.618033988749895) % 1.0
        r, g, b = colorsys.hsv_to_rgb(hue, 0.55, 0.85)
        size = 128
        img = Image.new('RGBA', (size, size), (0, 0, 0, 0))
        d = ImageDraw.Draw(img)
        d.ellipse((2, 2, size - 3, size - 3), fill=(int(r * 255), int(g * 255), int(b * 255), 255))
        text = SURNAMES[(n - 1) % len(SURNAMES)]
        d.text((size / 2, size / 2), text, font=f, fill=(255, 255, 255, 255), anchor='mm')
        img.save(path + '.tmp', 'PNG')
        os.replace(path + '.tmp', path)


# --- update manifest and the installer it names ---
def make_upgrade(folder, settings):
    os.makedirs(folder, exist_ok=True)
    static = settings.get('staticHost', {})
    base = static.get('url', '').rstrip('/')
    update = static.get('update', {})
    version = str(update.get('version', '1.1.3'))
    build = str(update.get('build', '1'))
    installer_name = f'Quorvant_{version}_x64-setup.exe'
    installer = os.path.join(folder, installer_name)
    if not os.path.exists(installer):
        # A stand-in installer: a small file of fixed content, enough to test the download.
        body = (f'Quorvant {version} ({build}) installer stand-in\n'.encode() +
                hashlib.sha256(version.encode()).digest() * 2048)
        write_if_changed(installer, body)
    with open(installer, 'rb') as fh:
        sha = hashlib.sha256(fh.read()).hexdigest()
    entry = {
        'version': version,
        'build': build,
        'date': str(update.get('date', '2026-12-01')),
        'changelog': update.get('changelog', ['修复已知问题', '提升地图加载速度']),
        'forceUpdate': bool(update.get('forceUpdate', False)),
    }
    manifest = {
        'windows': {**entry, 'downloadUrl': f'{base}/upgrade/{installer_name}', 'sha256': sha},
        'android': {**entry, 'downloadUrl': f'{base}/upgrade/android.html'},
    }
    write_if_changed(os.path.join(folder, 'tandrel_version.json'),
                     json.dumps(manifest, ensure_ascii=False, indent=2).encode())
    write_if_changed(os.path.join(folder, 'android.html'),
                     '<!doctype html><meta charset="utf-8"><title>Quorvant</title><p>Quorvant 安卓版下载</p>\n'.encode())


# --- the online editor's document: office/files/8.docx ---
DOCX_PARTS = {
    '[Content_Types].xml':
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        '<Override PartName="/word/document.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
        '</Types>',
    '_rels/.rels':
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" '
        'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" '
        'Target="word/document.xml"/></Relationships>',
}
APPLICATION_LINES = ['申请人：', '坐落：', '不动产单元号：', '权利类型：林地使用权', '申请日期：    年  月  日']


def docx_paragraph(text, title=False):
    props = '<w:pPr><w:jc w:val="center"/></w:pPr>' if title else ''
    run = '<w:rPr><w:b/><w:sz w:val="36"/></w:rPr>' if title else ''
    return f'<w:p>{props}<w:r>{run}<w:t xml:space="preserve">{text}</w:t></w:r></w:p>'


def make_docx(path):
    body = docx_paragraph('不动产登记申请书', title=True) + ''.join(docx_paragraph(t) for t in APPLICATION_LINES)
    document = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
                f'<w:body>{body}<w:sectPr><w:pgSz w:w="11906" w:h="16838"/>'
                '<w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440"/></w:sectPr></w:body></w:document>')
    tmp = path + '.tmp'
    with zipfile.ZipFile(tmp, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, text in [*DOCX_PARTS.items(), ('word/document.xml', document)]:
            # A fixed time keeps the file the same from run to run.
            z.writestr(zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0)), text)
    with open(tmp, 'rb') as fh:
        data = fh.read()
    os.remove(tmp)
    write_if_changed(path, data)


def make_office(folder, templates):
    # The registration application template once the templates are in place, else our own.
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, '8.docx')
    found = sorted(n for n in os.listdir(templates) if '不动产登记申请书' in n and n.endswith('.docx')) \
        if os.path.isdir(templates) else []
    if found:
        with open(os.path.join(templates, found[0]), 'rb') as fh:
            write_if_changed(target, fh.read())
    else:
        make_docx(target)


# --- imagery tiles of the demo area ---
def tile_of(lon, lat, z):
    n = 2 ** z
    x = int((lon + 180.0) / 360.0 * n)
    phi = math.radians(lat)
    y = int((1.0 - math.log(math.tan(phi) + 1.0 / math.cos(phi)) / math.pi) / 2.0 * n)
    return x, y


def img_tile(z, x, y, label=True):
    h = int(hashlib.md5(f'{z}/{x}/{y}'.encode()).hexdigest()[:6], 16)
    base = (60 + h % 40, 110 + (h >> 8) % 50, 50 + (h >> 16) % 30)
    img = Image.new('RGB', (256, 256), base)
    d = ImageDraw.Draw(img)
    # fields: a few darker and lighter patches, fixed per tile
    for i in range(6):
        k = (h >> i) & 0xFF
        x0, y0 = (k * 7) % 200, (k * 13) % 200
        shade = 18 if i % 2 else -18
        d.rectangle((x0, y0, x0 + 40 + k % 50, y0 + 30 + k % 40),
                    fill=tuple(max(0, min(255, c + shade)) for c in base))
    d.rectangle((0, 0, 255, 255), outline=(210, 230, 200))
    if label:
        d.text((128, 128), f'{z}/{x}/{y}', font=font(22), fill=(255, 255, 255), anchor='mm',
               stroke_width=2, stroke_fill=(30, 60, 30))
    return img


def cia_tile(z, x, y, label=True):
    img = Image.new('RGBA', (256, 256), (0, 0, 0, 0))
    if label:
        d = ImageDraw.Draw(img)
        d.line((0, 200, 256, 180), fill=(255, 240, 160, 220), width=3)
        d.text((128, 40), f'演示区 {z}/{x}/{y}', font=font(18), fill=(255, 255, 255, 255),
               anchor='mm', stroke_width=2, stroke_fill=(0, 0, 0, 255))
    return img


def make_tiles_of(job):
    folder, kind, z = job
    maker = img_tile if kind == 'img' else cia_tile
    cx, cy = tile_of(CENTER[0], CENTER[1], z)
    for x in range(cx - RADIUS, cx + RADIUS + 1):
        d = os.path.join(folder, kind, str(z), str(x))
        os.makedirs(d, exist_ok=True)
        for y in range(cy - RADIUS, cy + RADIUS + 1):
            maker(z, x, y).save(os.path.join(d, f'{y}.webp'), 'WEBP', quality=70, method=0)


def make_tiles(folder):
    stamp = os.path.join(folder, '.generated')
    if os.path.exists(stamp) and open(stamp).read() == TILES_VERSION:
        return
    os.makedirs(folder, exist_ok=True)
    jobs = [(folder, kind, z) for kind in ('img', 'cia') for z in ZOOMS]
    with multiprocessing.Pool(min(4, os.cpu_count() or 1)) as pool:
        pool.map(make_tiles_of, jobs)
    img_tile(0, 0, 0, label=False).save(os.path.join(folder, 'plain-img.webp'), 'WEBP', quality=70)
    cia_tile(0, 0, 0, label=False).save(os.path.join(folder, 'plain-cia.webp'), 'WEBP', quality=70)
    with open(stamp, 'w') as fh:
        fh.write(TILES_VERSION)


def main():
    settings_file, out = sys.argv[1], sys.argv[2]
    with open(settings_file, encoding='utf-8') as fh:
        settings = json.load(fh)
    make_faces(os.path.join(out, 'static', 'face'))
    make_upgrade(os.path.join(out, 'static', 'upgrade'), settings)
    make_office(os.path.join(out, 'static', 'office', 'files'),
                os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'static', 'docx'))
    make_tiles(os.path.join(out, 'tiles'))


if __name__ == '__main__':
    main()
