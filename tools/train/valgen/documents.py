"""The documents: ID-1 cards of many designs, register pages, A4 sheets, passport-like pages
and notebook pages, drawn flat in millimetres at a chosen resolution.

`make_document` returns the face (float32 BGR, 0..1), its alpha (rounded corners cut out), the
size in millimetres, the kind ("idcard" or "hukou") and a name. The texts are strokes made up
here in several scripts; the portraits are abstract blocks: nothing is anyone's data.
"""

import cv2
import numpy as np

from . import textures

SHIFT = 4  # subpixel bits for OpenCV's drawing calls
ONE = 1 << SHIFT
HERSHEY = [cv2.FONT_HERSHEY_SIMPLEX, cv2.FONT_HERSHEY_DUPLEX, cv2.FONT_HERSHEY_COMPLEX,
           cv2.FONT_HERSHEY_TRIPLEX, cv2.FONT_HERSHEY_PLAIN]
LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"


def _bgr255(c):
    return tuple(float(v) * 255 for v in c)


class Canvas:
    """An 8-bit BGR face drawn in millimetre coordinates."""

    def __init__(self, w_mm, h_mm, ppm, colour):
        self.ppm = ppm
        self.w_mm, self.h_mm = w_mm, h_mm
        self.w, self.h = int(round(w_mm * ppm)), int(round(h_mm * ppm))
        self.img = np.empty((self.h, self.w, 3), np.uint8)
        self.img[:] = np.uint8(np.clip(np.asarray(colour) * 255, 0, 255))

    def p(self, x, y):
        return int(round(x * self.ppm * ONE)), int(round(y * self.ppm * ONE))

    def t(self, mm):
        """A stroke width in pixels, at least one."""
        return max(1, int(round(mm * self.ppm)))

    def line(self, a, b, colour, mm=0.2):
        cv2.line(self.img, self.p(*a), self.p(*b), _bgr255(colour), self.t(mm), cv2.LINE_AA, SHIFT)

    def rect(self, x, y, w, h, colour, mm=None):
        th = -1 if mm is None else self.t(mm)
        cv2.rectangle(self.img, self.p(x, y), self.p(x + w, y + h), _bgr255(colour), th, cv2.LINE_AA, SHIFT)

    def poly(self, pts, colour, closed=True, mm=None):
        arr = np.int32([[self.p(x, y) for x, y in pts]])
        if mm is None:
            cv2.fillPoly(self.img, arr, _bgr255(colour), cv2.LINE_AA, SHIFT)
        else:
            cv2.polylines(self.img, arr, closed, _bgr255(colour), self.t(mm), cv2.LINE_AA, SHIFT)

    def circle(self, x, y, r, colour, mm=None):
        th = -1 if mm is None else self.t(mm)
        cv2.circle(self.img, self.p(x, y), int(round(r * self.ppm * ONE)), _bgr255(colour), th, cv2.LINE_AA, SHIFT)

    def ellipse(self, x, y, rx, ry, angle, colour, mm=None):
        th = -1 if mm is None else self.t(mm)
        cv2.ellipse(self.img, self.p(x, y), (int(rx * self.ppm * ONE), int(ry * self.ppm * ONE)), angle,
                    0, 360, _bgr255(colour), th, cv2.LINE_AA, SHIFT)

    def blend(self, layer, alpha):
        """Lays a float BGR layer over the face with a per-pixel alpha (both face-sized)."""
        face = self.img.astype(np.float32) / 255
        face = face * (1 - alpha[..., None]) + layer * alpha[..., None]
        self.img = np.uint8(np.clip(face * 255, 0, 255))


# --- text in several made-up scripts ------------------------------------------------------------

def _latin(cv, rng, x, y, size, length, colour):
    font = HERSHEY[rng.integers(len(HERSHEY))]
    words = []
    while sum(len(w) + 1 for w in words) * size * 0.55 < length:
        n = int(rng.integers(2, 9))
        word = "".join(rng.choice(list(LETTERS), n))
        words.append(word if rng.random() < 0.4 else word.capitalize() if rng.random() < 0.5 else word.lower())
    text = " ".join(words)
    px = size * cv.ppm
    scale = px / 22.0
    (tw, _), _ = cv2.getTextSize(text, font, scale, 1)
    if tw > length * cv.ppm and tw > 0:
        scale *= length * cv.ppm / tw
    cv2.putText(cv.img, text, (int(x * cv.ppm), int(y * cv.ppm)), font, scale, _bgr255(colour),
                max(1, int(round(px / 14))), cv2.LINE_AA)


