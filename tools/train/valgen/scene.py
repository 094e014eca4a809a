"""What lies around the document: the surface it rests on, things beside and under it, a
holding hand, fingers over its edges, shadows and glare.

Things on the table are drawn in millimetres of the document's plane and projected with the
same homography as the document, so they share its perspective.
"""

import cv2
import numpy as np

from . import documents, textures

BACKGROUNDS = ["wood", "fabric", "stone", "paper_stack", "keyboard", "clutter", "pale", "dark",
               "lowcontrast", "hand"]


def translate(x, y):
    return np.array([[1, 0, x], [0, 1, y], [0, 0, 1]], float)


def placed(angle, x_mm, y_mm, ppm, w_px, h_px):
    """Maps an object's pixels (ppm per mm, centred) to plane millimetres at (x, y), turned."""
    c, s = np.cos(angle), np.sin(angle)
    rot = np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])
    scale = np.diag([1 / ppm, 1 / ppm, 1])
    return translate(x_mm, y_mm) @ rot @ scale @ translate(-(w_px - 1) / 2, -(h_px - 1) / 2)


def paste(canvas, face, alpha, M, shadow=0.0, shadow_px=0.0):
    """Lays `face` with `alpha` over the float canvas through the homography M (face pixels to
    canvas pixels), warping only the covered part; an optional soft shadow falls beneath."""
    ch, cw = canvas.shape[:2]
    h, w = alpha.shape
    q = cv2.perspectiveTransform(np.float32([[[0, 0], [w, 0], [w, h], [0, h]]]), M)[0]
    pad = int(3 * shadow_px) + 3
    x0, y0 = np.floor(q.min(0)).astype(int) - pad
    x1, y1 = np.ceil(q.max(0)).astype(int) + pad
    x0, y0, x1, y1 = max(x0, 0), max(y0, 0), min(x1, cw), min(y1, ch)
    if x1 <= x0 or y1 <= y0:
        return
    Mb = translate(-x0, -y0) @ M
    size = (int(x1 - x0), int(y1 - y0))
    a = cv2.warpPerspective(alpha, Mb, size, flags=cv2.INTER_LINEAR, borderValue=0)
    region = canvas[y0:y1, x0:x1]
    if shadow > 0:
        off = translate(shadow_px * 0.6, shadow_px) @ Mb
        s = cv2.warpPerspective(alpha, off, size, flags=cv2.INTER_LINEAR, borderValue=0)
        s = cv2.GaussianBlur(s, (0, 0), max(0.5, shadow_px))
        region *= (1 - shadow * s)[..., None]
    f = cv2.warpPerspective(face, Mb, size, flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
    region[:] = region * (1 - a[..., None]) + f * a[..., None]


def _object_face(rng, what):
    """A small thing for the table: (face, alpha, ppm) drawn at a modest resolution."""
    ppm = 3.0
    if what in ("paper", "card"):
        design = rng.choice(["A4 sheet", "notebook page", "register page"]) if what == "paper" else "id-1 card"
        face, alpha, _, _ = documents.make_document(rng, design, ppm * (2 if what == "card" else 1))
        return face, alpha, ppm * (2 if what == "card" else 1)
    if what == "pen":
        L, W = rng.uniform(120, 150), rng.uniform(7, 11)
        cv = documents.Canvas(L, W, ppm * 2, textures.random_colour(rng, (0.1, 0.9), (0.3, 1.0)))
        cv.rect(0, W * 0.3, L, W * 0.15, np.float32([0.95, 0.95, 0.95]))
        cv.rect(L * 0.85, 0, L * 0.15, W, np.float32([0.6, 0.6, 0.62]))
        alpha = np.zeros((cv.h, cv.w), np.float32)
        cv2.rectangle(alpha, (int(W * ppm), 0), (cv.w - 1, cv.h - 1), 1.0, -1)
        cv2.circle(alpha, (int(W * ppm), cv.h // 2), cv.h // 2, 1.0, -1)
        return cv.img.astype(np.float32) / 255, alpha, ppm * 2
    if what in ("mug", "coin"):
        d = rng.uniform(75, 95) if what == "mug" else rng.uniform(18, 28)
        col = textures.random_colour(rng, (0.2, 0.95), (0.0, 0.8)) if what == "mug" else \
            np.float32([0.35, 0.6, 0.75]) * rng.uniform(0.7, 1.2)
        cv = documents.Canvas(d, d, ppm * 2, col)
        cv.circle(d / 2, d / 2, d * 0.42, np.clip(col * 0.6, 0, 1))
        cv.circle(d / 2, d / 2, d * 0.36, np.float32([0.1, 0.2, 0.3]) if what == "mug" else col * 0.9)
        alpha = np.zeros((cv.h, cv.w), np.float32)
        cv2.circle(alpha, (cv.w // 2, cv.h // 2), cv.w // 2 - 1, 1.0, -1, cv2.LINE_AA)
        return cv.img.astype(np.float32) / 255, alpha, ppm * 2
    # A phone: a dark slab with a glassy face.
    cv = documents.Canvas(72, 150, ppm * 2, np.float32([0.08, 0.08, 0.09]))
    cv.rect(3, 8, 66, 134, np.float32([0.15, 0.14, 0.16]) + rng.uniform(0, 0.3))
    alpha = np.ones((cv.h, cv.w), np.float32)
    return cv.img.astype(np.float32) / 255, alpha, ppm * 2


def _keyboard_face(rng):
    ppm = 3.0
    cols, rows = int(rng.integers(14, 19)), int(rng.integers(5, 7))
    pitch = rng.uniform(17, 19.5)
    base = np.float32([0.1, 0.1, 0.1]) if rng.random() < 0.6 else np.float32([0.75, 0.76, 0.78])
    cap = np.clip(base + (0.08 if base[0] < 0.5 else 0.12) * np.float32([1, 1, 1]), 0, 1)
    mark = np.float32([0.85, 0.85, 0.85]) if base[0] < 0.5 else np.float32([0.2, 0.2, 0.2])
    cv = documents.Canvas(cols * pitch + 10, rows * pitch + 10, ppm, base)
    for r in range(rows):
        x = 5.0 + (r % 3) * pitch * 0.25
        while x < cols * pitch:
            kw = pitch * (rng.choice([1, 1, 1, 1, 1.5, 2]) if r > 0 else 1)
            if x + kw > cols * pitch + 5:
                break
            cv.rect(x + 1, 6 + r * pitch, kw - 2, pitch - 2, cap)
            cv.rect(x + 1, 6 + r * pitch, kw - 2, pitch - 2, cap * 0.7, mm=0.6)
            if rng.random() < 0.9:
                cv2.putText(cv.img, str(rng.choice(list(documents.LETTERS + "0123456789"))),
                            (int((x + 4) * ppm), int((6 + r * pitch + 9) * ppm)),
                            cv2.FONT_HERSHEY_SIMPLEX, 0.35 * ppm / 3, documents._bgr255(mark), 1, cv2.LINE_AA)
            x += kw
    return cv.img.astype(np.float32) / 255, np.ones((cv.h, cv.w), np.float32), ppm


def finger_face(rng, skin, width_mm, length_mm):
    """A finger seen from above: a shaded capsule with a nail at the tip (tip at the left)."""
    ppm = 4.0
    cv = documents.Canvas(length_mm, width_mm, ppm, skin)
    h, w = cv.h, cv.w
    alpha = np.zeros((h, w), np.float32)
    r = h // 2
    cv2.rectangle(alpha, (r, 0), (w - 1, h - 1), 1.0, -1)
    cv2.circle(alpha, (r, r), r, 1.0, -1, cv2.LINE_AA)
    across = np.abs(np.linspace(-1, 1, h, dtype=np.float32))[:, None]
    face = cv.img.astype(np.float32) / 255 * (1.0 - 0.35 * across ** 2)[..., None]
    if rng.random() < 0.8:
        nail = np.zeros((h, w), np.float32)
        cv2.ellipse(nail, (int(r * 1.1), r), (int(r * 0.8), int(r * 0.6)), 0, 0, 360, 1.0, -1, cv2.LINE_AA)
        nail = cv2.GaussianBlur(nail, (0, 0), 1.0)[..., None]
        face = face * (1 - 0.5 * nail) + 0.5 * nail * np.float32([0.8, 0.82, 0.92])
    return face, cv2.GaussianBlur(alpha, (0, 0), 0.8), ppm


def _in_plane(Hinv, u, v):
    p = Hinv @ np.array([u, v, 1.0])
    return p[:2] / p[2]


def background(rng, kind, size, H, doc_mm, doc_colour):
    """The scene without the document, float32 BGR at `size` (w, h); H maps plane millimetres
    (document centred) to these pixels."""
    w, h = size
    Hinv = np.linalg.inv(H)
    lum = float(np.dot(doc_colour, [0.114, 0.587, 0.299]))
    if kind == "pale":
        colour = np.clip(doc_colour + rng.uniform(-0.06, 0.06, 3).astype(np.float32), 0, 1)
        img = textures.plain(rng, h, w, colour, texture=rng.uniform(0.01, 0.05))
    elif kind == "lowcontrast":
        img = textures.surface(rng, h, w)
        img_l = float(np.mean(img @ np.float32([0.114, 0.587, 0.299])))
        img = np.clip(img * (lum * rng.uniform(0.85, 1.1) / max(img_l, 1e-3)), 0, 1)
        img = (0.5 * img + 0.5 * img.mean((0, 1))).astype(np.float32)
    elif kind == "dark":
        img = textures.surface(rng, h, w) * np.float32(rng.uniform(0.05, 0.2))
    elif kind in ("wood", "fabric", "stone"):
        img = getattr(textures, kind)(rng, h, w)
    else:
        img = textures.surface(rng, h, w)
    img = np.ascontiguousarray(img, dtype=np.float32)
    px_per_mm = np.sqrt(abs(np.linalg.det(H[:2, :2] - np.outer(H[:2, 2], H[2, :2])))) / abs(H[2, 2])
    shadow_px = max(1.0, 1.5 * px_per_mm)

    def put(face, alpha, ppm, at_mm, angle, shadow=0.35):
        paste(img, face, alpha, H @ placed(angle, at_mm[0], at_mm[1], ppm, alpha.shape[1], alpha.shape[0]),
              shadow, shadow_px)

    def somewhere(spread=1.0):
        return _in_plane(Hinv, rng.uniform(-0.1, 1.1) * w * spread, rng.uniform(-0.1, 1.1) * h * spread)

    if kind == "paper_stack":
        for _ in range(int(rng.integers(2, 6))):
            face, alpha, ppm = _object_face(rng, "paper")
            put(face, alpha, ppm, rng.uniform(-40, 40, 2), rng.normal(0, 0.15), 0.25)
    elif kind == "keyboard":
        face, alpha, ppm = _keyboard_face(rng)
        off = rng.uniform(-0.5, 0.5, 2) * np.array([200, 80])
        put(face, alpha, ppm, off + np.array([0, rng.choice([-1, 1]) * rng.uniform(0, 60)]),
            rng.normal(0, 0.3) + rng.choice([0, np.pi / 2]), 0.3)
    elif kind == "clutter":
        for _ in range(int(rng.integers(3, 9))):
            what = rng.choice(["paper", "paper", "card", "card", "pen", "mug", "coin", "phone"])
            face, alpha, ppm = _object_face(rng, what)
            put(face, alpha, ppm, somewhere(), rng.uniform(0, 2 * np.pi))
        for _ in range(int(rng.integers(0, 3))):  # cables
            pts = np.cumsum(rng.normal(0, 0.15, (12, 2)) * [w, h], 0) + rng.uniform(0, 1, 2) * [w, h]
            cv2.polylines(img, [np.int32(pts)], False, tuple(float(c) for c in textures.random_colour(rng, (0.05, 0.9))),
                          max(2, int(px_per_mm * rng.uniform(2.5, 4.5))), cv2.LINE_AA)
    elif kind == "hand":
        skin = textures.skin_colour(rng)
        side = rng.integers(4)
        edge_mm = np.array([[0, -1], [1, 0], [0, 1], [-1, 0]])[side] * np.array(doc_mm) / 2
        palm = documents.Canvas(90, 110, 3.0, skin)
        pal = np.zeros((palm.h, palm.w), np.float32)
        cv2.ellipse(pal, (palm.w // 2, palm.h // 2), (palm.w // 2 - 2, palm.h // 2 - 2), 0, 0, 360, 1.0, -1, cv2.LINE_AA)
        shade = textures.smooth_noise(rng, palm.h, palm.w, palm.w / 2, octaves=2)
        pface = palm.img.astype(np.float32) / 255 * (0.8 + 0.25 * shade[..., None])
        direction = edge_mm / max(np.linalg.norm(edge_mm), 1e-6)
        put(pface, cv2.GaussianBlur(pal, (0, 0), 1.5), 3.0, edge_mm + direction * 45,
            np.arctan2(direction[1], direction[0]) + np.pi / 2, 0.2)
    return img


def fingers_over_edges(rng, canvas, H, doc_mm, count, skin=None):
    """Fingers (thumbs) lying over the document's edges; returns where, in plane millimetres."""
    skin = textures.skin_colour(rng) if skin is None else skin
    dw, dh = doc_mm
    where = []
    for _ in range(count):
        side = int(rng.integers(4))
        t = rng.uniform(-0.45, 0.45)
        normal = np.array([[0, -1], [1, 0], [0, 1], [-1, 0]][side], float)
        along = np.array([normal[1], -normal[0]])
        on_edge = normal * np.array([dw, dh]) / 2 + along * t * (dw if side % 2 == 0 else dh)
        width = rng.uniform(15, 22)
        length = rng.uniform(55, 80)
        depth = rng.uniform(4, 14)  # how far the tip reaches over the document
        turn = rng.normal(0, 0.35)
        c, s = np.cos(turn), np.sin(turn)
        direction = np.array([[c, -s], [s, c]]) @ -normal
        tip = on_edge + direction * depth
        centre = tip - direction * length / 2
        face, alpha, ppm = finger_face(rng, skin, width, length)
        angle = np.arctan2(-direction[1], -direction[0])  # the face's tip points along -x
        paste(canvas, face, alpha, H @ placed(angle, centre[0], centre[1], ppm, alpha.shape[1], alpha.shape[0]),
              0.3, 2.0)
        where.append([round(float(v), 1) for v in on_edge])
    return where


def glare(rng, canvas, doc_alpha_canvas, strength):
    """A laminate's bright reflection: a soft ellipse added where the document is."""
    h, w = canvas.shape[:2]
    ys, xs = np.nonzero(doc_alpha_canvas[::8, ::8] > 0.5)
    if len(xs) == 0:
        return
    i = rng.integers(len(xs))
    cx, cy = xs[i] * 8, ys[i] * 8
    extent = np.sqrt(len(xs)) * 8
    small = np.zeros((h // 8 + 1, w // 8 + 1), np.float32)
    cv2.ellipse(small, (int(cx / 8), int(cy / 8)), (max(1, int(extent * rng.uniform(0.05, 0.25) / 8)),
                max(1, int(extent * rng.uniform(0.02, 0.1) / 8))), rng.uniform(0, 180), 0, 360, 1.0, -1)
    small = cv2.GaussianBlur(small, (0, 0), max(1.0, extent / 80))
    blob = cv2.resize(small, (w, h), interpolation=cv2.INTER_LINEAR) * doc_alpha_canvas * strength
    canvas += blob[..., None]


def cast_shadow(rng, canvas):
    """The shadow of the phone or the photographer: a soft dark polygon from one side."""
    h, w = canvas.shape[:2]
    small = np.zeros((h // 8 + 1, w // 8 + 1), np.float32)
    sw, sh = small.shape[1], small.shape[0]
    pts = np.float32([[rng.uniform(0, sw), rng.uniform(0, sh)] for _ in range(3)])
    edge = rng.integers(4)
    border = {0: [[0, 0], [sw, 0]], 1: [[sw, 0], [sw, sh]], 2: [[sw, sh], [0, sh]], 3: [[0, sh], [0, 0]]}[edge]
    poly = np.vstack([np.float32(border), pts])
    cv2.fillPoly(small, [cv2.convexHull(np.int32(poly))], 1.0)
    small = cv2.GaussianBlur(small, (0, 0), max(2.0, sw / 40))
    canvas *= (1 - rng.uniform(0.2, 0.5) * cv2.resize(small, (w, h), interpolation=cv2.INTER_LINEAR))[..., None]
