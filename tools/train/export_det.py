"""Exports the trained detector to a single ONNX file ("card_detector.onnx") for OpenCV 4.6.

Input "images" 1x3xSxS RGB 0..1; output "output0" [1, 4 + 2 + 1, N] (centre x, y, width, height in
input pixels, two sigmoid class scores, angle in radians), N = (S/16)^2.
"""

import argparse
import io
import os

import cv2
import numpy as np
import onnx
import torch

from detnet import DetNet, load_state

NAME = "card_detector.onnx"


def _inline_identities(m):
    """OpenCV 4.6 cannot run an Identity on a weight tensor (the exporter emits them for weights
    that happen to be equal): give each its own copy of the tensor instead."""
    inits = {t.name: t for t in m.graph.initializer}
    keep = []
    for n in m.graph.node:
        if n.op_type == "Identity" and n.input[0] in inits:
            t = onnx.TensorProto()
            t.CopyFrom(inits[n.input[0]])
            t.name = n.output[0]
            m.graph.initializer.append(t)
        else:
            keep.append(n)
    del m.graph.node[:]
    m.graph.node.extend(keep)


def export(model, out_dir):
    model = model.eval()
    model.exporting = True
    size = model.size
    buf = io.BytesIO()
    torch.onnx.export(model, torch.zeros(1, 3, size, size), buf, opset_version=9, input_names=["images"],
                      output_names=["output0"], do_constant_folding=True)
    m = onnx.load_from_string(buf.getvalue())
    m.producer_name = "pytorch"
    _inline_identities(m)
    onnx.checker.check_model(m)
    path = os.path.join(out_dir, NAME)
    onnx.save_model(m, path)
    return path


def check(path, model):
    """The exported graph, run by OpenCV, gives PyTorch's output on a random input."""
    net = cv2.dnn.readNetFromONNX(path)
    size = model.size
    rng = np.random.default_rng(0)
    blob = rng.random((1, 3, size, size), dtype=np.float32)
    net.setInput(blob)
    out = net.forward()
    n = (size // 16) ** 2
    assert out.shape == (1, 7, n), out.shape
    with torch.no_grad():
        ref = model(torch.from_numpy(blob)).numpy()
    diff = float(np.abs(ref - out).max())
    assert diff < 1e-2, diff
    print(f"  OpenCV vs PyTorch max abs diff {diff:.2e}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("checkpoint")
    ap.add_argument("--out", default="models")
    ap.add_argument("--size", type=int, default=320)
    a = ap.parse_args()
    model = DetNet(a.size)
    load_state(model, torch.load(a.checkpoint, map_location="cpu"))
    path = export(model, a.out)
    check(path, model)
    print("exported", path, os.path.getsize(path))


if __name__ == "__main__":
    main()
