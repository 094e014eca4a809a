"""Synthetic phone photos of ID-card sides and register pages with exact ground truth.

Everything drawn here is abstract: text is made of glyph-like strokes, the portrait is a grey
silhouette and the emblem a set of circles and a star, so no photo imitates anyone's data.

A sample is a dict with
  image   uint8 HxWx3 BGR photo
  quad    float32 4x2, the document's corners in photo pixels (TL, TR, BR, BL of the document)
  cls     0 for an ID-card side, 1 for a register page
  edges   uint8 HxW, 255 on the lines the edge network should mark: the document's visible
          outline and, on register pages, the printed table's frame
"""

import math

import cv2
import numpy as np

import textures

CARD_MM = (85.6, 54.0)
PAGE_MM = (143.0, 105.0)
CLS_CARD, CLS_PAGE = 0, 1


# ---------------------------------------------------------------- document faces

def _pale(rng, lo=200, hi=250):
    return tuple(int(v) for v in rng.integers(lo, hi, 3))


def _glyph_line(img, rng, x, y, length, height, color, thick=1, bars=False):
    """A run of glyph-like stroke clusters standing in for a line of text; with `bars`, a solid
    block as a coarse stand-in for a printed line."""
    if bars:
        cv2.rectangle(img, (x, y + height // 4), (x + length, y + height - height // 4), color, -1)
        return
    cx = x
    while cx < x + length:
        gw = int(height * rng.uniform(0.7, 1.0))
        for _ in range(int(rng.integers(2, 5))):
            p1 = (cx + int(rng.integers(0, gw + 1)), y + int(rng.integers(0, height + 1)))
            p2 = (cx + int(rng.integers(0, gw + 1)), y + int(rng.integers(0, height + 1)))
            cv2.line(img, p1, p2, color, thick, cv2.LINE_AA)
        cx += gw + max(1, int(height * rng.uniform(0.15, 0.4)))
        if rng.random() < 0.08:
            cx += height


def _guilloche(img, rng, color, n=None):
    h, w = img.shape[:2]
    xs = np.arange(0, w, 3)
    for _ in range(n or int(rng.integers(6, 16))):
        amp = rng.uniform(0.02, 0.15) * h
        f = rng.uniform(1, 5) * 2 * math.pi / w
        ph = rng.uniform(0, 2 * math.pi)
        y0 = rng.uniform(0, h)
        ys = y0 + amp * np.sin(xs * f + ph)
        pts = np.stack([xs, ys], 1).astype(np.int32).reshape(-1, 1, 2)
        cv2.polylines(img, [pts], False, color, 1, cv2.LINE_AA)


def rounded_mask(w, h, r):
    m = np.zeros((h, w), np.uint8)
    cv2.rectangle(m, (r, 0), (w - 1 - r, h - 1), 255, -1)
    cv2.rectangle(m, (0, r), (w - 1, h - 1 - r), 255, -1)
    for c in ((r, r), (w - 1 - r, r), (w - 1 - r, h - 1 - r), (r, h - 1 - r)):
        cv2.circle(m, c, r, 255, -1, cv2.LINE_AA)
    return m


def render_card(rng, width=856):
    """One ID-card side (portrait or emblem) at `width` pixels, with its outline mask."""
    w = width
    h = int(round(w * CARD_MM[1] / CARD_MM[0]))
    base = np.array(_pale(rng, 205, 250), np.float32)
    img = np.empty((h, w, 3), np.float32)
    img[:] = base
    # Soft tint gradient across the face.
    gx = np.linspace(0, 1, w, dtype=np.float32)[None, :, None]
    tint = rng.uniform(-18, 18, 3).astype(np.float32)
    img += gx * tint
    img = np.clip(img, 0, 255).astype(np.uint8)
    line_col = tuple(int(v) for v in np.clip(base - rng.uniform(8, 30, 3), 0, 255))
    _guilloche(img, rng, line_col)
    ink = tuple(int(v) for v in rng.integers(20, 90, 3))
    s = w / 856.0
    portrait_side = rng.random() < 0.5
    bars = rng.random() < 0.3
    if portrait_side:
        # Silhouette block on the right, text lines on the left.
        px, py, pw, ph = int(560 * s), int(70 * s), int(220 * s), int(270 * s)
        pcol = _pale(rng, 150, 235)
        cv2.rectangle(img, (px, py), (px + pw, py + ph), pcol, -1)
        if bars:
            pcol = tuple(int(v) for v in rng.integers(110, 200, 3))
            cv2.rectangle(img, (px, py), (px + pw, py + ph), pcol, -1)
        else:
            shade = tuple(int(v) for v in rng.integers(60, 140, 3))
            cv2.ellipse(img, (px + pw // 2, py + int(ph * 0.4)), (int(pw * 0.22), int(ph * 0.2)), 0, 0, 360,
                        shade, -1, cv2.LINE_AA)
            cv2.ellipse(img, (px + pw // 2, py + ph), (int(pw * 0.45), int(ph * 0.35)), 0, 180, 360, shade, -1,
                        cv2.LINE_AA)
        y = int(60 * s)
        for i in range(int(rng.integers(5, 8))):
            th = int(rng.uniform(18, 28) * s)
            _glyph_line(img, rng, int(50 * s), y, int(rng.uniform(150, 450) * s), th, ink, max(1, int(2 * s)), bars)
            y += int(rng.uniform(40, 60) * s)
            if y > h - 60 * s:
                break
        _glyph_line(img, rng, int(200 * s), int(h - 70 * s), int(500 * s), int(26 * s), ink, max(1, int(2 * s)))
    else:
        # Emblem on the left top, title and validity lines.
        ex, ey, er = int(120 * s), int(120 * s), int(rng.uniform(60, 85) * s)
        red = (int(rng.integers(20, 60)), int(rng.integers(20, 60)), int(rng.integers(150, 220)))
        gold = (int(rng.integers(30, 80)), int(rng.integers(150, 210)), int(rng.integers(200, 250)))
        cv2.circle(img, (ex, ey), er, red, -1, cv2.LINE_AA)
        cv2.circle(img, (ex, ey), int(er * 0.8), gold, max(1, int(3 * s)), cv2.LINE_AA)
        star = []
        for k in range(10):
            rr = er * (0.45 if k % 2 == 0 else 0.18)
            a = -math.pi / 2 + k * math.pi / 5
            star.append((ex + rr * math.cos(a), ey + rr * math.sin(a)))
        cv2.fillPoly(img, [np.array(star, np.int32)], gold, cv2.LINE_AA)
        _glyph_line(img, rng, int(260 * s), int(80 * s), int(480 * s), int(50 * s), ink, max(2, int(4 * s)))
        _glyph_line(img, rng, int(300 * s), int(170 * s), int(380 * s), int(40 * s), ink, max(2, int(3 * s)))
        for y in (int(h - 130 * s), int(h - 75 * s)):
            _glyph_line(img, rng, int(150 * s), y, int(rng.uniform(350, 600) * s), int(24 * s), ink,
                        max(1, int(2 * s)))
    r = max(2, int(round(w * 3.2 / 85.6 * rng.uniform(0.8, 1.2))))
    return img, rounded_mask(w, h, r), CLS_CARD, None


def render_page(rng, width=1144):
    """One register page: off-white paper with a printed ruled table; returns the table frame."""
    w = width
    h = int(round(w * PAGE_MM[1] / PAGE_MM[0]))
    base = np.array(_pale(rng, 215, 252), np.float32)
    base[0] = min(base[0], base[2] - rng.uniform(0, 15))  # warm paper, never blue
    img = np.empty((h, w, 3), np.float32)
    img[:] = base
    img += rng.normal(0, 2.0, (h, w, 1)).astype(np.float32)
    img = np.clip(img, 0, 255).astype(np.uint8)
    ink_choice = rng.integers(0, 3)
    ink = [(150, 90, 120), (60, 60, 60), (90, 120, 60)][ink_choice]
    ink = tuple(int(np.clip(v + rng.integers(-25, 26), 0, 255)) for v in ink)
    # The table frame stands in from the paper's edges (3 % up to the 15-20 % of the original
    # register layout).
    ix = rng.uniform(0.03, 0.15)
    iy = rng.uniform(0.03, 0.16)
    x0, y0 = int(w * ix), int(h * iy)
    x1, y1 = int(w * (1 - ix * rng.uniform(0.8, 1.2))), int(h * (1 - iy * rng.uniform(0.8, 1.2)))
    frame_t = max(2, int(w * rng.uniform(0.0025, 0.005)))
    cell_t = max(1, frame_t // 2) if rng.random() < 0.5 else 1
    rows = int(rng.integers(5, 12))
    ys = np.sort(rng.uniform(0, 1, rows - 1)) if rng.random() < 0.3 else np.arange(1, rows) / rows
    for fy in ys:
        y = int(y0 + (y1 - y0) * fy)
        cv2.line(img, (x0, y), (x1, y), ink, cell_t, cv2.LINE_AA)
    cols = np.sort(rng.choice(np.arange(1, 12) / 12.0, int(rng.integers(2, 5)), replace=False))
    row_y = [y0] + [int(y0 + (y1 - y0) * fy) for fy in ys] + [y1]
    for fx in cols:
        x = int(x0 + (x1 - x0) * fx)
        # Some column lines run through only part of the rows, as on a real form.
        r0 = int(rng.integers(0, max(1, len(row_y) // 2)))
        cv2.line(img, (x, row_y[r0]), (x, y1), ink, cell_t, cv2.LINE_AA)
    cv2.rectangle(img, (x0, y0), (x1, y1), ink, frame_t, cv2.LINE_AA)
    text = tuple(int(v) for v in rng.integers(10, 80, 3))
    bars = rng.random() < 0.3
    for r in range(len(row_y) - 1):
        ch = row_y[r + 1] - row_y[r]
        gh = int(ch * rng.uniform(0.3, 0.5))
        if gh < 4:
            continue
        xs = [x0] + [int(x0 + (x1 - x0) * fx) for fx in cols] + [x1]
        for c in range(len(xs) - 1):
            if rng.random() < 0.7:
                cw = xs[c + 1] - xs[c]
                ln = int(cw * rng.uniform(0.2, 0.8))
                _glyph_line(img, rng, xs[c] + int(cw * 0.08), row_y[r] + (ch - gh) // 2, ln, gh,
                            text if c % 2 else ink, 1, bars and c == 0)
    # Title above the table.
    if y0 > 20:
        _glyph_line(img, rng, w // 2 - w // 8, max(2, y0 // 2 - y0 // 5), w // 4, max(6, int(y0 * 0.4)), ink,
                    max(1, frame_t // 2))
    if rng.random() < 0.4:
        c = (int(rng.uniform(x0, x1)), int(rng.uniform(y0, y1)))
        rr = int(w * rng.uniform(0.05, 0.09))
        cv2.circle(img, c, rr, (40, 40, 200), max(2, rr // 12), cv2.LINE_AA)
    frame = np.array([[x0, y0], [x1, y0], [x1, y1], [x0, y1]], np.float32)
    mask = np.full((h, w), 255, np.uint8)
    if rng.random() < 0.25:
        r = max(2, int(w * 0.01))
        mask = rounded_mask(w, h, r)
    return img, mask, CLS_PAGE, frame


def render_flat_card(rng, width=856):
    """A plainer card side: flat pale face, faint wavy rules, a solid block and solid text bars."""
    w = width
    h = int(round(w * CARD_MM[1] / CARD_MM[0]))
    s = w / 1011.0
    img = np.empty((h, w, 3), np.uint8)
    img[:] = _pale(rng, 215, 250)
    rule = tuple(int(v) - int(rng.integers(5, 20)) for v in img[0, 0])
    for i in range(int(rng.integers(0, 14))):
        y = h * (i + 1) // 14
        cv2.line(img, (0, y), (w - 1, y + int(rng.integers(-32, 33))), rule, 2, cv2.LINE_AA)
    block_left = rng.random() < 0.3
    bw, bh = int(rng.uniform(220, 290) * s), int(rng.uniform(290, 360) * s)
    bx = int(rng.uniform(40, 120) * s) if block_left else int(w - bw - rng.uniform(40, 120) * s)
    by = int(rng.uniform(60, 130) * s)
    if rng.random() < 0.85:
        cv2.rectangle(img, (bx, by), (bx + bw, by + bh), tuple(int(v) for v in rng.integers(110, 190, 3)), -1)
    ink = tuple(int(v) for v in rng.integers(30, 100, 3))
    tx = int(bx + bw + 40 * s) if block_left else int(rng.uniform(50, 90) * s)
    for i in range(int(rng.integers(4, 8))):
        y = int((100 + i * rng.uniform(60, 75)) * s)
        ln = int(rng.uniform(250, 420) * s)
        if y + 22 * s < h:
            cv2.rectangle(img, (tx, y), (min(w - 10, tx + ln), y + max(2, int(22 * s))), ink, -1)
    r = max(2, int(round(32 * s * rng.uniform(0.7, 1.3))))
    return img, rounded_mask(w, h, r), CLS_CARD, None


def render_flat_page(rng, width=1144):
    """A plainer register page: flat paper, one thick printed frame, thin rules, solid bars."""
    w = width
    h = int(round(w * PAGE_MM[1] / PAGE_MM[0]))
    img = np.empty((h, w, 3), np.uint8)
    img[:] = _pale(rng, 215, 252)
    ink = tuple(int(v) for v in rng.integers(60, 180, 3))
    ix, iy = int(w * rng.uniform(0.02, 0.07)), int(h * rng.uniform(0.02, 0.07))
    x0, y0, x1, y1 = ix, iy, w - 1 - ix, h - 1 - iy
    cv2.rectangle(img, (x0, y0), (x1, y1), ink, max(3, int(w / 400 * rng.uniform(0.8, 2.0))))
    rows = int(rng.integers(5, 11))
    for r in range(1, rows):
        y = y0 + (y1 - y0) * r // rows
        cv2.line(img, (x0, y), (x1, y), ink, 1, cv2.LINE_AA)
    for f in rng.uniform(0.1, 0.9, int(rng.integers(2, 5))):
        x = int(x0 + (x1 - x0) * f)
        cv2.line(img, (x, y0), (x, y1), ink, 1, cv2.LINE_AA)
    bar = tuple(int(v) for v in rng.integers(40, 90, 3))
    for r in range(rows):
        y = y0 + (y1 - y0) * r // rows + (y1 - y0) // (rows * 3)
        cv2.rectangle(img, (x0 + 20, y), (x0 + 20 + (x1 - x0) // 8, y + (y1 - y0) // (rows * 4)), bar, -1)
    frame = np.array([[x0, y0], [x1, y0], [x1, y1], [x0, y1]], np.float32)
    return img, np.full((h, w), 255, np.uint8), CLS_PAGE, frame


def _crease(rng, img):
    """A binding crease: a soft dark band with a light rim along one side of the page."""
    h, w = img.shape[:2]
    vertical = rng.random() < 0.5
    n = w if vertical else h
    pos = rng.uniform(0.0, 0.12) * n
    if rng.random() < 0.5:
        pos = n - pos
    t = np.arange(n, dtype=np.float32)
    width = rng.uniform(0.01, 0.04) * n
    prof = 1.0 - rng.uniform(0.1, 0.35) * np.exp(-((t - pos) / width) ** 2)
    prof += rng.uniform(0.0, 0.08) * np.exp(-((t - pos - 2 * width) / width) ** 2)
    prof = prof[None, :, None] if vertical else prof[:, None, None]
    return np.clip(img.astype(np.float32) * prof, 0, 255).astype(np.uint8)


# ---------------------------------------------------------------- backgrounds

def _plain(rng, h, w):
    c = rng.integers(0, 256, 3).astype(np.float32)
    img = np.empty((h, w, 3), np.float32)
    img[:] = c
    return img


def _wood(rng, h, w):
    base = np.array([rng.uniform(20, 90), rng.uniform(60, 140), rng.uniform(100, 200)], np.float32)
    if rng.random() < 0.3:
        base *= rng.uniform(0.3, 0.6)
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    a = rng.uniform(0, math.pi)
    v = -xx * math.sin(a) + yy * math.cos(a)
    warp = cv2.GaussianBlur(rng.normal(0, 1, (h // 8 + 1, w // 8 + 1)).astype(np.float32), (0, 0), 2)
    warp = cv2.resize(warp, (w, h)) * rng.uniform(10, 40)
    f = rng.uniform(0.05, 0.3)
    grain = 0.5 + 0.5 * np.sin((v + warp) * f)
    img = base[None, None, :] * (0.75 + 0.35 * grain[..., None])
    # Plank seams.
    if rng.random() < 0.6:
        period = rng.uniform(80, 250)
        seam = (np.mod(v, period) < 2).astype(np.float32)
        img *= (1 - 0.4 * seam[..., None])
    img += rng.normal(0, 4, (h, w, 1)).astype(np.float32)
    return img


def _fabric(rng, h, w):
    base = rng.integers(20, 230, 3).astype(np.float32)
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    p = rng.uniform(2, 6)
    weave = np.sin(xx * 2 * math.pi / p) * np.sin(yy * 2 * math.pi / p)
    img = base[None, None, :] * (1 + rng.uniform(0.05, 0.2) * weave[..., None])
    if rng.random() < 0.4:  # checks or stripes
        q = rng.uniform(20, 80)
        stripes = ((np.floor(xx / q) + np.floor(yy / q * rng.integers(0, 2))) % 2).astype(np.float32)
        img *= (1 - rng.uniform(0.1, 0.4) * stripes[..., None])
    img += rng.normal(0, 6, (h, w, 3)).astype(np.float32)
    return img


def _desk(rng, h, w):
    img = _plain(rng, h, w) if rng.random() < 0.5 else _wood(rng, h, w)
    for _ in range(int(rng.integers(2, 9))):
        kind = rng.random()
        cx, cy = rng.uniform(-0.1, 1.1) * w, rng.uniform(-0.1, 1.1) * h
        if kind < 0.45:  # another paper, with text
            pw, ph = rng.uniform(0.15, 0.6) * w, rng.uniform(0.15, 0.6) * h
            box = cv2.boxPoints(((cx, cy), (pw, ph), rng.uniform(0, 180))).astype(np.int32)
            col = _pale(rng, 170, 255)
            cv2.fillPoly(img, [box], col, cv2.LINE_AA)
            sheet = np.zeros((h, w), np.uint8)
            cv2.fillPoly(sheet, [box], 255)
            lines = np.zeros((h, w, 3), np.uint8)
            step = int(rng.uniform(8, 20))
            tc = tuple(int(v) for v in rng.integers(20, 120, 3))
            for y in range(0, h, step):
                if rng.random() < 0.8:
                    _glyph_line(lines, rng, int(rng.uniform(0, w * 0.5)), y, int(rng.uniform(0.1, 0.5) * w),
                                max(3, step // 2), (255, 255, 255), 1)
            mask = (lines[..., 0] > 0) & (sheet > 0)
            img[mask] = tc
        elif kind < 0.65:  # a pen or cable
            p1 = (int(cx), int(cy))
            ang = rng.uniform(0, 2 * math.pi)
            ln = rng.uniform(0.1, 0.5) * max(h, w)
            p2 = (int(cx + ln * math.cos(ang)), int(cy + ln * math.sin(ang)))
            cv2.line(img, p1, p2, tuple(float(v) for v in rng.integers(0, 255, 3)), int(rng.integers(2, 12)),
                     cv2.LINE_AA)
        elif kind < 0.8:  # a cup or coaster
            cv2.circle(img, (int(cx), int(cy)), int(rng.uniform(0.04, 0.15) * max(h, w)),
                       tuple(float(v) for v in rng.integers(0, 255, 3)), -1, cv2.LINE_AA)
        else:  # a dark gadget
            pw, ph = rng.uniform(0.1, 0.35) * w, rng.uniform(0.1, 0.35) * h
            box = cv2.boxPoints(((cx, cy), (pw, ph), rng.uniform(0, 180))).astype(np.int32)
            cv2.fillPoly(img, [box], tuple(float(v) for v in rng.integers(0, 80, 3)), cv2.LINE_AA)
    return img


def _lines(rng, h, w):
    """Scattered thin lines of many colours (cables, scratches, printed rules)."""
    img = _plain(rng, h, w) if rng.random() < 0.6 else _fabric(rng, h, w)
    for i in range(int(rng.integers(10, 60))):
        a = (int(rng.integers(0, w)), int(rng.integers(0, h)))
        b = (int(rng.integers(0, w)), int(rng.integers(0, h)))
        cv2.line(img, a, b, tuple(float(v) for v in rng.integers(30, 230, 3)), 1 + i % 4, cv2.LINE_AA)
    return img


def _noise(rng, h, w):
    """Blurred grey-brown noise, like a coarse carpet or concrete."""
    n = rng.normal(rng.uniform(60, 150), rng.uniform(10, 35), (h, w, 3)).astype(np.float32)
    n += rng.uniform(-15, 15, 3).astype(np.float32)
    return cv2.GaussianBlur(n, (0, 0), rng.uniform(1.0, 3.0))


def _flat_lines(rng, h, w):
    """A flat surface crossed by many straight lines of any colour, 1-4 pixels thick."""
    img = np.empty((h, w, 3), np.float32)
    img[:] = rng.integers(50, 160, 3).astype(np.float32)
    for i in range(int(rng.integers(20, 70))):
        a = (int(rng.integers(0, w)), int(rng.integers(0, h)))
        b = (int(rng.integers(0, w)), int(rng.integers(0, h)))
        cv2.line(img, a, b, tuple(float(v) for v in rng.integers(40, 221, 3)), 1 + i % 4, cv2.LINE_AA)
    return img


def _near(rng, h, w, doc_color):
    """Low contrast: a background close to the document's own colour."""
    img = np.empty((h, w, 3), np.float32)
    img[:] = np.clip(np.array(doc_color, np.float32) + rng.uniform(-25, 25, 3), 0, 255)
    img += rng.normal(0, 3, (h, w, 1)).astype(np.float32)
    return img


def background(rng, h, w, doc_color, widened=False):
    k = rng.random()
    if widened and k < 0.5:
        # Flat colour, blurred noise and straight-line clutter with nothing else on them.
        img = [_plain, _noise, _flat_lines][int(rng.integers(0, 3))](rng, h, w)
        if rng.random() < 0.3:
            img *= rng.uniform(0.5, 0.9)
        return np.clip(img, 0, 255).astype(np.float32)
    if widened:
        k = rng.random()
    if k < 0.2:
        img = _plain(rng, h, w)
    elif k < 0.4:
        img = _wood(rng, h, w)
    elif k < 0.55:
        img = _fabric(rng, h, w)
    elif k < 0.72:
        img = _desk(rng, h, w)
    elif k < 0.85:
        img = _lines(rng, h, w)
    else:
        img = _near(rng, h, w, doc_color)
    r = rng.random()
    if r < 0.15:
        img *= rng.uniform(0.2, 0.5)  # dark
    elif r < 0.3:
        img = 255 - (255 - img) * rng.uniform(0.2, 0.5)  # bright
    return np.clip(img, 0, 255).astype(np.float32)


# ---------------------------------------------------------------- placement and camera

def _target_quad(rng, h, w, aspect, widened=False):
    """Corners (TL, TR, BR, BL of the document) on the photo."""
    cover = rng.uniform(0.08, 0.70)
    area = cover * h * w
    dw = math.sqrt(area * aspect)
    dh = dw / aspect
    upright = rng.random() < (0.5 if widened else 0.3)
    if upright:
        ang = rng.normal(0, 2.0)
        if rng.random() < (0.5 if widened else 0.25):
            ang += 90 * (1 if rng.random() < 0.5 else -1)
    else:
        ang = rng.uniform(-180, 180)
    a = math.radians(ang)
    local = np.array([[-dw / 2, -dh / 2], [dw / 2, -dh / 2], [dw / 2, dh / 2], [-dw / 2, dh / 2]])
    # Perspective: pull corners by up to a share of the document's size.
    persp = rng.uniform(0, 0.12) if rng.random() < 0.8 else 0.0
    local += rng.uniform(-1, 1, (4, 2)) * persp * np.array([dw, dh]) * 0.5
    rot = np.array([[math.cos(a), -math.sin(a)], [math.sin(a), math.cos(a)]])
    pts = local @ rot.T
    ext = pts.max(0) - pts.min(0)
    cut = rng.random() < 0.15
    if cut:
        cx = rng.uniform(0.2, 0.8) * w
        cy = rng.uniform(0.2, 0.8) * h
    else:
        # Keep it inside the frame when it fits.
        mx = max(0.0, (w - ext[0]) / 2 - 2)
        my = max(0.0, (h - ext[1]) / 2 - 2)
        cx = w / 2 + rng.uniform(-mx, mx)
        cy = h / 2 + rng.uniform(-my, my)
    return (pts + np.array([cx, cy])).astype(np.float32)


def _finger(rng, h, w, quad):
    """A finger-like blob over one document corner; returns (colour image, alpha)."""
    k = int(rng.integers(0, 4))
    c = quad[k]
    centre = quad.mean(0)
    out = c - centre
    out /= (np.linalg.norm(out) + 1e-6)
    fw = rng.uniform(0.035, 0.07) * max(h, w)
    tip = c + out * rng.uniform(-0.3, 0.6) * fw + rng.normal(0, 0.3 * fw, 2)
    ang = math.degrees(math.atan2(out[1], out[0])) + rng.uniform(-40, 40)
    alpha = np.zeros((h, w), np.float32)
    ln = max(h, w)
    base = tip + np.array([math.cos(math.radians(ang)), math.sin(math.radians(ang))]) * ln / 2
    cv2.ellipse(alpha, (int(base[0]), int(base[1])), (int(ln / 2), int(fw / 2)), ang, 0, 360, 1.0, -1, cv2.LINE_AA)
    alpha = cv2.GaussianBlur(alpha, (0, 0), max(1.0, fw * 0.05))
    skin = np.array([rng.uniform(90, 160), rng.uniform(120, 180), rng.uniform(170, 235)], np.float32)
    col = np.empty((h, w, 3), np.float32)
    col[:] = skin
    yy = np.arange(h, dtype=np.float32)[:, None]
    col *= (0.85 + 0.15 * np.sin(yy / h * math.pi))[..., None]
    return col, alpha


def _lighting(rng, h, w):
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    a = rng.uniform(0, 2 * math.pi)
    g = ((xx / w - 0.5) * math.cos(a) + (yy / h - 0.5) * math.sin(a))
    light = 1.0 + g * rng.uniform(0, 0.6)
    if rng.random() < 0.5:
        r2 = ((xx / w - 0.5) ** 2 + (yy / h - 0.5) ** 2)
        light *= 1.0 - rng.uniform(0, 0.5) * r2
    light *= rng.uniform(0.7, 1.2)
    return light


def _shadow(rng, h, w):
    pts = np.array([[rng.uniform(-0.2, 1.2) * w, rng.uniform(-0.2, 1.2) * h] for _ in range(int(rng.integers(3, 6)))],
                   np.int32)
    m = np.zeros((h, w), np.float32)
    cv2.fillPoly(m, [pts], 1.0)
    m = cv2.GaussianBlur(m, (0, 0), rng.uniform(5, 40))
    return 1.0 - m * rng.uniform(0.2, 0.55)


def _outline_points(mask, hmat):
    cs, _ = cv2.findContours(mask, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_NONE)
    c = max(cs, key=cv2.contourArea).reshape(-1, 1, 2).astype(np.float32)
    return cv2.perspectiveTransform(c, hmat)


def _camera(rng, img, edges, quad):
    """What a phone camera does to the photo: sometimes a finger over a corner (hiding its outline
    in `edges` too), uneven lighting and shadows, blur, noise and JPEG artefacts."""
    h, w = img.shape[:2]
    if rng.random() < 0.2:
        col, alpha = _finger(rng, h, w, quad)
        img = img * (1 - alpha[..., None]) + col * alpha[..., None]
        edges = (edges.astype(np.float32) * (1 - alpha)).astype(np.uint8)
    img *= _lighting(rng, h, w)[..., None]
    if rng.random() < 0.3:
        img *= _shadow(rng, h, w)[..., None]
    img = np.clip(img, 0, 255).astype(np.uint8)
    if rng.random() < 0.4:
        img = cv2.GaussianBlur(img, (0, 0), rng.uniform(0.3, 1.8))
    elif rng.random() < 0.15:
        k = int(rng.integers(3, 9))
        kern = np.zeros((k, k), np.float32)
        kern[k // 2, :] = 1.0 / k
        rot = cv2.getRotationMatrix2D((k / 2 - 0.5, k / 2 - 0.5), rng.uniform(0, 180), 1.0)
        kern = cv2.warpAffine(kern, rot, (k, k))
        kern /= max(kern.sum(), 1e-6)
        img = cv2.filter2D(img, -1, kern)
    if rng.random() < 0.7:
        sigma = rng.uniform(1, 8)
        img = np.clip(img.astype(np.float32) + rng.normal(0, sigma, img.shape), 0, 255).astype(np.uint8)
    if rng.random() < 0.8:
        q = int(rng.integers(35, 96))
        ok, buf = cv2.imencode(".jpg", img, [cv2.IMWRITE_JPEG_QUALITY, q])
        img = cv2.imdecode(buf, cv2.IMREAD_COLOR)
    return img, edges


def make_sample(rng, size, kind=None, widened=False, clean=False):
    """One photo of `size` (w, h). `kind` forces CLS_CARD or CLS_PAGE. `widened` mixes in plainer
    documents, bare flat/noise/line-clutter backgrounds and more turns by 90 degrees. `clean`
    leaves out the camera (lighting, shadows, finger, blur, noise, JPEG), like a scan or a
    rendered picture."""
    w, h = size
    if kind is None:
        kind = CLS_CARD if rng.random() < 0.5 else CLS_PAGE
    flat = widened and rng.random() < 0.5
    if kind == CLS_CARD:
        doc, mask, cls, frame = (render_flat_card if flat else render_card)(rng, int(rng.choice([640, 856, 1011])))
        aspect = CARD_MM[0] / CARD_MM[1]
    else:
        doc, mask, cls, frame = (render_flat_page if flat else render_page)(rng, int(rng.choice([900, 1144, 1400])))
        if rng.random() < 0.4:
            doc = _crease(rng, doc)
        aspect = PAGE_MM[0] / PAGE_MM[1]
    dh, dw = doc.shape[:2]
    doc_color = doc[dh // 2, dw // 8].astype(np.float32)
    quad = _target_quad(rng, h, w, aspect, widened)
    src = np.array([[0, 0], [dw, 0], [dw, dh], [0, dh]], np.float32)
    hmat = cv2.getPerspectiveTransform(src, quad)
    bg = background(rng, h, w, doc_color, widened)
    warped = cv2.warpPerspective(doc, hmat, (w, h), flags=cv2.INTER_AREA if rng.random() < 0.5 else cv2.INTER_LINEAR)
    wmask = cv2.warpPerspective(mask, hmat, (w, h), flags=cv2.INTER_LINEAR).astype(np.float32)[..., None] / 255.0
    # A slight drop shadow / thickness under the document.
    if rng.random() < 0.5:
        sh = cv2.GaussianBlur(wmask[..., 0], (0, 0), rng.uniform(2, 8))
        off = rng.integers(-6, 7, 2)
        sh = np.roll(sh, tuple(int(v) for v in off), (0, 1))
        bg *= (1 - 0.4 * sh)[..., None]
    img = warped.astype(np.float32) * wmask + bg * (1 - wmask)

    edges = np.zeros((h, w), np.uint8)
    outline = _outline_points(mask, hmat + 0)  # photo pixels
    cv2.polylines(edges, [np.round(outline * 4).astype(np.int32)], True, 255, 2, cv2.LINE_AA, shift=2)
    if frame is not None:
        fq = cv2.perspectiveTransform(frame.reshape(-1, 1, 2), hmat)
        cv2.polylines(edges, [np.round(fq * 4).astype(np.int32)], True, 255, 2, cv2.LINE_AA, shift=2)

    if clean:
        img = np.clip(img, 0, 255).astype(np.uint8)
    else:
        img, edges = _camera(rng, img, edges, quad)
    return {"image": img, "quad": quad, "cls": cls, "edges": edges}


def random_size(rng, long_side):
    r = rng.random()
    if r < 0.45:
        a = 4 / 3
    elif r < 0.6:
        a = 16 / 9
    elif r < 0.75:
        a = 1.0
    else:
        a = 3 / 2
    short = int(round(long_side / a))
    if rng.random() < 0.3:
        return short, long_side  # portrait photo
    return long_side, short


# ---------------------------------------------------------------- the varied generator
# What users photograph beyond our own layouts: ID-1 cards of many designs, A4 sheets and
# passport pages, real photographs and textures under them (textures.py), pale surfaces, clutter
# with other cards and papers beside the document, hands holding it, strong tilt and a harsher
# camera.

A4_MM = (297.0, 210.0)
PASSPORT_MM = (125.0, 88.0)
_FONTS = [cv2.FONT_HERSHEY_SIMPLEX, cv2.FONT_HERSHEY_DUPLEX, cv2.FONT_HERSHEY_COMPLEX,
          cv2.FONT_HERSHEY_TRIPLEX, cv2.FONT_HERSHEY_PLAIN, cv2.FONT_HERSHEY_SCRIPT_SIMPLEX,
          cv2.FONT_HERSHEY_COMPLEX_SMALL]
_LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789<<  -./"


def _color(rng, lo=0, hi=256):
    return tuple(int(v) for v in rng.integers(lo, hi, 3))


def _words(rng, img, x, y, height, color, length):
    """A line of Latin letters (Hershey fonts) or of the glyph-like strokes standing in for other
    scripts, about `length` pixels long."""
    if rng.random() < 0.35:
        _glyph_line(img, rng, x, y, length, height, color, max(1, height // 10))
        return
    font = _FONTS[int(rng.integers(0, len(_FONTS)))]
    scale = max(0.2, height / 30.0)
    n = max(1, int(length / max(4.0, height * 0.6)))
    text = "".join(_LETTERS[int(i)] for i in rng.integers(0, len(_LETTERS), n))
    cv2.putText(img, text, (x, y + height), font, scale, color, max(1, int(height / 14)), cv2.LINE_AA)


def _photo_block(rng, img, x, y, w, h):
    """A portrait area: a crop of a real photograph when the packages are there, else shapes."""
    p = textures.patch(rng, h, w) if rng.random() < 0.7 else None
    if p is None:
        img[y:y + h, x:x + w] = _color(rng, 90, 230)
        cv2.ellipse(img, (x + w // 2, y + int(h * 0.4)), (int(w * 0.25), int(h * 0.22)), 0, 0, 360,
                    _color(rng, 30, 160), -1, cv2.LINE_AA)
        cv2.ellipse(img, (x + w // 2, y + h), (int(w * 0.48), int(h * 0.4)), 0, 180, 360, _color(rng, 30, 160),
                    -1, cv2.LINE_AA)
    else:
        if rng.random() < 0.4:
            p = np.repeat(cv2.cvtColor(p.astype(np.uint8), cv2.COLOR_BGR2GRAY)[..., None], 3, 2)
        img[y:y + h, x:x + w] = np.clip(p, 0, 255).astype(np.uint8)


def _rosette(img, rng, color):
    h, w = img.shape[:2]
    c = (rng.uniform(0.2, 0.8) * w, rng.uniform(0.2, 0.8) * h)
    r0 = rng.uniform(0.15, 0.45) * h
    t = np.linspace(0, 2 * math.pi, 720)
    k = int(rng.integers(5, 18))
    for j in range(int(rng.integers(4, 12))):
        r = r0 * (0.6 + 0.05 * j) * (1 + 0.15 * np.sin(k * t + j * 0.4))
        pts = np.stack([c[0] + r * np.cos(t), c[1] + r * np.sin(t)], 1).astype(np.int32)
        cv2.polylines(img, [pts.reshape(-1, 1, 2)], True, color, 1, cv2.LINE_AA)


def _hologram(rng, img):
    """A rainbow-tinted translucent patch, as a card's hologram catches the light."""
    h, w = img.shape[:2]
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    c = (rng.uniform(0, w), rng.uniform(0, h))
    r = rng.uniform(0.1, 0.3) * h
    d = np.sqrt((xx - c[0]) ** 2 + (yy - c[1]) ** 2)
    a = np.clip(1 - d / r, 0, 1) * rng.uniform(0.2, 0.6)
    hue = ((xx + yy) * rng.uniform(0.3, 1.5) / max(h, w) * 180) % 180
    hsv = np.stack([hue, np.full_like(hue, 200), np.full_like(hue, 255)], -1).astype(np.uint8)
    rainbow = cv2.cvtColor(hsv, cv2.COLOR_HSV2BGR).astype(np.float32)
    out = img.astype(np.float32) * (1 - a[..., None]) + rainbow * a[..., None]
    return np.clip(out, 0, 255).astype(np.uint8)


def render_id1(rng, width=856):
    """An ID-1 card of a random design: colour fields or gradients, guilloche and rosettes, a
    photo, text lines in several scripts, sometimes a chip, a hologram, a dark or saturated face."""
    w = width
    h = int(round(w * CARD_MM[1] / CARD_MM[0]))
    s = w / 856.0
    c1 = np.array(_color(rng, 0, 256) if rng.random() < 0.5 else _pale(rng, 150, 250), np.float32)
    c2 = np.array(_color(rng, 0, 256) if rng.random() < 0.4 else _pale(rng, 170, 255), np.float32)
    t = np.linspace(0, 1, w, dtype=np.float32)[None, :, None] if rng.random() < 0.5 else \
        np.linspace(0, 1, h, dtype=np.float32)[:, None, None]
    img = np.clip(c1 * (1 - t) + c2 * t + np.zeros((h, w, 3), np.float32), 0, 255).astype(np.uint8)
    if rng.random() < 0.5:  # a colour band across the top or bottom
        bh = int(h * rng.uniform(0.1, 0.25))
        y0 = 0 if rng.random() < 0.6 else h - bh
        img[y0:y0 + bh] = _color(rng)
    dark = float(img.mean()) < 110
    line_col = _color(rng, 120, 256) if dark else tuple(int(v) for v in np.clip(img.mean((0, 1)) - rng.uniform(15, 50), 0, 255))
    _guilloche(img, rng, line_col)
    if rng.random() < 0.6:
        _rosette(img, rng, line_col)
    ink = _color(rng, 170, 256) if dark else _color(rng, 0, 100)
    photo_left = rng.random() < 0.6
    pw, ph = int(w * rng.uniform(0.22, 0.32)), int(h * rng.uniform(0.45, 0.65))
    px = int(w * rng.uniform(0.03, 0.08)) if photo_left else int(w - pw - w * rng.uniform(0.03, 0.08))
    py = int(h * rng.uniform(0.2, 0.35))
    if rng.random() < 0.85:
        _photo_block(rng, img, px, py, pw, min(ph, h - py - 2))
    tx = px + pw + int(20 * s) if photo_left else int(w * 0.05)
    tlen = int(w * 0.55)
    y = int(h * rng.uniform(0.04, 0.12))
    _words(rng, img, int(w * 0.05), y, int(rng.uniform(20, 40) * s), ink, int(w * rng.uniform(0.4, 0.85)))
    y = py
    while y < h - 40 * s:
        th = int(rng.uniform(12, 24) * s)
        _words(rng, img, tx, y, th, ink, int(tlen * rng.uniform(0.3, 1.0)))
        y += int(th * rng.uniform(1.6, 2.6))
    if rng.random() < 0.3:  # machine-readable zone
        for k in range(int(rng.integers(2, 4))):
            yy = int(h - (k + 1) * 32 * s)
            cv2.putText(img, "".join(_LETTERS[int(i)] for i in rng.integers(0, 62, 30)), (int(w * 0.04), yy),
                        cv2.FONT_HERSHEY_PLAIN, 1.6 * s, ink, max(1, int(2 * s)), cv2.LINE_AA)
    if rng.random() < 0.35:  # a chip
        cx, cy = int(w * rng.uniform(0.08, 0.2)), int(h * rng.uniform(0.35, 0.5))
        cw, chh = int(110 * s), int(85 * s)
        cv2.rectangle(img, (cx, cy), (cx + cw, cy + chh), (60, 170, 215), -1, cv2.LINE_AA)
        cv2.rectangle(img, (cx, cy), (cx + cw, cy + chh), (40, 110, 150), max(1, int(2 * s)), cv2.LINE_AA)
        cv2.line(img, (cx, cy + chh // 2), (cx + cw, cy + chh // 2), (40, 110, 150), max(1, int(2 * s)))
    if rng.random() < 0.4:
        img = _hologram(rng, img)
    if rng.random() < 0.15:  # a faint border line printed along the edge
        m = int(rng.uniform(8, 25) * s)
        cv2.rectangle(img, (m, m), (w - m, h - m), line_col, max(1, int(2 * s)), cv2.LINE_AA)
    r = max(2, int(round(w * 3.18 / 85.6 * rng.uniform(0.7, 1.3))))
    return img, rounded_mask(w, h, r), CLS_CARD, None


def render_sheet(rng, width=1100):
    """A printed paper sheet (A4, letter-like: paragraphs, headings, sometimes a table or a
    figure) or a passport data page (rounded corners, guilloche, a photo, a machine-readable
    zone); both are pages for the detector. The edge target is the sheet's outline only."""
    passport = rng.random() < 0.3
    mm = PASSPORT_MM if passport else A4_MM
    w = width
    h = int(round(w * mm[1] / mm[0]))
    portrait_text = not passport and rng.random() < 0.7
    if portrait_text:  # a sheet read upright is taller than wide: draw it so and turn it
        w, h = h, w
    img = np.empty((h, w, 3), np.uint8)
    img[:] = _pale(rng, 200, 255) if not passport else _pale(rng, 170, 245)
    ink = _color(rng, 0, 90)
    if passport:
        _guilloche(img, rng, tuple(int(v) - 30 for v in img[0, 0]))
        _rosette(img, rng, tuple(int(v) - 40 for v in img[0, 0]))
        pw, ph = int(w * 0.27), int(h * 0.5)
        _photo_block(rng, img, int(w * 0.05), int(h * 0.2), pw, ph)
        y = int(h * 0.2)
        while y < h * 0.7:
            _words(rng, img, int(w * 0.36), y, int(h * 0.04), ink, int(w * rng.uniform(0.2, 0.5)))
            y += int(h * 0.075)
        for k in range(2):
            cv2.putText(img, "".join(_LETTERS[int(i)] for i in rng.integers(0, 62, 36)),
                        (int(w * 0.04), int(h * (0.85 + 0.08 * k))), cv2.FONT_HERSHEY_PLAIN, w / 700.0, ink,
                        max(1, w // 500), cv2.LINE_AA)
        r = max(2, int(w * 0.03))
        mask = rounded_mask(w, h, r)
    else:
        mx, my = int(w * rng.uniform(0.06, 0.14)), int(h * rng.uniform(0.05, 0.1))
        y = my
        lh = int(w * rng.uniform(0.012, 0.025))
        while y < h - my:
            r = rng.random()
            if r < 0.08:  # heading
                _words(rng, img, mx, y, int(lh * 1.8), ink, int((w - 2 * mx) * rng.uniform(0.3, 0.7)))
                y += int(lh * 3.2)
            elif r < 0.13 and y < h - my - 8 * lh:  # a table or a figure
                bh = int(lh * rng.uniform(4, 10))
                x1 = w - mx
                if rng.random() < 0.5:
                    for k in range(int(rng.integers(3, 8))):
                        yy = y + k * bh // 6
                        cv2.line(img, (mx, yy), (x1, yy), ink, 1, cv2.LINE_AA)
                else:
                    _photo_block(rng, img, mx, y, int((x1 - mx) * rng.uniform(0.4, 1.0)), bh)
                y += bh + lh
            else:
                _words(rng, img, mx, y, lh, ink, int((w - 2 * mx) * rng.uniform(0.6, 1.0)))
                y += int(lh * rng.uniform(1.5, 2.2))
        mask = np.full((h, w), 255, np.uint8)
    if portrait_text:
        img, mask = np.ascontiguousarray(np.rot90(img)), np.ascontiguousarray(np.rot90(mask))
    return img, mask, CLS_PAGE, None


def _pale_surface(rng, h, w, doc_color):
    """A surface paler than the document or of its own colour: white desks, paper, bed sheets."""
    base = np.array(doc_color, np.float32)
    if rng.random() < 0.5:
        base = np.clip(base + rng.uniform(0, 40), 0, 255)  # paler than the document
    base = np.clip(base + rng.uniform(-12, 12, 3), 0, 255)
    img = np.empty((h, w, 3), np.float32)
    img[:] = base
    p = textures.patch(rng, h, w) if rng.random() < 0.5 else None
    if p is not None:  # a faint real texture on it
        g = cv2.cvtColor(p.astype(np.uint8), cv2.COLOR_BGR2GRAY).astype(np.float32)
        img += ((g - g.mean()) * rng.uniform(0.05, 0.25))[..., None]
    img += cv2.GaussianBlur(rng.normal(0, 6, (h, w, 1)).astype(np.float32), (0, 0), 1.5)[..., None] \
        if rng.random() < 0.5 else rng.normal(0, 2, (h, w, 1)).astype(np.float32)
    return img


def _real_surface(rng, h, w):
    img = textures.patch(rng, h, w)
    if img is None:
        return _wood(rng, h, w)
    if rng.random() < 0.3:  # the surface out of focus, near the lens
        img = cv2.GaussianBlur(img, (0, 0), rng.uniform(1, 4))
    if rng.random() < 0.3:
        g = img.mean(2, keepdims=True)
        img = g + (img - g) * rng.uniform(0.0, 0.6)
    return img


def _paste(img, patch, mask, quad):
    """Warps `patch` (with its 0..255 `mask`) onto `img` at the four points `quad`."""
    ph, pw = patch.shape[:2]
    m = cv2.getPerspectiveTransform(np.array([[0, 0], [pw, 0], [pw, ph], [0, ph]], np.float32),
                                    quad.astype(np.float32))
    h, w = img.shape[:2]
    warped = cv2.warpPerspective(patch, m, (w, h), flags=cv2.INTER_AREA).astype(np.float32)
    a = cv2.warpPerspective(mask, m, (w, h)).astype(np.float32)[..., None] / 255.0
    img *= 1 - a
    img += warped * a


def _object_quad(rng, h, w, ow, oh, avoid, spread=1.0):
    """Corners of an object ow x oh placed at random, its centre kept off the document's."""
    for _ in range(6):
        c = np.array([rng.uniform(-0.1, 1.1) * w, rng.uniform(-0.1, 1.1) * h])
        if np.linalg.norm(c - avoid[0]) > avoid[1] * spread:
            break
    a = rng.uniform(0, 2 * math.pi)
    rot = np.array([[math.cos(a), -math.sin(a)], [math.sin(a), math.cos(a)]])
    local = np.array([[-ow / 2, -oh / 2], [ow / 2, -oh / 2], [ow / 2, oh / 2], [-ow / 2, oh / 2]])
    local += rng.uniform(-0.06, 0.06, (4, 2)) * np.array([ow, oh])
    return (local @ rot.T + c).astype(np.float32)


def _keyboard(rng, kw):
    kh = int(kw * rng.uniform(0.3, 0.38))
    body = _color(rng, 10, 70) if rng.random() < 0.7 else _pale(rng, 190, 240)
    img = np.empty((kh, kw, 3), np.uint8)
    img[:] = body
    key = np.clip(np.array(body, np.int32) + rng.integers(-25, 40), 0, 255)
    rows, cols = 6, 15
    gap = max(1, kw // 200)
    kwid, khei = (kw - gap) / cols, (kh - gap) / rows
    for r in range(rows):
        for c in range(cols):
            x0, y0 = int(gap + c * kwid), int(gap + r * khei)
            cv2.rectangle(img, (x0, y0), (int(x0 + kwid - 2 * gap), int(y0 + khei - 2 * gap)), tuple(int(v) for v in key), -1)
            if rng.random() < 0.8:
                cv2.putText(img, _LETTERS[int(rng.integers(0, 36))], (x0 + int(kwid * 0.2), y0 + int(khei * 0.6)),
                            cv2.FONT_HERSHEY_SIMPLEX, khei / 60.0, (220, 220, 220) if body[0] < 128 else (40, 40, 40),
                            1, cv2.LINE_AA)
    return img


def _notebook(rng, nw):
    nh = int(nw * rng.uniform(1.2, 1.45))
    img = np.empty((nh, nw, 3), np.uint8)
    img[:] = _pale(rng, 210, 255)
    step = max(4, int(nh / rng.uniform(25, 40)))
    rule = (200, 170, 140) if rng.random() < 0.6 else (170, 170, 170)
    for y in range(step * 2, nh, step):
        cv2.line(img, (0, y), (nw, y), rule, 1, cv2.LINE_AA)
        if rng.random() < 0.5:
            _glyph_line(img, rng, int(nw * 0.1), y - step + 2, int(nw * rng.uniform(0.3, 0.8)), step - 3,
                        _color(rng, 0, 120), 1)
    if rng.random() < 0.5:  # spiral binding
        for y in range(step, nh, step):
            cv2.circle(img, (int(nw * 0.03), y), max(2, step // 3), (90, 90, 90), max(1, step // 8), cv2.LINE_AA)
    return img


def _clutter(rng, img, quad, crowded=False):
    """Objects around the document, drawn under it: other cards and card-sized things, printed
    pages, notebooks, a keyboard, cables, pens and mugs. A crowded desk has more of them, mostly
    cards and printed pages, and close to the document: the neighbours a detector mistakes for it."""
    h, w = img.shape[:2]
    centre = quad.mean(0)
    side = math.sqrt(max(cv2.contourArea(quad.astype(np.float32)), 100.0))
    near = 0.75 if crowded else 1.0
    for _ in range(int(rng.integers(3, 9) if crowded else rng.integers(1, 7))):
        k = rng.random() * 0.75 if crowded else rng.random()
        if k < 0.3:  # another card or a card-sized object, drawn smaller or larger than ours
            s = rng.uniform(0.55, 1.25) * side / math.sqrt(CARD_MM[0] / CARD_MM[1]) * 1.26
            r = rng.random()
            if r < 0.6:
                face, mask, _, _ = (render_id1 if rng.random() < 0.7 else render_card)(rng, 400)
            elif r < 0.8:  # a phone
                face = np.empty((200, 420, 3), np.uint8)
                face[:] = _color(rng, 0, 60)
                cv2.rectangle(face, (18, 12), (402, 188), _color(rng, 0, 90), -1)
                mask = rounded_mask(420, 200, 30)
            else:  # a business card: plain with a few lines
                face = np.empty((220, 400, 3), np.uint8)
                face[:] = _pale(rng, 180, 255)
                for k2 in range(int(rng.integers(2, 6))):
                    _words(rng, face, 30, 30 + k2 * 35, 20, _color(rng, 0, 100), int(rng.uniform(100, 300)))
                mask = np.full((220, 400), 255, np.uint8)
            fh, fw = face.shape[:2]
            q = _object_quad(rng, h, w, s, s * fh / fw, (centre, side), near)
            _paste(img, face, mask, q)
        elif k < 0.5:  # a printed page or a notebook
            s = rng.uniform(0.8, 2.5) * side
            face = render_sheet(rng, 500)[0] if rng.random() < 0.6 else _notebook(rng, 360)
            fh, fw = face.shape[:2]
            q = _object_quad(rng, h, w, s * fw / max(fh, fw), s * fh / max(fh, fw), (centre, side), 1.3 * near)
            _paste(img, face, np.full((fh, fw), 255, np.uint8), q)
        elif k < 0.6:  # a keyboard
            face = _keyboard(rng, 600)
            s = rng.uniform(1.5, 4.0) * side
            q = _object_quad(rng, h, w, s, s * face.shape[0] / face.shape[1], (centre, side), 1.5)
            _paste(img, face, np.full(face.shape[:2], 255, np.uint8), q)
        elif k < 0.8:  # a cable or a pen: a thick curve with a highlight
            p = np.array([rng.uniform(0, w), rng.uniform(0, h)])
            d = rng.normal(0, 1, 2)
            pts = []
            for _ in range(int(rng.integers(8, 30))):
                d = d / (np.linalg.norm(d) + 1e-6) + rng.normal(0, 0.35, 2)
                p = p + d / (np.linalg.norm(d) + 1e-6) * rng.uniform(0.02, 0.06) * max(h, w)
                pts.append(p.copy())
            pts = np.array(pts, np.int32).reshape(-1, 1, 2)
            t = int(rng.uniform(0.004, 0.015) * max(h, w)) + 1
            col = _color(rng)
            cv2.polylines(img, [pts], False, col, t, cv2.LINE_AA)
            cv2.polylines(img, [pts - np.array([0, t // 4])], False, tuple(min(255, c + 50) for c in col),
                          max(1, t // 4), cv2.LINE_AA)
        else:  # a mug seen from above or the side
            r = rng.uniform(0.3, 0.8) * side
            c = _object_quad(rng, h, w, 1, 1, (centre, side + r), 1.0).mean(0).astype(int)
            col = _color(rng)
            cv2.circle(img, tuple(int(v) for v in c), int(r), col, -1, cv2.LINE_AA)
            cv2.circle(img, tuple(int(v) for v in c), int(r * 0.82), tuple(int(v * 0.5) for v in col), -1, cv2.LINE_AA)
            a = rng.uniform(0, 2 * math.pi)
            hc = (int(c[0] + 1.1 * r * math.cos(a)), int(c[1] + 1.1 * r * math.sin(a)))
            cv2.circle(img, hc, int(r * 0.3), col, max(2, int(r * 0.12)), cv2.LINE_AA)


def _paper_stack(rng, img, hmat, dw, dh, cls):
    """Sheets under the document, in its plane: it lies on a printed page or a pile of them,
    and a register page on pages of about its own size, whose edges run just past its own."""
    h, w = img.shape[:2]
    mid = np.array([dw / 2, dh / 2, 1.0]) @ hmat.T  # the document's centre, homogeneous
    centre = (float(mid[0] / mid[2]), float(mid[1] / mid[2]))
    for _ in range(int(rng.integers(1, 5))):
        if cls == CLS_CARD:  # A4 or A5 in the card's units, either way up
            mm = A4_MM if rng.random() < 0.7 else (210.0, 148.0)
            sw, sh = (mm[0], mm[1]) if rng.random() < 0.5 else (mm[1], mm[0])
            sw, sh = sw * dw / CARD_MM[0], sh * dw / CARD_MM[0]
            reach = 0.4
        else:
            f = rng.uniform(0.98, 1.25) if rng.random() < 0.7 else rng.uniform(1.25, 2.0)
            sw, sh = dw * f * rng.uniform(0.97, 1.03), dh * f * rng.uniform(0.97, 1.03)
            reach = 0.12
        turn = rng.normal(0, 0.08) if rng.random() < 0.6 else rng.uniform(-math.pi, math.pi)
        off = rng.uniform(-reach, reach, 2) * np.array([sw, sh])
        ca, sa = math.cos(turn), math.sin(turn)
        local = np.array([[-sw / 2, -sh / 2], [sw / 2, -sh / 2], [sw / 2, sh / 2], [-sw / 2, sh / 2]])
        pts = (local + off) @ np.array([[ca, sa], [-sa, ca]]) + np.array([dw / 2, dh / 2])
        # Corners near or past the horizon have no sensible place in the photo.
        hom = np.c_[pts, np.ones(4)] @ hmat.T
        if np.any(hom[:, 2] < 0.25 * mid[2]):
            continue
        q = (hom[:, :2] / hom[:, 2:3]).astype(np.float32)
        if cv2.contourArea(q) > 40 * h * w or cv2.pointPolygonTest(q.reshape(-1, 1, 2), centre, False) < 0:
            continue
        r = rng.random()
        if r < 0.5:
            face = render_sheet(rng, 600)[0]
        elif r < 0.7:
            face = render_page(rng, 600)[0]
        else:
            face = np.empty((424, 600, 3), np.uint8)
            face[:] = _pale(rng, 190, 255)
        fh, fw = face.shape[:2]
        if (fw > fh) != (sw > sh):
            face = np.ascontiguousarray(np.rot90(face))
            fh, fw = fw, fh
        if rng.random() < 0.7:  # the sheet's shadow on what lies below
            m = cv2.getPerspectiveTransform(np.array([[0, 0], [fw, 0], [fw, fh], [0, fh]], np.float32), q)
            a = cv2.warpPerspective(np.full((fh, fw), 255, np.uint8), m, (w, h)).astype(np.float32) / 255.0
            sh_ = cv2.GaussianBlur(a, (0, 0), rng.uniform(1.5, 6))
            sh_ = np.roll(sh_, tuple(int(v) for v in rng.integers(-5, 6, 2)), (0, 1))
            img *= (1 - rng.uniform(0.1, 0.4) * sh_)[..., None]
        _paste(img, face, np.full((fh, fw), 255, np.uint8), q)


def _hand(rng, h, w, quad):
    """A hand holding the document: a palm and fingers coming in from one side, the thumb over
    an edge or a corner. Returns (colour, alpha, under): `under` is the part drawn behind the
    document (the palm and the fingers holding it from below), alpha the part over it."""
    skin = np.array([rng.uniform(60, 170), rng.uniform(90, 190), rng.uniform(130, 240)], np.float32)
    col = np.empty((h, w, 3), np.float32)
    col[:] = skin
    col += cv2.GaussianBlur(rng.normal(0, 10, (h, w, 1)).astype(np.float32), (0, 0), 8)[..., None]
    k = int(rng.integers(0, 4))
    a_pt, b_pt = quad[k], quad[(k + 1) % 4]
    centre = quad.mean(0)
    t = rng.uniform(0.1, 0.9) if rng.random() < 0.7 else (0.0 if rng.random() < 0.5 else 1.0)
    edge_pt = a_pt + (b_pt - a_pt) * t
    out = edge_pt - centre
    out /= np.linalg.norm(out) + 1e-6
    side = math.sqrt(max(cv2.contourArea(quad), 100.0))
    fw = rng.uniform(0.1, 0.2) * side
    under = np.zeros((h, w), np.float32)
    palm_c = edge_pt + out * rng.uniform(0.3, 0.9) * side
    ang = math.degrees(math.atan2(out[1], out[0]))
    cv2.ellipse(under, tuple(int(v) for v in palm_c), (int(side * rng.uniform(0.5, 0.8)), int(side * 0.45)), ang,
                0, 360, 1.0, -1, cv2.LINE_AA)
    over = np.zeros((h, w), np.float32)
    tip = edge_pt - out * rng.uniform(0.05, 0.5) * fw * 3
    base = tip + out * side * 0.6
    cv2.line(over, tuple(int(v) for v in tip), tuple(int(v) for v in base), 1.0, int(fw), cv2.LINE_AA)
    cv2.circle(over, tuple(int(v) for v in tip), int(fw / 2), 1.0, -1, cv2.LINE_AA)
    if rng.random() < 0.5:  # fingers over the opposite edge too
        o2 = quad[(k + 2) % 4] + (quad[(k + 3) % 4] - quad[(k + 2) % 4]) * rng.uniform(0.2, 0.8)
        d2 = o2 - centre
        d2 /= np.linalg.norm(d2) + 1e-6
        for j in range(int(rng.integers(1, 4))):
            shift = np.array([-d2[1], d2[0]]) * fw * 1.05 * j
            tp = o2 - d2 * rng.uniform(0.0, 0.8) * fw + shift
            cv2.line(over, tuple(int(v) for v in tp), tuple(int(v) for v in tp + d2 * side * 0.5), 1.0,
                     int(fw * 0.85), cv2.LINE_AA)
            cv2.circle(over, tuple(int(v) for v in tp), int(fw * 0.42), 1.0, -1, cv2.LINE_AA)
    blur = max(1.0, fw * 0.04)
    return col, cv2.GaussianBlur(over, (0, 0), blur), cv2.GaussianBlur(under, (0, 0), blur)


def _tilted_quad(rng, h, w, aspect):
    """Corners of the document seen by a pinhole camera: any turn, tilted by up to 45 degrees
    about a random axis, covering 5-80 % of the frame; sometimes cut by the frame."""
    cover = math.exp(rng.uniform(math.log(0.05), math.log(0.8)))
    tilt = math.radians(rng.uniform(0, 45) if rng.random() < 0.7 else rng.uniform(0, 12))
    axis = rng.uniform(0, math.pi)
    turn = math.radians(rng.uniform(-180, 180) if rng.random() < 0.6 else rng.normal(0, 2) + 90 * int(rng.integers(0, 4)))
    f = rng.uniform(0.8, 1.6) * max(h, w)
    dw, dh = aspect, 1.0
    local = np.array([[-dw / 2, -dh / 2, 0], [dw / 2, -dh / 2, 0], [dw / 2, dh / 2, 0], [-dw / 2, dh / 2, 0]])
    cz, sz = math.cos(turn), math.sin(turn)
    rz = np.array([[cz, -sz, 0], [sz, cz, 0], [0, 0, 1]])
    ux, uy = math.cos(axis), math.sin(axis)
    c, s = math.cos(tilt), math.sin(tilt)
    # Rodrigues' rotation about the in-plane axis (ux, uy, 0).
    rt = np.array([[c + ux * ux * (1 - c), ux * uy * (1 - c), uy * s],
                   [ux * uy * (1 - c), c + uy * uy * (1 - c), -ux * s],
                   [-uy * s, ux * s, c]])
    p = local @ rz.T @ rt.T
    dist = 3.0
    proj = p[:, :2] / (p[:, 2:3] + dist) * f
    area = cv2.contourArea(proj.astype(np.float32))
    proj *= math.sqrt(cover * h * w / max(area, 1e-6))
    ext = proj.max(0) - proj.min(0)
    mid = (proj.max(0) + proj.min(0)) / 2
    if rng.random() < 0.15:
        cxy = np.array([rng.uniform(0.15, 0.85) * w, rng.uniform(0.15, 0.85) * h])
    else:
        mx, my = max(0.0, (w - ext[0]) / 2 - 2), max(0.0, (h - ext[1]) / 2 - 2)
        cxy = np.array([w / 2 + rng.uniform(-mx, mx), h / 2 + rng.uniform(-my, my)])
    return (proj - mid + cxy).astype(np.float32)


def _harsh_camera(rng, img, quad):
    """Beyond `_camera`: a colour cast, low light with its noise, a glare spot."""
    img = img.astype(np.float32)
    if rng.random() < 0.4:
        img *= rng.uniform(0.8, 1.2, 3).astype(np.float32)
    if rng.random() < 0.2:
        img *= rng.uniform(0.25, 0.6)
        img += rng.normal(0, rng.uniform(3, 10), img.shape).astype(np.float32)
    if rng.random() < 0.25:
        h, w = img.shape[:2]
        c = quad.mean(0) + rng.normal(0, 0.2, 2) * np.array([w, h]) * 0.3
        g = np.zeros((h, w), np.float32)
        r = rng.uniform(0.03, 0.15) * max(h, w)
        cv2.ellipse(g, tuple(int(v) for v in c), (int(r), int(r * rng.uniform(0.3, 1.0))), rng.uniform(0, 180), 0,
                    360, 1.0, -1)
        g = cv2.GaussianBlur(g, (0, 0), r * 0.4) * rng.uniform(0.3, 0.9)
        img = img + (255 - img) * g[..., None]
    return np.clip(img, 0, 255)


def make_varied_sample(rng, size, kind=None, crowded=False, stacked=False):
    """One photo of the varied generator (see the section's comment); `crowded` always puts the
    document among other cards and printed pages, `stacked` on a sheet or a pile of them."""
    w, h = size
    if kind is None:
        kind = CLS_CARD if rng.random() < 0.6 else CLS_PAGE
    r = rng.random()
    if kind == CLS_CARD:
        if r < 0.65:
            doc, mask, cls, frame = render_id1(rng, int(rng.choice([640, 856, 1011])))
        else:
            doc, mask, cls, frame = (render_card if r < 0.85 else render_flat_card)(rng, int(rng.choice([640, 856])))
    else:
        if r < 0.5:
            doc, mask, cls, frame = render_sheet(rng, int(rng.choice([900, 1200])))
        else:
            doc, mask, cls, frame = (render_page if r < 0.85 else render_flat_page)(rng, int(rng.choice([900, 1144])))
    dh, dw = doc.shape[:2]
    doc_color = doc[dh // 2, dw // 8].astype(np.float32)
    quad = _tilted_quad(rng, h, w, dw / dh)
    k = rng.random()
    if k < 0.35:
        bg = _real_surface(rng, h, w)
    elif k < 0.55:
        bg = _pale_surface(rng, h, w, doc_color)
    else:
        bg = background(rng, h, w, doc_color, widened=rng.random() < 0.3)
    bg = np.ascontiguousarray(bg, np.float32)
    src = np.array([[0, 0], [dw, 0], [dw, dh], [0, dh]], np.float32)
    hmat = cv2.getPerspectiveTransform(src, quad)
    if stacked:
        _paper_stack(rng, bg, hmat, dw, dh, cls)
    if crowded or rng.random() < 0.5:
        _clutter(rng, bg, quad, crowded)
    hand = rng.random() < 0.2
    if hand:
        col, over, under = _hand(rng, h, w, quad)
        bg = bg * (1 - under[..., None]) + col * under[..., None]
    warped = cv2.warpPerspective(doc, hmat, (w, h), flags=cv2.INTER_AREA if rng.random() < 0.5 else cv2.INTER_LINEAR)
    wmask = cv2.warpPerspective(mask, hmat, (w, h), flags=cv2.INTER_LINEAR).astype(np.float32)[..., None] / 255.0
    if rng.random() < 0.5:
        sh = cv2.GaussianBlur(wmask[..., 0], (0, 0), rng.uniform(2, 8))
        sh = np.roll(sh, tuple(int(v) for v in rng.integers(-6, 7, 2)), (0, 1))
        bg *= (1 - rng.uniform(0.2, 0.5) * sh)[..., None]
    img = warped.astype(np.float32) * wmask + bg * (1 - wmask)
    edges = np.zeros((h, w), np.uint8)
    outline = _outline_points(mask, hmat)
    cv2.polylines(edges, [np.round(outline * 4).astype(np.int32)], True, 255, 2, cv2.LINE_AA, shift=2)
    if frame is not None:
        fq = cv2.perspectiveTransform(frame.reshape(-1, 1, 2), hmat)
        cv2.polylines(edges, [np.round(fq * 4).astype(np.int32)], True, 255, 2, cv2.LINE_AA, shift=2)
    if hand:
        img = img * (1 - over[..., None]) + col * over[..., None]
        edges = (edges.astype(np.float32) * (1 - over)).astype(np.uint8)
    img = _harsh_camera(rng, img, quad)
    img, edges = _camera(rng, img, edges, quad)
    return {"image": img, "quad": quad, "cls": cls, "edges": edges}