def _square_glyphs(cv, rng, x, y, size, length, colour):
    """Block glyphs of straight strokes, like CJK text."""
    mm = max(0.08, size * 0.08)
    cx = x
    while cx + size <= x + length:
        top = y - size
        for _ in range(int(rng.integers(3, 8))):
            kind = rng.random()
            if kind < 0.4:
                yy = top + rng.uniform(0.1, 0.9) * size
                a, b = sorted(rng.uniform(0.05, 0.95, 2))
                cv.line((cx + a * size, yy), (cx + b * size, yy), colour, mm)
            elif kind < 0.75:
                xx = cx + rng.uniform(0.1, 0.9) * size
                a, b = sorted(rng.uniform(0.05, 0.95, 2))
                cv.line((xx, top + a * size), (xx, top + b * size), colour, mm)
            else:
                p = rng.uniform(0.1, 0.9, 2) * size
                d = rng.uniform(-0.35, 0.35, 2) * size
                cv.line((cx + p[0], top + p[1]), (cx + p[0] + d[0], top + p[1] + abs(d[1])), colour, mm)
        cx += size * rng.uniform(1.05, 1.2)


def _flowing(cv, rng, x, y, size, length, colour):
    """A joined right-to-left hand with dots above and below, like Arabic text."""
    mm = max(0.08, size * 0.07)
    pts = []
    cx = x + length
    while cx > x:
        step = size * rng.uniform(0.15, 0.5)
        rise = size * (0.6 if rng.random() < 0.2 else rng.uniform(0, 0.25))
        pts += [(cx, y - size * 0.1), (cx - step * 0.5, y - rise), (cx - step, y - size * 0.05)]
        if rng.random() < 0.3:
            cv.circle(cx - step * 0.5, y + (size * 0.35 if rng.random() < 0.5 else -size * 0.8),
                      size * 0.07, colour)
        cx -= step
        if rng.random() < 0.12:
            cv.poly(pts, colour, closed=False, mm=mm)
            pts = []
            cx -= size * 0.4
    if len(pts) > 1:
        cv.poly(pts, colour, closed=False, mm=mm)


def _hanging(cv, rng, x, y, size, length, colour):
    """Words under a head line with hanging strokes, like Devanagari text."""
    mm = max(0.08, size * 0.08)
    cx = x
    while cx < x + length - size:
        wlen = min(size * rng.uniform(1.5, 5), x + length - cx)
        top = y - size
        cv.line((cx, top), (cx + wlen, top), colour, mm)
        gx = cx
        while gx < cx + wlen - size * 0.3:
            cv.line((gx + size * 0.25, top), (gx + size * 0.25, y), colour, mm)
            if rng.random() < 0.6:
                cv.ellipse(gx + size * 0.1, top + size * 0.55, size * 0.15, size * 0.22, 0, colour, mm)
            gx += size * rng.uniform(0.45, 0.7)
        cx += wlen + size * 0.5


def _bars(cv, rng, x, y, size, length, colour):
    """Greeked text: word-long bars, as print looks from far away."""
    cx = x
    while cx < x + length:
        wl = min(size * rng.uniform(1, 4), x + length - cx)
        cv.rect(cx, y - size * 0.75, wl, size * 0.6, colour)
        cx += wl + size * 0.5


SCRIPTS = {"latin": _latin, "square": _square_glyphs, "flowing": _flowing, "hanging": _hanging, "bars": _bars}


def text(cv, rng, x, y, size, length, colour, script=None):
    """One line of text with its baseline at y; the script random unless given."""
    name = script or rng.choice(list(SCRIPTS))
    SCRIPTS[name](cv, rng, x, y, size, length, colour)


def ink(rng):
    """A dark printing colour."""
    return textures.random_colour(rng, (0.05, 0.35), (0.0, 0.7))


# --- security print ---------------------------------------------------------------------------

