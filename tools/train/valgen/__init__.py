"""An independent generator of phone photos of documents, for validation only (never trained on).

It shares no code, texture, document design or camera model with the training generator:
documents are drawn in millimetres (documents.py), surfaces and things around them are
procedural (textures.py, scene.py), and the photo is taken by a pinhole camera with lens
distortion, light fall-off, blur, sensor noise and JPEG (camera.py).

`render_photo(seed, index)` returns the JPEG bytes and the photo's record, whose "corners" are
the document's TL, TR, BR, BL as it reads (for rounded corners, the corners of the straight
edges), in photo pixels with OpenCV's pixel-centre convention, possibly outside the photo.
"""

import cv2
import numpy as np

from . import camera as cam_mod
from . import documents, scene

CORNER_ORDER = "TL,TR,BR,BL of the document as it reads"


def _pose(rng, cam, doc_mm, cut):
    """Rotation and translation placing the document at 5-80 % of the photo, any turn, tilted up
    to 45 degrees; cut by the frame when asked. Returns (R, t, fraction) in ideal pixels."""
    dw, dh = doc_mm
    mm = np.array([[-dw / 2, -dh / 2], [dw / 2, -dh / 2], [dw / 2, dh / 2], [-dw / 2, dh / 2]])
    W, H = cam.width, cam.height
    fraction = float(np.exp(rng.uniform(np.log(0.05), np.log(0.8))))
    if rng.random() < 0.3:
        roll = np.radians(90 * rng.integers(4) + rng.normal(0, 4))
    else:
        roll = rng.uniform(0, 2 * np.pi)
    tilt = np.radians(min(45.0, abs(rng.normal(0, 20))))
    axis = rng.uniform(0, 2 * np.pi)
    R = cam_mod.rotation(roll, tilt, axis)
    for attempt in range(200):
        Z = cam.f * np.sqrt(dw * dh * np.cos(tilt) / (fraction * W * H))
        lo, hi = (-0.15, 1.15) if cut else (0.1, 0.9)
        target = np.array([rng.uniform(lo, hi) * W, rng.uniform(lo, hi) * H])
        t = np.array([(target[0] - cam.cx) * Z / cam.f, (target[1] - cam.cy) * Z / cam.f, Z])
        for _ in range(2):  # refine the distance for the wanted share of the frame
            q = cam_mod.project(cam_mod.plane_homography(cam, R, t), mm)
            t *= np.sqrt(cam_mod.quad_area(q) / (fraction * W * H))
            t[:2] = (target - [cam.cx, cam.cy]) * t[2] / cam.f
        if np.any((R @ np.column_stack([mm, np.zeros(4)]).T)[2] + t[2] <= 0.2 * t[2]):
            continue
        q = cam_mod.project(cam_mod.plane_homography(cam, R, t), mm)
        inside = (q[:, 0] >= 0) & (q[:, 0] < W) & (q[:, 1] >= 0) & (q[:, 1] < H)
        if not cut:
            margin = 0.01 * min(W, H)
            if np.all((q[:, 0] > margin) & (q[:, 0] < W - margin) & (q[:, 1] > margin) & (q[:, 1] < H - margin)):
                return R, t, fraction
        elif 1 <= (~inside).sum() <= 2:
            seen = cv2.intersectConvexConvex(np.float32(q), np.float32([[0, 0], [W, 0], [W, H], [0, H]]))[0]
            if seen >= 0.45 * cam_mod.quad_area(q):
                return R, t, fraction
        if attempt % 20 == 19:
            fraction *= 0.85
    raise RuntimeError("no placement found")


