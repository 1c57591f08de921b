#!/usr/bin/python3
"""X11 helpers for the end-to-end tests (no window manager runs under Xvfb).

  xwindow.py close TITLE      sends WM_DELETE_WINDOW to the window titled TITLE,
                              as a window manager's close button would
  xwindow.py info TITLE       prints JSON: id, geometry, WM_NORMAL_HINTS sizes,
                              _NET_WM_ICON sizes and the SHA-256 of the first
                              icon's RGBA bytes
  xwindow.py list             prints JSON: the titles of all mapped windows
  xwindow.py wheel TITLE [ctrl] [up|down] [N]
                              real X input (XTEST): the pointer to the window's
                              middle, N wheel notches, with Ctrl held if asked
  xwindow.py keys TITLE KEYSYM...   presses and releases each key with Ctrl held
Exits 2 when no such window exists."""
import hashlib
import json
import sys

from Xlib import X, XK, display, protocol
from Xlib.ext import xtest


def windows(d):
    stack = [d.screen().root]
    while stack:
        w = stack.pop()
        try:
            children = w.query_tree().children
        except Exception:
            continue
        stack.extend(children)
        yield w


def title_of(d, w):
    try:
        name = w.get_full_property(d.intern_atom("_NET_WM_NAME"), d.intern_atom("UTF8_STRING"))
        if name and name.value:
            return name.value.decode("utf-8", "replace")
        n = w.get_wm_name()
        return n if isinstance(n, str) else (n.decode("utf-8", "replace") if n else None)
    except Exception:
        return None


def find(d, title):
    for w in windows(d):
        if title_of(d, w) == title:
            try:
                if w.get_attributes().map_state == X.IsViewable:
                    return w
            except Exception:
                pass
    return None


def main():
    d = display.Display()
    cmd = sys.argv[1]
    if cmd == "list":
        out = []
        for w in windows(d):
            t = title_of(d, w)
            if t:
                out.append(t)
        print(json.dumps(out))
        return 0
    w = find(d, sys.argv[2])
    if w is None:
        return 2
    if cmd == "close":
        proto = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        ev = protocol.event.ClientMessage(window=w, client_type=proto, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        w.send_event(ev, event_mask=X.NoEventMask)
        d.flush()
        return 0
    if cmd in ("wheel", "keys"):
        g = w.get_geometry()
        pos = w.translate_coords(d.screen().root, 0, 0)
        xtest.fake_input(d, X.MotionNotify, x=-pos.x + g.width // 2, y=-pos.y + g.height // 2)
        d.sync()
        ctrl = d.keysym_to_keycode(XK.string_to_keysym("Control_L"))
        args = sys.argv[3:]
        hold = cmd == "keys" or "ctrl" in args
        if hold:
            xtest.fake_input(d, X.KeyPress, ctrl)
            d.sync()
        if cmd == "wheel":
            button = 4 if "up" in args else 5
            count = int(next((a for a in args if a.isdigit()), "1"))
            for _ in range(count):
                xtest.fake_input(d, X.ButtonPress, button)
                xtest.fake_input(d, X.ButtonRelease, button)
                d.sync()
        else:
            for name in args:
                code = d.keysym_to_keycode(XK.string_to_keysym(name))
                xtest.fake_input(d, X.KeyPress, code)
                xtest.fake_input(d, X.KeyRelease, code)
                d.sync()
        if hold:
            xtest.fake_input(d, X.KeyRelease, ctrl)
        d.sync()
        return 0
    if cmd == "info":
        g = w.get_geometry()
        hints = w.get_wm_normal_hints()
        icon = w.get_full_property(d.intern_atom("_NET_WM_ICON"), X.AnyPropertyType)
        sizes = []
        rgba = None
        if icon:
            v = list(icon.value)
            i = 0
            while i + 2 <= len(v):
                wd, ht = v[i], v[i + 1]
                sizes.append([wd, ht])
                if rgba is None:
                    # ARGB cardinals back to RGBA bytes, rows top to bottom
                    px = bytearray()
                    for c in v[i + 2:i + 2 + wd * ht]:
                        px += bytes([(c >> 16) & 255, (c >> 8) & 255, c & 255, (c >> 24) & 255])
                    rgba = hashlib.sha256(bytes(px)).hexdigest()
                i += 2 + wd * ht
        print(json.dumps({
            "id": w.id,
            "width": g.width, "height": g.height,
            "min": [hints.min_width, hints.min_height] if hints else None,
            "max": [hints.max_width, hints.max_height] if hints else None,
            "flags": hints.flags if hints else 0,
            "icons": sizes,
            "iconSha256": rgba,
        }))
        return 0
    return 1


sys.exit(main())