def guilloche(cv, rng, colour, region=None):
    """Interlaced sine curves or a rosette, in fine lines."""
    x0, y0, w, h = region or (0, 0, cv.w_mm, cv.h_mm)
    mm = rng.uniform(0.05, 0.15)
    if rng.random() < 0.5:
        n = int(rng.integers(8, 30))
        freq = rng.uniform(1, 5) * 2 * np.pi / w
        amp = rng.uniform(0.05, 0.3) * h
        xs = np.linspace(x0, x0 + w, 200)
        for i in range(n):
            phase = i * rng.uniform(0.1, 0.4)
            yc = y0 + h * (i + 0.5) / n
            ys = yc + amp * np.sin(freq * xs + phase) * np.cos(0.5 * freq * xs - phase)
            cv.poly(list(zip(xs, ys)), colour, closed=False, mm=mm)
    else:
        cx, cy = x0 + rng.uniform(0.2, 0.8) * w, y0 + rng.uniform(0.2, 0.8) * h
        big = rng.uniform(0.25, 0.6) * min(w, h)
        small = big * rng.uniform(0.1, 0.4)
        k = int(rng.integers(5, 17))
        t = np.linspace(0, 2 * np.pi, 720)
        for j in range(int(rng.integers(3, 8))):
            r = big * (1 - 0.1 * j)
            xs = cx + (r - small) * np.cos(t) + small * np.cos(k * t + j)
            ys = cy + (r - small) * np.sin(t) - small * np.sin(k * t + j)
            cv.poly(list(zip(xs, ys)), colour, closed=True, mm=mm)


def hologram(cv, rng, x, y, rx, ry):
    """A rainbow-tinted translucent patch."""
    yy, xx = np.mgrid[0:cv.h, 0:cv.w].astype(np.float32) / cv.ppm
    d = ((xx - x) / rx) ** 2 + ((yy - y) / ry) ** 2
    alpha = np.clip(1 - d, 0, 1) * rng.uniform(0.25, 0.5)
    hue = ((xx + yy) * rng.uniform(2, 6) % 180).astype(np.uint8)
    hsv = np.dstack([hue, np.full_like(hue, 120), np.full_like(hue, 235)])
    layer = cv2.cvtColor(hsv, cv2.COLOR_HSV2BGR).astype(np.float32) / 255
    cv.blend(layer, alpha)


def portrait_box(cv, rng, x, y, w, h):
    """A photo field: a tinted box with an abstract head-and-shoulders shape, or a pattern."""
    bg = textures.random_colour(rng, (0.55, 0.95), (0.0, 0.3))
    fg = textures.random_colour(rng, (0.15, 0.6), (0.0, 0.4))
    box = Canvas(w, h, cv.ppm, bg)
    if rng.random() < 0.7:
        box.ellipse(w / 2, h * 0.4, w * 0.22, h * 0.2, 0, fg)
        box.ellipse(w / 2, h * 1.0, w * 0.45, h * 0.35, 0, fg)
    else:
        guilloche(box, rng, fg)
    x0, y0 = int(round(x * cv.ppm)), int(round(y * cv.ppm))
    roi = cv.img[y0:y0 + box.h, x0:x0 + box.w]
    roi[:] = box.img[:roi.shape[0], :roi.shape[1]]
    cv.rect(x, y, w, h, fg, mm=0.15)


def mrz(cv, rng, x, y, w, lines, size):
    """Machine-readable lines: capitals, digits and filler chevrons in a monospace face."""
    chars = LETTERS + "0123456789<<<<<<<<"
    for i in range(lines):
        s = "".join(rng.choice(list(chars), int(w / (size * 0.62))))
        scale = size * cv.ppm / 22.0
        cv2.putText(cv.img, s, (int(x * cv.ppm), int((y + i * size * 1.5) * cv.ppm)),
                    cv2.FONT_HERSHEY_PLAIN, scale * 1.4, (30, 30, 30), max(1, int(size * cv.ppm / 12)), cv2.LINE_AA)


def emblem(cv, rng, x, y, r, colour):
    for j in range(int(rng.integers(1, 4))):
        cv.circle(x, y, r * (1 - 0.18 * j), colour, mm=r * 0.05)
    n = int(rng.integers(5, 9))
    ang = np.linspace(0, 2 * np.pi, 2 * n, endpoint=False) - np.pi / 2
    rad = np.where(np.arange(2 * n) % 2 == 0, r * 0.55, r * 0.25)
    cv.poly(list(zip(x + rad * np.cos(ang), y + rad * np.sin(ang))), colour)


