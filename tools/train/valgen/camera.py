"""A phone camera: a pinhole with radial distortion looking at the document's plane, then the
optics and the sensor (light fall-off, blur, white balance, noise, sharpening, JPEG).
"""

import cv2
import numpy as np

from . import textures

PHOTO_SIZES = [(800, 600), (1024, 768), (1280, 720), (1280, 960), (1600, 1200), (1920, 1080),
               (2048, 1536), (2560, 1440), (2592, 1944), (3264, 2448), (4000, 2250), (4000, 3000)]


class Camera:
    """Intrinsics of one shot: focal length and principal point in pixels, and the radial
    distortion x_ideal = x_photo * (1 + k1 r^2 + k2 r^4) in normalised coordinates."""

    def __init__(self, rng, width, height):
        self.width, self.height = width, height
        self.hfov_deg = float(rng.uniform(50, 78))
        self.f = 0.5 * max(width, height) / np.tan(np.radians(self.hfov_deg) / 2)
        self.cx = width / 2 + rng.uniform(-0.01, 0.01) * width
        self.cy = height / 2 + rng.uniform(-0.01, 0.01) * height
        self.k1 = float(rng.uniform(-0.08, 0.05))
        self.k2 = float(rng.uniform(-0.01, 0.01))
        # The ideal (undistorted) picture is drawn with a margin wide enough for the photo's border.
        u, v = self._border()
        iu, iv = self.to_ideal(u, v)
        self.margin = int(np.ceil(max(0.0, -iu.min(), -iv.min(), iu.max() - width, iv.max() - height))) + 4

    def _border(self):
        t = np.linspace(0, 1, 64)
        w, h = self.width - 1, self.height - 1
        u = np.concatenate([t * w, t * w, np.zeros_like(t), np.full_like(t, w)])
        v = np.concatenate([np.zeros_like(t), np.full_like(t, h), t * h, t * h])
        return u, v

    def to_ideal(self, u, v):
        x, y = (u - self.cx) / self.f, (v - self.cy) / self.f
        r2 = x * x + y * y
        g = 1 + self.k1 * r2 + self.k2 * r2 * r2
        return self.cx + self.f * x * g, self.cy + self.f * y * g

    def to_photo(self, u, v):
        """The inverse of to_ideal by fixed-point iteration (converges for these small k)."""
        xu, yu = (np.asarray(u, float) - self.cx) / self.f, (np.asarray(v, float) - self.cy) / self.f
        x, y = xu.copy(), yu.copy()
        for _ in range(50):
            r2 = x * x + y * y
            g = 1 + self.k1 * r2 + self.k2 * r2 * r2
            x, y = xu / g, yu / g
        return self.cx + self.f * x, self.cy + self.f * y

    def distort(self, ideal):
        """The photo seen through the lens from the ideal picture drawn with the margin."""
        vv, uu = np.mgrid[0:self.height, 0:self.width].astype(np.float32)
        iu, iv = self.to_ideal(uu, vv)
        m = np.float32(self.margin)
        return cv2.remap(ideal, iu + m, iv + m, cv2.INTER_LINEAR, borderMode=cv2.BORDER_REFLECT)

    @property
    def K(self):
        return np.array([[self.f, 0, self.cx], [0, self.f, self.cy], [0, 0, 1]])


def rotation(roll, tilt, axis):
    """The document's in-plane turn by `roll`, then a tilt by `tilt` about an axis at `axis` in
    the plane (radians)."""
    c, s = np.cos(roll), np.sin(roll)
    rz = np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])
    k = np.array([np.cos(axis), np.sin(axis), 0.0])
    kx = np.array([[0, -k[2], k[1]], [k[2], 0, -k[0]], [-k[1], k[0], 0]])
    rt = np.eye(3) + np.sin(tilt) * kx + (1 - np.cos(tilt)) * kx @ kx
    return rt @ rz


def plane_homography(cam, R, t):
    """Maps document millimetres (X, Y, 1), centred on the document, to ideal photo pixels."""
    return cam.K @ np.column_stack([R[:, 0], R[:, 1], t])


def project(H, pts):
    pts = np.asarray(pts, float)
    q = (H @ np.column_stack([pts, np.ones(len(pts))]).T).T
    return q[:, :2] / q[:, 2:3]


def quad_area(q):
    x, y = q[:, 0], q[:, 1]
    return 0.5 * abs(np.dot(x, np.roll(y, -1)) - np.dot(y, np.roll(x, -1)))