def render_photo(seed, index):
    """One photo: (jpeg bytes, record). The same (seed, index) gives the same photo."""
    rng = np.random.default_rng([seed, index])
    W, H = cam_mod.PHOTO_SIZES[rng.choice(len(cam_mod.PHOTO_SIZES), p=_SIZE_WEIGHTS)]
    if rng.random() < 0.5:
        W, H = H, W
    cam = cam_mod.Camera(rng, W, H)
    design = "id-1 card" if index % 2 == 0 else documents.PAGE_DESIGNS[rng.integers(len(documents.PAGE_DESIGNS))]
    kind = documents.DESIGNS[design][0]
    cut = rng.random() < 0.18
    # The document's size is only known once drawn (register pages turn), so draw it small
    # first to learn its size and colour, then at the resolution the pose needs.
    probe_rng = np.random.default_rng([seed, index, 1])
    _, _, doc_mm, _ = documents.make_document(probe_rng, design, 1.0)
    R, t, fraction = _pose(rng, cam, doc_mm, cut)
    m = cam.margin
    Hc = scene.translate(m, m) @ cam_mod.plane_homography(cam, R, t)  # plane mm -> ideal canvas
    dw, dh = doc_mm
    mm = np.array([[-dw / 2, -dh / 2], [dw / 2, -dh / 2], [dw / 2, dh / 2], [-dw / 2, dh / 2]])
    q = cam_mod.project(Hc, mm)
    edge_px = max(np.linalg.norm(q[i] - q[(i + 1) % 4]) / (dw if i % 2 == 0 else dh) for i in range(4))
    ppm = float(np.clip(edge_px * 1.3, 2.0, min(24.0, np.sqrt(9e6 / (dw * dh)))))
    face, alpha, doc_mm, _ = documents.make_document(np.random.default_rng([seed, index, 1]), design, ppm)
    doc_colour = np.median(face[::4, ::4].reshape(-1, 3), axis=0).astype(np.float32)

    cw, ch = W + 2 * m, H + 2 * m
    work = min(1.0, 1600.0 / max(cw, ch))
    wsize = (max(8, int(round(cw * work))), max(8, int(round(ch * work))))
    kind_bg = scene.BACKGROUNDS[rng.choice(len(scene.BACKGROUNDS), p=_BACKGROUND_WEIGHTS)]
    bg = scene.background(rng, kind_bg, wsize, np.diag([wsize[0] / cw, wsize[1] / ch, 1]) @ Hc, doc_mm, doc_colour)
    canvas = cv2.resize(bg, (cw, ch), interpolation=cv2.INTER_LINEAR) if work < 1 else bg

    # The document: its pixel centres sit half a pixel inside its edges.
    sx, sy = dw / face.shape[1], dh / face.shape[0]
    to_mm = np.array([[sx, 0, 0.5 * sx - dw / 2], [0, sy, 0.5 * sy - dh / 2], [0, 0, 1]])
    face = cv2.GaussianBlur(face, (0, 0), 0.6)
    scene.paste(canvas, face, alpha, Hc @ to_mm, rng.uniform(0.2, 0.5), max(1.0, rng.uniform(0.3, 1.5) * edge_px))
    params = {"cut": cut, "design": design, "doc_fraction_target": round(fraction, 4),
              "focal_px": round(cam.f, 1), "hfov_deg": round(cam.hfov_deg, 1),
              "k1": round(cam.k1, 4), "k2": round(cam.k2, 4),
              "tilt_deg": round(float(np.degrees(np.arccos(np.clip(R[2, 2], -1, 1)))), 1),
              "doc_ppm": round(ppm, 2)}
    glossy = design in ("id-1 card", "passport-like page")
    if glossy and rng.random() < 0.45:
        doc_alpha = cv2.warpPerspective(alpha, Hc @ to_mm, (cw, ch), flags=cv2.INTER_LINEAR)
        strength = float(rng.uniform(0.2, 0.8))
        scene.glare(rng, canvas, doc_alpha, strength)
        params["glare"] = round(strength, 2)
    fingers = []
    if kind_bg == "hand":
        fingers = scene.fingers_over_edges(rng, canvas, Hc, doc_mm, int(rng.integers(1, 3)))
    elif rng.random() < 0.1:
        fingers = scene.fingers_over_edges(rng, canvas, Hc, doc_mm, 1)
    params["occluder"] = bool(fingers)
    if fingers:
        params["fingers_at_mm"] = fingers
    if rng.random() < 0.3:
        scene.cast_shadow(rng, canvas)
        params["cast_shadow"] = True

    photo_f = cam.distort(canvas)
    photo = cam_mod.develop(rng, photo_f, cam, params)
    quality = int(rng.integers(40, 96))
    params["jpeg_quality"] = quality
    ok, jpg = cv2.imencode(".jpg", photo, [cv2.IMWRITE_JPEG_QUALITY, quality])
    assert ok

    ideal = q - m
    u, v = cam.to_photo(ideal[:, 0], ideal[:, 1])
    corners = [[round(float(a), 2), round(float(b), 2)] for a, b in zip(u, v)]
    inside = [bool(0 <= a < W and 0 <= b < H) for a, b in corners]
    params["corners_inside"] = inside
    params["cut"] = not all(inside)
    params["doc_fraction"] = round(cam_mod.quad_area(np.array(corners)) / (W * H), 4)
    name = f"valgen_{index:04d}"
    record = {
        "id": name, "image": name + ".jpg", "kind": kind, "side": "card" if kind == "idcard" else "page",
        "background": kind_bg, "width": W, "height": H, "cut": params["cut"], "corners": corners,
        "doc_type": design, "doc_size_mm": [round(dw, 1), round(dh, 1)], "corner_order": CORNER_ORDER,
        "coord_convention": "photo pixels, OpenCV pixel-centre coordinates",
        "source": f"tools/train/valgen seed {seed} index {index}",
        "licence": "rendered by the project's own validation generator",
        "params": params,
    }
    return jpg.tobytes(), record


def _normalised(w):
    w = np.asarray(w, float)
    return w / w.sum()


# Small photos are commoner than 12 MP ones, which cost the most to render.
_SIZE_WEIGHTS = _normalised([1.2, 1, 1, 1, 1.2, 1.2, 1, 1, 0.8, 0.8, 0.5, 0.8])
_BACKGROUND_WEIGHTS = _normalised([1, 1, 1, 1, 1, 1.5, 1, 1, 1, 1.2])
