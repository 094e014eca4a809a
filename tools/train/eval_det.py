"""Measures an exported detector as the program runs it: OpenCV's dnn on the photo's 1600-pixel
detection copy, letterboxed like src/detector, the best-scoring box against the document's best
rotated box (IoU).

    eval_det.py models/card_detector.onnx --shards build/train/data_v/shard_027.pkl
    eval_det.py models/card_detector.onnx --photos DIR   (JPEGs with a JSON of "corners" beside)
"""

import argparse
import glob
import json
import os
import pickle
from collections import defaultdict

import cv2
import numpy as np
import onnx

from train_det import best_box, box_corners, poly_iou

DETECTION_LONG_SIDE = 1600


def detect(net, size, img):
    """The best box's corners in photo pixels (the program's letterbox and decoding)."""
    s = min(1.0, DETECTION_LONG_SIDE / max(img.shape[:2]))
    copy = cv2.resize(img, None, fx=s, fy=s, interpolation=cv2.INTER_AREA) if s < 1 else img
    h, w = copy.shape[:2]
    gain = min(size / h, size / w)
    nw, nh = max(1, int(round(w * gain))), max(1, int(round(h * gain)))
    px, py = int(round((size - nw) / 2 - 0.1)), int(round((size - nh) / 2 - 0.1))
    scaled = cv2.resize(copy, (nw, nh), interpolation=cv2.INTER_LINEAR)
    canvas = cv2.copyMakeBorder(scaled, py, size - nh - py, px, size - nw - px, cv2.BORDER_CONSTANT,
                                value=(114, 114, 114))
    net.setInput(cv2.dnn.blobFromImage(canvas, 1 / 255.0, swapRB=True))
    out = net.forward()[0]
    best = int(np.argmax(out[4:-1].max(0)))
    c = box_corners(*[np.float64(v) for v in out[[0, 1, 2, 3, -1], best]])
    return (c - np.array([px, py])) / gain / s


def summary(name, ious):
    v = np.array(ious)
    return (f"{name}: n={len(v)} mean IoU {v.mean():.3f}  >=0.95 {np.mean(v >= 0.95) * 100:.0f} %  "
            f">=0.9 {np.mean(v >= 0.9) * 100:.0f} %  median {np.median(v):.3f}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("model")
    ap.add_argument("--shards", nargs="*", default=[])
    ap.add_argument("--photos")
    ap.add_argument("--by", nargs="*", default=["kind", "background"], help="JSON keys to group by")
    a = ap.parse_args()
    net = cv2.dnn.readNetFromONNX(a.model)
    # The input size is read back from the graph, as the program does.
    dims = onnx.load(a.model).graph.input[0].type.tensor_type.shape.dim
    size = dims[2].dim_value
    ious, groups = [], defaultdict(list)
    for path in a.shards:
        with open(path, "rb") as f:
            for smp in pickle.load(f):
                img = cv2.imdecode(np.frombuffer(smp["jpg"], np.uint8), cv2.IMREAD_COLOR)
                v = poly_iou(detect(net, size, img), box_corners(*best_box(smp["quad"])))
                ious.append(v)
                groups[f"class {smp['cls']}"].append(v)
    if a.photos:
        for js in sorted(glob.glob(os.path.join(a.photos, "*.json"))):
            with open(js) as f:
                meta = json.load(f)
            if "corners" not in meta:
                continue
            img = cv2.imread(os.path.join(a.photos, meta["image"]), cv2.IMREAD_COLOR)
            q = np.array(meta["corners"], np.float32)
            v = poly_iou(detect(net, size, img), box_corners(*best_box(q)))
            ious.append(v)
            for key in a.by:
                groups[f"{key}={meta.get(key)}"].append(v)
            groups[f"cut={meta.get('params', {}).get('cut')}"].append(v)
    print(f"{a.model} at {size}")
    print(summary("all", ious))
    for k in sorted(groups):
        print("  " + summary(k, groups[k]))


if __name__ == "__main__":
    main()
