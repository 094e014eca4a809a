"""Exports the trained edge network to "table5_pidinet_tiny.onnx" + ".onnx.data" (or another name,
as for the corner refinement's "refine_edges.onnx").

The graph is shaped for OpenCV 4.6's ONNX reader: opset 9, each resize to the input's size is an
Upsample whose second input is the image tensor itself, and the producer name is "pytorch" (OpenCV
then reads mode "linear" as half-pixel bilinear). All weights go to the external data file.
"""

import argparse
import io
import os

import cv2
import numpy as np
import onnx
import torch

from edgenet import PAPER_HEADS, EdgeNet, parse_heads

GRAPH = "table5_pidinet_tiny.onnx"


def export(model, out_dir, graph=GRAPH):
    model = model.eval().convert()
    model.exporting = True
    buf = io.BytesIO()
    x = torch.zeros(1, 3, 96, 128)
    torch.onnx.export(model, x, buf, opset_version=9, input_names=["input"], output_names=["edges"],
                      dynamic_axes={"input": {2: "height", 3: "width"}, "edges": {2: "height", 3: "width"}},
                      do_constant_folding=True)
    m = onnx.load_from_string(buf.getvalue())
    m.producer_name = "pytorch"
    # Keep the graph plain: no value-info that pins shapes traced at the example size.
    del m.graph.value_info[:]
    onnx.checker.check_model(m)
    path = os.path.join(out_dir, graph)
    data = graph + ".data"
    if os.path.exists(os.path.join(out_dir, data)):
        os.remove(os.path.join(out_dir, data))
    onnx.save_model(m, path, save_as_external_data=True, all_tensors_to_one_file=True, location=data,
                    size_threshold=0, convert_attribute=False)
    return path


def load_cv(path):
    """OpenCV 4.6 cannot read external data itself: inline it, as the program's engine does."""
    m = onnx.load(path)  # loads the external tensors from beside the graph
    return cv2.dnn.readNetFromONNX(m.SerializeToString())


def check(path, model=None):
    net = load_cv(path)
    rng = np.random.default_rng(0)
    for h, w in ((480, 640), (197, 321), (333, 1001)):
        img = rng.integers(0, 256, (h, w, 3), dtype=np.uint8)
        blob = cv2.dnn.blobFromImage(img, 1.0 / 255, (w, h), (0, 0, 0), swapRB=False, crop=False)
        net.setInput(blob)
        out = net.forward()
        assert out.shape == (1, 1, h, w), out.shape
        assert 0.0 <= out.min() and out.max() <= 1.0
        if model is not None:
            with torch.no_grad():
                ref = model(torch.from_numpy(blob)).numpy()
            diff = float(np.abs(ref - out).max())
            assert diff < 1e-3, diff
            print(f"  {w}x{h}: OpenCV vs PyTorch max abs diff {diff:.2e}")
    return True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("checkpoint")
    ap.add_argument("--out", default="models")
    ap.add_argument("--heads", type=parse_heads, default=PAPER_HEADS, help="as the checkpoint was trained")
    ap.add_argument("--name", default=GRAPH, help="the graph's file name; its weights go beside it, NAME.data")
    a = ap.parse_args()
    model = EdgeNet(heads=a.heads)
    model.load_state_dict(torch.load(a.checkpoint, map_location="cpu"))
    path = export(model, a.out, a.name)
    check(path, model)
    print("exported", path, os.path.getsize(path), os.path.getsize(path + ".data"))


if __name__ == "__main__":
    main()
