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
