"""Real photographs and textures as backgrounds, read from Debian packages' install paths.

The packages (DFSG-free; see README.md for their licences) are installed by retrain.sh; the repo
holds none of their images. Each rendering process reads the list once and keeps a few decoded,
downscaled images in memory.
"""

import glob
import os
import zipfile

import cv2
import numpy as np

PACKAGES = ("plasma-workspace-wallpapers", "gnome-backgrounds", "mate-backgrounds", "openarena-081-textures")
_DIRS = ("/usr/share/wallpapers", "/usr/share/backgrounds")
_PK3 = "/usr/share/games/openarena/baseoa/pak4-textures.pk3"
_LONG = 1024  # decoded images are kept at most this long
_CACHE_SIZE = 48

_sources = None
_cache = {}


def sources():
    """(path, zip member or None) of every usable image, in a fixed order."""
    global _sources
    if _sources is None:
        out = []
        for d in _DIRS:
            for ext in ("jpg", "png", "webp"):
                out += [(p, None) for p in glob.glob(os.path.join(d, "**", f"*.{ext}"), recursive=True)
                        if "screenshot" not in os.path.basename(p)]
        if os.path.exists(_PK3):
            with zipfile.ZipFile(_PK3) as z:
                out += [(_PK3, n) for n in z.namelist()
                        if n.endswith(".jpg") and "/sfx" not in n and "/skies" not in n and "env/" not in n]
        _sources = sorted(out)
    return _sources


def _decode(src):
    path, member = src
    if member is None:
        img = cv2.imread(path, cv2.IMREAD_COLOR)
    else:
        with zipfile.ZipFile(path) as z:
            img = cv2.imdecode(np.frombuffer(z.read(member), np.uint8), cv2.IMREAD_COLOR)
    if img is None or min(img.shape[:2]) < 32:
        return None
    s = _LONG / max(img.shape[:2])
    if s < 1:
        img = cv2.resize(img, None, fx=s, fy=s, interpolation=cv2.INTER_AREA)
    return img


def pick(rng):
    """A random decoded image (BGR uint8), or None when no package is installed."""
    src = sources()
    for _ in range(4):
        if not src:
            return None
        key = src[int(rng.integers(0, len(src)))]
        if key not in _cache:
            if len(_cache) >= _CACHE_SIZE:
                _cache.pop(next(iter(_cache)))
            _cache[key] = _decode(key)
        if _cache[key] is not None:
            return _cache[key]
    return None


def patch(rng, h, w, tile=False):
    """An h x w float32 patch cut from a random image: scaled, turned and, for small game
    textures, tiled, as a surface seen by the camera."""
    img = pick(rng)
    if img is None:
        return None
    ih, iw = img.shape[:2]
    if tile or max(ih, iw) < 300:
        s = rng.uniform(0.3, 1.2)
        small = cv2.resize(img, None, fx=s, fy=s, interpolation=cv2.INTER_AREA)
        img = np.tile(small, (max(1, int(np.ceil(h / small.shape[0]))) + 1,
                              max(1, int(np.ceil(w / small.shape[1]))) + 1, 1))
        ih, iw = img.shape[:2]
    s = max(h / ih, w / iw) * rng.uniform(1.0, 2.0)
    ang = rng.uniform(-180, 180) if rng.random() < 0.5 else 90.0 * int(rng.integers(0, 4))
    # Crop around a random centre, scaled by s and turned by ang, with reflected borders.
    cx, cy = rng.uniform(0.3, 0.7) * iw, rng.uniform(0.3, 0.7) * ih
    m = cv2.getRotationMatrix2D((cx, cy), ang, s)
    m[:, 2] += np.array([w / 2 - cx, h / 2 - cy])
    out = cv2.warpAffine(img, m, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REFLECT)
    if rng.random() < 0.5:
        out = out[:, ::-1]
    return out.astype(np.float32)