# --- the documents ------------------------------------------------------------------------------

def _gradient_face(cv, rng, c1, c2):
    yy, xx = np.mgrid[0:cv.h, 0:cv.w].astype(np.float32)
    if rng.random() < 0.5:
        a = rng.uniform(0, 2 * np.pi)
        t = (xx * np.cos(a) + yy * np.sin(a))
    else:
        t = np.hypot(xx - rng.uniform(0, cv.w), yy - rng.uniform(0, cv.h))
    t = (t - t.min()) / max(float(t.max() - t.min()), 1)
    layer = textures.tint(t, c1, c2)
    cv.blend(layer, np.ones((cv.h, cv.w), np.float32))


def id_card(rng, ppm):
    w, h = 85.6, 54.0
    dark_face = rng.random() < 0.2
    c1 = textures.random_colour(rng, (0.15, 0.45) if dark_face else (0.7, 0.98), (0.1, 0.8))
    c2 = textures.random_colour(rng, (0.15, 0.45) if dark_face else (0.7, 0.98), (0.0, 0.5))
    cv = Canvas(w, h, ppm, c1)
    _gradient_face(cv, rng, c1, c2)
    fg = np.float32([0.95, 0.95, 0.95]) if dark_face else ink(rng)
    line_col = np.clip((c1 + c2) / 2 + rng.uniform(-0.25, 0.25, 3).astype(np.float32), 0, 1)
    for _ in range(int(rng.integers(1, 4))):
        guilloche(cv, rng, line_col)
    front = rng.random() < 0.6
    scripts = rng.choice(list(SCRIPTS), 2)
    top = 4.0
    if rng.random() < 0.6:
        band_h = rng.uniform(7, 14)
        band_col = textures.random_colour(rng, (0.2, 0.7), (0.3, 0.9))
        if rng.random() < 0.5:
            cv.rect(0, 0, w, band_h, band_col)
        else:
            cv.poly([(0, 0), (w, 0), (w, band_h * 0.6), (0, band_h * 1.3)], band_col)
        text(cv, rng, rng.uniform(3, 20), band_h * 0.7, band_h * 0.4, rng.uniform(30, 60),
             np.float32([0.97, 0.97, 0.97]), scripts[0])
        top = band_h + 3
    if front:
        pw, ph = rng.uniform(20, 28), rng.uniform(25, 34)
        left_photo = rng.random() < 0.7
        px = rng.uniform(3, 6) if left_photo else w - pw - rng.uniform(3, 6)
        py = min(top, h - ph - 3)
        portrait_box(cv, rng, px, py, pw, ph)
        tx = px + pw + 3 if left_photo else 4
        tw = w - pw - 11
        if rng.random() < 0.4:
            cv.rect(tx, h - 14, 11, 8.5, np.float32([0.35, 0.65, 0.8]))  # a contact chip
            for k in range(3):
                cv.line((tx, h - 14 + 2.8 * (k + 1)), (tx + 11, h - 14 + 2.8 * (k + 1)), (0.2, 0.4, 0.5), 0.2)
        y = py + 4
        while y < h - 5:
            size = rng.uniform(1.6, 3.2)
            if rng.random() < 0.5:
                text(cv, rng, tx, y, size * 0.6, tw * 0.4, fg * 0.7 + 0.3 * c1, scripts[0])
                y += size * 0.9
            text(cv, rng, tx, y + size, size, tw * rng.uniform(0.4, 0.95), fg, scripts[int(rng.integers(2))])
            y += size * 2.0
    else:
        if rng.random() < 0.6:
            emblem(cv, rng, rng.uniform(12, 25), rng.uniform(14, 22), rng.uniform(7, 12), fg)
        y = top + 2
        while y < h - 20:
            size = rng.uniform(1.5, 2.8)
            text(cv, rng, rng.uniform(35, 45), y + size, size, rng.uniform(20, 40), fg, scripts[0])
            y += size * 2
        if rng.random() < 0.5:
            band = cv.img[int((h - 17) * ppm):, :]
            band[:] = np.uint8(band * 0.5 + 255 * 0.5)
            mrz(cv, rng, 4, h - 12, w - 8, 3, 2.4)
        else:
            x = 6.0
            while x < w - 8:
                bw = rng.uniform(0.2, 0.9)
                cv.rect(x, h - 14, bw, 9, (0.05, 0.05, 0.05))
                x += bw + rng.uniform(0.2, 0.9)
    if rng.random() < 0.5:
        hologram(cv, rng, rng.uniform(10, w - 10), rng.uniform(10, h - 10), rng.uniform(6, 15), rng.uniform(6, 15))
    return cv, 3.18


