"""Writes photos of the training generator with seeds it never trained on, as a folder that
tools/train/evaluate.py reads (NAME.jpg + NAME.json with corners, kind, background, cut).

    /usr/bin/python3 tools/train/photogen_heldout.py --out DIR [--count 200] [--seed 900000]

Photo i uses seed + i, long sides 640-4000 pixels; odd photos come from the widened generator
(background "photogen-widened", else "photogen").
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cv2  # noqa: E402
import numpy as np  # noqa: E402

import photogen  # noqa: E402
from valgen import folder  # noqa: E402

LONG_SIDES = [640, 800, 1024, 1280, 1600, 2048, 3000, 4000]
KINDS = {0: "idcard", 1: "hukou"}


def render(seed, i):
    rng = np.random.default_rng(seed + i)
    widened = i % 2 == 1
    size = photogen.random_size(rng, LONG_SIDES[int(rng.integers(len(LONG_SIDES)))])
    s = photogen.make_sample(rng, size, widened=widened)
    h, w = s["image"].shape[:2]
    quad = [[round(float(x), 2), round(float(y), 2)] for x, y in np.asarray(s["quad"], float)]
    inside = [bool(0 <= x < w and 0 <= y < h) for x, y in quad]
    name = f"photogen_{i:04d}"
    record = {"id": name, "image": name + ".jpg", "kind": KINDS[int(s["cls"])],
              "background": "photogen-widened" if widened else "photogen", "width": w, "height": h,
              "cut": not all(inside), "corners": quad,
              "source": f"tools/train/photogen.py make_sample, seed {seed + i}, widened={widened}",
              "params": {"cut": not all(inside), "corners_inside": inside}}
    return cv2.imencode(".jpg", s["image"], [cv2.IMWRITE_JPEG_QUALITY, 95])[1].tobytes(), record


if __name__ == "__main__":
    folder.main(__doc__.split("\n\n")[0], 900000, render, "photogen held-out")
