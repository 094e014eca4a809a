"""Procedural surfaces: smooth noise and the table tops, cloths and stones built from it.

Every function takes a numpy Generator and returns float32 BGR (or grey) images in 0..1, so a
photo depends on its seed alone.
"""

import cv2
import numpy as np


def smooth_noise(rng, h, w, cell, octaves=4, persistence=0.5):
    """Fractal value noise of about `cell` pixels per feature at the coarsest octave, 0..1."""
    out = np.zeros((h, w), np.float32)
    amp, total = 1.0, 0.0
    for _ in range(octaves):
        gh, gw = max(2, int(h / cell) + 2), max(2, int(w / cell) + 2)
        grid = rng.random((gh, gw), dtype=np.float32)
        out += amp * cv2.resize(grid, (w, h), interpolation=cv2.INTER_CUBIC)
        total += amp
        amp *= persistence
        cell = max(1.0, cell / 2)
    out /= total
    lo, hi = np.percentile(out[:: max(1, h // 64), :: max(1, w // 64)], [1, 99])
    return np.clip((out - lo) / max(hi - lo, 1e-3), 0, 1)


def tint(grey, dark, light):
    """Maps a 0..1 grey field linearly between two BGR colours."""
    dark = np.asarray(dark, np.float32)
    light = np.asarray(light, np.float32)
    return dark + grey[..., None] * (light - dark)


def random_colour(rng, lightness=(0.1, 0.9), saturation=(0.0, 0.6)):
    """A BGR colour from hue, saturation and lightness ranges."""
    hsv = np.uint8([[[rng.integers(0, 180), int(255 * rng.uniform(*saturation)),
                      int(255 * rng.uniform(*lightness))]]])
    return cv2.cvtColor(hsv, cv2.COLOR_HSV2BGR)[0, 0].astype(np.float32) / 255


def wood(rng, h, w):
    """Planks of rings: stretched noise bent by a sine, in browns or greys."""
    angle = rng.uniform(0, np.pi)
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    along = xx * np.cos(angle) + yy * np.sin(angle)
    across = -xx * np.sin(angle) + yy * np.cos(angle)
    warp = smooth_noise(rng, h, w, max(h, w) / 3, octaves=3)
    period = rng.uniform(6, 30) * max(h, w) / 1000
    rings = 0.5 + 0.5 * np.sin((across + 8 * period * warp) / period + 0.002 * along)
    fibre = smooth_noise(rng, h, w, max(4.0, period), octaves=2)
    grey = 0.55 * rings ** rng.uniform(0.5, 3) + 0.45 * fibre
    plank = max(h, w) / rng.uniform(2, 7)
    seams = np.abs(((across / plank) % 1.0) - 0.5) > 0.497
    grey = np.where(seams, grey * 0.35, grey)
    base = random_colour(rng, (0.25, 0.7), (0.3, 0.7)) if rng.random() < 0.2 else \
        np.float32([0.10, 0.25, 0.45]) * rng.uniform(0.6, 1.6)
    return tint(grey, base * 0.55, np.clip(base * 1.35, 0, 1))


def fabric(rng, h, w):
    """Woven threads, sometimes a plaid of coloured bands."""
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    period = rng.uniform(2.5, 8) * max(h, w) / 1200
    a = rng.uniform(0, np.pi)
    u = xx * np.cos(a) + yy * np.sin(a)
    v = -xx * np.sin(a) + yy * np.cos(a)
    weave = 0.5 + 0.25 * (np.sin(u / period) * np.sign(np.sin(v / period)) + np.sin(v / period))
    grey = 0.6 * weave + 0.4 * smooth_noise(rng, h, w, max(h, w) / 8, octaves=3)
    c1 = random_colour(rng, (0.15, 0.85), (0.1, 0.8))
    img = tint(grey, c1 * 0.6, np.clip(c1 * 1.3, 0, 1))
    if rng.random() < 0.4:
        band = max(h, w) / rng.uniform(4, 14)
        c2 = random_colour(rng, (0.1, 0.9), (0.2, 0.9))
        mask = ((np.floor(u / band) + np.floor(v / band)) % 2 == 0)[..., None]
        img = np.where(mask, 0.6 * img + 0.4 * c2, img)
    return img.astype(np.float32)


def stone(rng, h, w):
    """Granite or marble: speckles over a cloudy field, sometimes veins."""
    cloud = smooth_noise(rng, h, w, max(h, w) / 4, octaves=5, persistence=0.6)
    speck = rng.random((h, w), dtype=np.float32)
    speck = cv2.GaussianBlur(speck, (0, 0), rng.uniform(0.6, 2.0) * max(h, w) / 1000)
    speck = np.clip((speck - speck.mean()) * 6 + 0.5, 0, 1)
    grey = 0.55 * cloud + 0.45 * speck
    if rng.random() < 0.5:
        veins = smooth_noise(rng, h, w, max(h, w) / 3, octaves=4)
        grey = np.maximum(grey, np.exp(-((veins - 0.5) / 0.02) ** 2))
    c = random_colour(rng, (0.3, 0.85), (0.0, 0.3))
    return tint(grey, c * 0.5, np.clip(c * 1.25, 0, 1))


def plain(rng, h, w, colour, texture=0.04):
    """A near-flat surface of `colour` with faint mottling."""
    grey = smooth_noise(rng, h, w, max(h, w) / rng.uniform(2, 10), octaves=3) - 0.5
    return np.clip(np.asarray(colour, np.float32) * (1 + texture * 2 * grey[..., None]), 0, 1)


def surface(rng, h, w):
    """One of the ordinary surfaces, by name."""
    name = rng.choice(["wood", "fabric", "stone", "plain"])
    if name == "wood":
        return wood(rng, h, w)
    if name == "fabric":
        return fabric(rng, h, w)
    if name == "stone":
        return stone(rng, h, w)
    return plain(rng, h, w, random_colour(rng), texture=rng.uniform(0.02, 0.15))


def skin_colour(rng):
    """A skin tone from pale to dark."""
    t = rng.random()
    pale, dark = np.float32([0.70, 0.78, 0.93]), np.float32([0.18, 0.27, 0.42])
    return (1 - t) * pale + t * dark