def register_page(rng, ppm):
    w, h = (143.0, 105.0) if rng.random() < 0.5 else (105.0, 143.0)
    paper = np.float32([0.88, 0.93, 0.95]) + rng.uniform(-0.06, 0.04, 3).astype(np.float32)
    cv = Canvas(w, h, ppm, paper)
    ruling = textures.random_colour(rng, (0.2, 0.55), (0.2, 0.8)) if rng.random() < 0.6 else np.float32([0.15] * 3)
    m = rng.uniform(5, 11)
    title_h = rng.uniform(8, 14)
    text(cv, rng, w * 0.3, m + title_h * 0.6, title_h * 0.45, w * 0.4, ruling, "square")
    x0, y0, x1, y1 = m, m + title_h, w - m, h - m
    cv.rect(x0, y0, x1 - x0, y1 - y0, ruling, mm=rng.uniform(0.4, 0.9))
    rows = int(rng.integers(6, 14))
    ys = np.linspace(y0, y1, rows + 1)
    for i in range(rows):
        if i > 0:
            cv.line((x0, ys[i]), (x1, ys[i]), ruling, 0.25)
        cols = np.sort(rng.uniform(0.1, 0.9, int(rng.integers(1, 5)))) * (x1 - x0) + x0
        edges = [x0] + list(cols) + [x1]
        for c in cols:
            cv.line((c, ys[i]), (c, ys[i + 1]), ruling, 0.25)
        for j in range(len(edges) - 1):
            size = (ys[i + 1] - ys[i]) * 0.45
            if rng.random() < 0.75 and edges[j + 1] - edges[j] > size * 3:
                text(cv, rng, edges[j] + 1.5, ys[i] + (ys[i + 1] - ys[i]) * 0.72, size,
                     (edges[j + 1] - edges[j]) * rng.uniform(0.3, 0.85) - 3,
                     ruling if j % 2 == 0 else ink(rng), "square" if rng.random() < 0.8 else None)
    if rng.random() < 0.6:
        red = np.float32([0.2, 0.15, 0.8])
        sx, sy, sr = rng.uniform(0.3, 0.8) * w, rng.uniform(0.3, 0.8) * h, rng.uniform(12, 20)
        cv.circle(sx, sy, sr, red, mm=0.8)
        emblem(cv, rng, sx, sy, sr * 0.5, red)
    return cv, 0.0


def a4_sheet(rng, ppm):
    w, h = 210.0, 297.0
    cv = Canvas(w, h, ppm, np.float32([0.96, 0.97, 0.97]) + rng.uniform(-0.08, 0.02, 3).astype(np.float32))
    col = ink(rng)
    m = rng.uniform(15, 30)
    script = rng.choice(list(SCRIPTS))
    y = m + 10
    text(cv, rng, m, y, rng.uniform(6, 10), rng.uniform(60, 140), col, script)
    y += 15
    size = rng.uniform(2.5, 4.5)
    while y < h - m:
        r = rng.random()
        if r < 0.07:
            bh = rng.uniform(30, 70)
            if rng.random() < 0.5:
                guilloche(cv, rng, textures.random_colour(rng), (m, y, w - 2 * m, bh))
            else:
                rows = int(rng.integers(3, 8))
                for i in range(rows + 1):
                    cv.line((m, y + i * bh / rows), (w - m, y + i * bh / rows), col, 0.2)
            cv.rect(m, y, w - 2 * m, bh, col, mm=0.25)
            y += bh + 8
        elif r < 0.15:
            y += size * 2
        else:
            text(cv, rng, m, y, size, (w - 2 * m) * (rng.uniform(0.3, 0.9) if rng.random() < 0.2 else 1.0),
                 col, script)
            y += size * 1.7
    return cv, 0.0