def develop(rng, img, cam, params):
    """Optics and sensor over the photo (float32 BGR 0..1, photo-sized); returns uint8 BGR."""
    h, w = img.shape[:2]
    diag = float(np.hypot(w, h))
    # Light: an uneven field over the scene and the cast of the light's colour.
    small = (max(8, w // 64), max(8, h // 64))
    field = textures.smooth_noise(rng, small[1], small[0], max(small) / 2, octaves=2)
    field = cv2.resize(0.75 + 0.45 * field, (w, h), interpolation=cv2.INTER_LINEAR)
    cast = np.float32([rng.uniform(0.8, 1.15), 1.0, rng.uniform(0.8, 1.15)])
    img *= field[..., None] * cast
    params["light_cast_bgr"] = [round(float(c), 3) for c in cast]
    # Vignetting: cos^4 fall-off, partly corrected as phones do.
    vv, uu = np.mgrid[0:h:8, 0:w:8].astype(np.float32)
    r = np.hypot(uu - cam.cx, vv - cam.cy) / cam.f
    strength = float(rng.uniform(0.2, 1.0))
    vig = cv2.resize(np.cos(np.arctan(r)) ** (4 * strength), (w, h), interpolation=cv2.INTER_LINEAR)
    img *= vig[..., None]
    params["vignetting"] = round(strength, 3)
    # Blur: defocus (a disc) or the hand's motion (a line), in proportion to the photo's size.
    blur = rng.random()
    if blur < 0.3:
        radius = rng.uniform(0.4, 2.5) * diag / 2000
        k = int(np.ceil(radius)) * 2 + 1
        disc = np.zeros((k, k), np.float32)
        cv2.circle(disc, (k // 2, k // 2), max(1, int(round(radius))), 1.0, -1, cv2.LINE_AA)
        img = cv2.filter2D(img, -1, disc / disc.sum())
        params["defocus_px"] = round(float(radius), 2)
    elif blur < 0.45:
        length = rng.uniform(2, 10) * diag / 2000
        k = int(np.ceil(length)) | 1
        line = np.zeros((k, k), np.float32)
        a = rng.uniform(0, np.pi)
        d = 0.5 * (k - 1)
        cv2.line(line, (int(round(d - d * np.cos(a))), int(round(d - d * np.sin(a)))),
                 (int(round(d + d * np.cos(a))), int(round(d + d * np.sin(a)))), 1.0, 1, cv2.LINE_AA)
        img = cv2.filter2D(img, -1, line / line.sum())
        params["motion_px"] = round(float(length), 2)
    else:
        img = cv2.GaussianBlur(img, (0, 0), 0.5)
    # Exposure and the sensor: shot noise grows with the signal, read noise does not; in low
    # light the phone's gain lifts both.
    low_light = rng.random() < 0.2
    exposure = rng.uniform(0.12, 0.35) if low_light else rng.uniform(0.7, 1.1)
    img *= exposure
    shot, read = rng.uniform(0.0005, 0.004), rng.uniform(0.00002, 0.0003)
    sigma = np.sqrt(np.clip(img, 0, None) * shot + read)
    img += sigma * rng.standard_normal(img.shape, dtype=np.float32)
    chroma = cv2.resize(rng.standard_normal((h // 4 + 1, w // 4 + 1, 3), dtype=np.float32),
                        (w, h), interpolation=cv2.INTER_LINEAR)
    img += chroma * np.float32(np.sqrt(read) * 0.6)
    gain = min(1.0 / exposure, 4.0) * rng.uniform(0.8, 1.0) if low_light else 1.0
    img *= gain
    params.update(low_light=bool(low_light), exposure=round(float(exposure), 3),
                  shot_noise=round(float(shot), 5), read_noise=round(float(read), 6))
    # The phone's rendering: white balance left slightly off, a tone curve and sharpening.
    wb = np.float32([rng.uniform(0.92, 1.08), 1.0, rng.uniform(0.92, 1.08)])
    img = np.clip(img * wb, 0, 1)
    contrast = rng.uniform(0.0, 0.35)
    img = img + contrast * (img - img * img) * (2 * img - 1)  # an S-curve
    amount = rng.uniform(0, 0.8)
    if amount > 0.05:
        img = cv2.addWeighted(img, 1 + amount, cv2.GaussianBlur(img, (0, 0), 1.2), -amount, 0)
    params.update(white_balance_bgr=[round(float(c), 3) for c in wb], sharpen=round(float(amount), 3))
    return np.uint8(np.clip(img, 0, 1) * 255 + 0.5)
