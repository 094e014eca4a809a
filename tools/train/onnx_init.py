"""Starting weights taken back from an exported model.

The exports keep one ONNX Conv per convolution of the network, in the order the forward pass
runs them, so the weights map back one to one. The detector's exported convolutions have their
batch norm folded in: each norm is set so that it gives back the folded convolution, with the
running statistics measured on a calibration batch so that training-mode norms start where the
export was. The edge network's pixel-difference convolutions are exported as the plain kernels
they equal; `edgenet.pdc_weight` turns a kernel back into PDC weights. An edge network of fewer
stages than the export (`carry=True`) takes the stages they share and the fusing layer's weights
of their side maps.
"""

import onnx
import torch
import torch.nn as nn
from onnx import numpy_helper

from edgenet import PDC, pdc_weight


def _conv_tensors(path):
    m = onnx.load(path)  # external data, if any, is read from beside the graph
    consts = {t.name: numpy_helper.to_array(t) for t in m.graph.initializer}
    for n in m.graph.node:
        if n.op_type == "Constant":
            consts[n.output[0]] = numpy_helper.to_array(n.attribute[0].t)
    out = []
    for n in m.graph.node:
        if n.op_type == "Conv":
            w = torch.from_numpy(consts[n.input[1]].copy())
            b = torch.from_numpy(consts[n.input[2]].copy()) if len(n.input) > 2 else None
            out.append((w, b))
    return out


def _forward_order(model, example):
    """The convolution modules (Conv2d and PDC) in the order the forward pass calls them."""
    order, hooks = [], []
    for mod in model.modules():
        if isinstance(mod, (nn.Conv2d, PDC)):
            hooks.append(mod.register_forward_hook(lambda m, i, o: order.append(m)))
    with torch.no_grad():
        model.eval()(example)
    for h in hooks:
        h.remove()
    return order


def _norm_after(model):
    """The BatchNorm2d that directly follows each Conv2d in an nn.Sequential."""
    follow = {}
    for mod in model.modules():
        if isinstance(mod, nn.Sequential):
            kids = list(mod)
            for a, b in zip(kids, kids[1:]):
                if isinstance(a, nn.Conv2d) and isinstance(b, nn.BatchNorm2d):
                    follow[a] = b
    return follow


def _exported_shape(mod):
    if isinstance(mod, PDC):
        k = 5 if mod.kind == "rd" else 3
        return (mod.channels, 1, k, k)
    return tuple(mod.weight.shape)


def _carried(convs, tensors):
    """The convolutions in the order both run them as long as their shapes agree (the stages
    shared), and the last, the fusing layer, with the leading weights of the export's."""
    n = 0
    while n < min(len(convs), len(tensors)) - 1 and _exported_shape(convs[n]) == tuple(tensors[n][0].shape):
        n += 1
    pairs = list(zip(convs[:n], tensors[:n]))
    fuse, (w, b) = convs[-1], tensors[-1]
    o, i, kh, kw = fuse.weight.shape
    if (o, kh, kw) == (w.shape[0], w.shape[2], w.shape[3]) and i <= w.shape[1]:
        pairs.append((fuse, (w[:, :i].contiguous(), b)))
    print(f"carried {len(pairs)} of {len(convs)} convolutions from {len(tensors)}", flush=True)
    return pairs


@torch.no_grad()
def load_onnx(model, path, example, calib=None, carry=False):
    """Sets `model`'s weights from the exported graph at `path`. `example` is an input that runs
    the forward pass; `calib`, a batch of real inputs, measures the folded norms' statistics.
    With `carry`, a network of another shape takes what it shares with the export (above)."""
    convs = _forward_order(model, example)
    tensors = _conv_tensors(path)
    if carry:
        pairs = _carried(convs, tensors)
    elif len(convs) != len(tensors):
        raise SystemExit(f"{path}: {len(tensors)} convolutions, the network has {len(convs)}")
    else:
        pairs = zip(convs, tensors)
    follow = _norm_after(model)
    for mod, (w, b) in pairs:
        if isinstance(mod, PDC):
            mod.weight.copy_(pdc_weight(w, mod.kind))
            continue
        mod.weight.copy_(w)
        bn = follow.get(mod)
        if bn is None:
            if mod.bias is not None:
                mod.bias.copy_(b if b is not None else torch.zeros_like(mod.bias))
            continue
        bn.weight.fill_(1.0)
        bn.bias.copy_(b)
        bn.running_mean.zero_()
        bn.running_var.fill_(1.0 - bn.eps)
    if calib is not None and follow:
        _calibrate(model, follow, calib)
    model.train()


def _calibrate(model, follow, calib):
    """Per folded convolution, the mean and variance of its raw output on `calib`; the norm then
    divides them out and its affine part puts them back, which leaves the evaluated network as
    exported while training-mode batches see the statistics they will meet."""
    stats = {}
    hooks = []
    for conv, bn in follow.items():
        def hook(m, i, o, bn=bn):
            stats[bn] = (o.mean((0, 2, 3)), o.var((0, 2, 3), unbiased=False))
        hooks.append(conv.register_forward_hook(hook))
    model.eval()(calib)
    for h in hooks:
        h.remove()
    for bn, (mean, var) in stats.items():
        std = torch.sqrt(var + bn.eps)
        bn.running_mean.copy_(mean)
        bn.running_var.copy_(var)
        bn.bias.copy_(bn.bias + mean)
        bn.weight.copy_(std)