def passport_page(rng, ppm):
    w, h = 125.0, 88.0
    c1 = textures.random_colour(rng, (0.78, 0.97), (0.05, 0.4))
    cv = Canvas(w, h, ppm, c1)
    _gradient_face(cv, rng, c1, textures.random_colour(rng, (0.78, 0.97), (0.05, 0.4)))
    for _ in range(int(rng.integers(2, 5))):
        guilloche(cv, rng, np.clip(c1 - rng.uniform(0.1, 0.3), 0, 1))
    portrait_box(cv, rng, 6, 14, 32, 42)
    fg = ink(rng)
    y = 16.0
    while y < h - 28:
        text(cv, rng, 44, y, 1.5, rng.uniform(20, 40), fg * 0.7 + 0.3 * c1, "latin")
        text(cv, rng, 44, y + 4.2, 2.6, rng.uniform(25, 60), fg)
        y += 8.5
    band = cv.img[int((h - 22) * ppm):, :]
    band[:] = np.uint8(band * 0.4 + 255 * 0.6)
    mrz(cv, rng, 5, h - 14, w - 10, 2, 3.2)
    if rng.random() < 0.5:
        hologram(cv, rng, rng.uniform(20, 100), rng.uniform(20, 60), rng.uniform(10, 20), rng.uniform(10, 20))
    return cv, rng.uniform(2, 4)


def notebook_page(rng, ppm):
    w, h = 148.0, 210.0
    cv = Canvas(w, h, ppm, np.float32([0.93, 0.97, 0.98]))
    pitch = rng.uniform(6, 9)
    blue, red = np.float32([0.85, 0.6, 0.4]), np.float32([0.4, 0.4, 0.85])
    for y in np.arange(25, h - 5, pitch):
        cv.line((0, y), (w, y), blue, 0.15)
    cv.line((20, 0), (20, h), red, 0.2)
    pen = np.float32([0.6, 0.2, 0.1]) if rng.random() < 0.6 else np.float32([0.15, 0.15, 0.15])
    for y in np.arange(25 + pitch, h - 10, pitch):
        if rng.random() < 0.8:
            text(cv, rng, 23, y - 1, pitch * 0.55, rng.uniform(40, w - 30), pen, rng.choice(["latin", "flowing", "square"]))
    if rng.random() < 0.5:  # punched holes of a binder
        for y in np.linspace(h * 0.2, h * 0.8, 4):
            cv.circle(7, y, 2.5, np.float32([0.45, 0.45, 0.45]))
    return cv, 0.0


DESIGNS = {
    "id-1 card": ("idcard", id_card),
    "register page": ("hukou", register_page),
    "A4 sheet": ("hukou", a4_sheet),
    "passport-like page": ("hukou", passport_page),
    "notebook page": ("hukou", notebook_page),
}
PAGE_DESIGNS = ["register page", "register page", "A4 sheet", "passport-like page", "notebook page"]


def paper_grain(rng, cv):
    """Faint fibres and uneven sizing over the whole face."""
    grain = textures.smooth_noise(rng, cv.h, cv.w, max(cv.h, cv.w) / 6, octaves=4) - 0.5
    face = cv.img.astype(np.float32) / 255
    return np.clip(face * (1 + 0.05 * grain[..., None]), 0, 1)


def make_document(rng, design, ppm):
    """Face (float32 BGR), alpha (float32), size in mm, kind, for a design name of DESIGNS."""
    kind, draw = DESIGNS[design]
    cv, radius_mm = draw(rng, ppm)
    face = paper_grain(rng, cv)
    alpha = np.zeros((cv.h, cv.w), np.uint8)
    r = radius_mm * ppm
    if r >= 1:
        ri = int(round(r))
        cv2.rectangle(alpha, (ri, 0), (cv.w - 1 - ri, cv.h - 1), 255, -1)
        cv2.rectangle(alpha, (0, ri), (cv.w - 1, cv.h - 1 - ri), 255, -1)
        for cx, cy in [(ri, ri), (cv.w - 1 - ri, ri), (cv.w - 1 - ri, cv.h - 1 - ri), (ri, cv.h - 1 - ri)]:
            cv2.circle(alpha, (cx, cy), ri, 255, -1, cv2.LINE_AA)
    else:
        alpha[:] = 255
    return face, alpha.astype(np.float32) / 255, (cv.w_mm, cv.h_mm), kind
