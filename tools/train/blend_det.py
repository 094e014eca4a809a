"""Blends two exported detectors of the same graph into one: every weight the mix
(1 - t) * A + t * B. A fine-tune on new kinds of photo moves the weights away from where the
earlier model was precise; a point on the line between the two keeps much of both (Wortsman et
al., "Robust fine-tuning of zero-shot models", 2022).

    blend_det.py A.onnx B.onnx --t 0.5 --out DIR
"""

import argparse
import os

import cv2
import numpy as np
import onnx
from onnx import numpy_helper

from export_det import NAME


def blend(a, b, t):
    """Model `a` with its weights moved the share `t` of the way to `b`'s."""
    if [n.op_type for n in a.graph.node] != [n.op_type for n in b.graph.node]:
        raise SystemExit("the two detectors have different graphs")
    wb = {w.name: numpy_helper.to_array(w) for w in b.graph.initializer}
    out = onnx.ModelProto()
    out.CopyFrom(a)
    for w in out.graph.initializer:
        x = numpy_helper.to_array(w)
        y = wb.get(w.name)
        if y is None or y.shape != x.shape:
            raise SystemExit(f"weight {w.name} has no counterpart of its shape")
        if np.issubdtype(x.dtype, np.floating):
            w.CopyFrom(numpy_helper.from_array(((1 - t) * x + t * y).astype(x.dtype), w.name))
        elif not np.array_equal(x, y):
            raise SystemExit(f"constant {w.name} differs between the two detectors")
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("a")
    ap.add_argument("b")
    ap.add_argument("--t", type=float, required=True, help="share of the way from A to B")
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    m = blend(onnx.load(args.a), onnx.load(args.b), args.t)
    onnx.checker.check_model(m)
    os.makedirs(args.out, exist_ok=True)
    path = os.path.join(args.out, NAME)
    onnx.save_model(m, path)
    # OpenCV, which the program runs it with, reads the blend and gives a box for every cell.
    size = m.graph.input[0].type.tensor_type.shape.dim[2].dim_value
    net = cv2.dnn.readNetFromONNX(path)
    net.setInput(np.zeros((1, 3, size, size), np.float32))
    out = net.forward()
    assert out.shape == (1, 7, (size // 16) ** 2) and np.isfinite(out).all(), out.shape
    print("blended", path, os.path.getsize(path))


if __name__ == "__main__":
    main()
