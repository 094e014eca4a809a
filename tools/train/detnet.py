"""A small single-scale oriented-box detector.

Input 1x3xSxS RGB 0..1 (letterboxed photo). A depth-wise separable backbone down to stride 32,
whose last level is upsampled and joined to the stride-16 level; the head predicts, per cell of
the stride-16 grid, the box centre (an offset within the cell), width and height, two class
scores and the angle as (cos 2a, sin 2a), which varies smoothly however the box is turned. The
exported output is [1, 4 + 2 + 1, N] with N = (S/16)^2 cells: centre x, y, width, height in input
pixels, the two sigmoid class scores, the angle in radians.
"""

import torch
import torch.nn as nn
import torch.nn.functional as F

STRIDE = 16
NC = 2
REACH = 3.0
RAW = 4 + NC + 2  # box, class logits, angle as (cos 2a, sin 2a)


def cbr(cin, cout, k=3, s=1, groups=1, dil=1):
    return nn.Sequential(nn.Conv2d(cin, cout, k, s, dil * (k // 2), dilation=dil, groups=groups, bias=False),
                         nn.BatchNorm2d(cout), nn.ReLU(inplace=True))


class DW(nn.Module):
    """Depth-wise 3x3 then point-wise 1x1; residual when shapes allow."""

    def __init__(self, cin, cout, s=1, dil=1):
        super().__init__()
        self.dw = cbr(cin, cin, 3, s, groups=cin, dil=dil)
        self.pw = cbr(cin, cout, 1)
        self.res = s == 1 and cin == cout

    def forward(self, x):
        y = self.pw(self.dw(x))
        return x + y if self.res else y


class DetNet(nn.Module):
    def __init__(self, size=320):
        super().__init__()
        self.size = size
        self.stem = cbr(3, 16, 3, 2)                                              # /2
        self.s4 = nn.Sequential(DW(16, 32, 2), DW(32, 32))                        # /4
        self.s8 = nn.Sequential(DW(32, 64, 2), DW(64, 64), DW(64, 64))            # /8
        self.s16 = nn.Sequential(DW(64, 96, 2), DW(96, 96), DW(96, 96))           # /16
        self.s32 = nn.Sequential(DW(96, 128, 2), DW(128, 128, dil=2), DW(128, 128, dil=3))  # /32
        self.lat = cbr(96 + 128, 96, 1)
        self.head = nn.Sequential(DW(96, 96), DW(96, 96, dil=2))
        self.out = nn.Conv2d(96, RAW, 1)
        g = size // STRIDE
        ys, xs = torch.meshgrid(torch.arange(g, dtype=torch.float32), torch.arange(g, dtype=torch.float32),
                                indexing="ij")
        self.register_buffer("grid_x", xs.reshape(1, 1, -1), persistent=False)
        self.register_buffer("grid_y", ys.reshape(1, 1, -1), persistent=False)
        self.exporting = False
        self.smooth = 2  # cells; 0 gives each cell's own box
        nn.init.constant_(self.out.bias, 0.0)
        with torch.no_grad():
            self.out.bias[4:4 + NC] = -4.0  # rare positives
            self.out.bias[4 + NC] = 1.0  # angle 0 until it learns

    def raw(self, x):
        x = self.stem(x)
        x = self.s4(x)
        x = self.s8(x)
        f16 = self.s16(x)
        f32 = self.s32(f16)
        up = F.interpolate(f32, scale_factor=2.0, mode="nearest")
        y = self.head(self.lat(torch.cat([f16, up], 1)))
        y = self.out(y)
        # A literal shape keeps the exported graph free of run-time shape arithmetic.
        return y.reshape(1 if self.exporting else y.shape[0], RAW, -1)  # [B, 8, N]

    def decode(self, r):
        """Raw head output -> (cx, cy, w, h, class logits, (cos 2a, sin 2a)) in input pixels."""
        # A cell may place the centre up to REACH cells away, so that the best-scoring cell
        # still finds it when the score peak is off by a cell.
        cx = (self.grid_x + 0.5 + torch.tanh(r[:, 0:1]) * REACH) * STRIDE
        cy = (self.grid_y + 0.5 + torch.tanh(r[:, 1:2]) * REACH) * STRIDE
        w = torch.exp(torch.clamp(r[:, 2:3], -6.0, 4.0)) * 64.0
        h = torch.exp(torch.clamp(r[:, 3:4], -6.0, 4.0)) * 64.0
        return cx, cy, w, h, r[:, 4:4 + NC], r[:, 4 + NC:6 + NC]

    @staticmethod
    def half_angle(vec):
        """The angle a of a box from its (cos 2a, sin 2a): atan(s / (|v| + c)), the half-angle form
        of atan2 that ONNX's opset 9 can express; a box's angle matters only modulo pi."""
        c, s = vec[:, 0:1], vec[:, 1:2]
        return torch.atan(s / (torch.sqrt(c * c + s * s) + c + 1e-12))

    def forward(self, x):
        cx, cy, w, h, cls, vec = self.decode(self.raw(x))
        scores = torch.sigmoid(cls)
        boxes = torch.cat([cx, cy, w, h, vec], 1)
        if self.smooth:
            boxes = self.pooled(boxes, scores)
        return torch.cat([boxes[:, 0:4], scores, self.half_angle(boxes[:, 4:6])], 1)

    def pooled(self, boxes, scores):
        """Each cell's box averaged with its neighbours' (within `smooth` cells), weighted by their
        best class score: neighbouring cells err partly independently, so the mean is steadier
        than any one of them. The angle is averaged as its (cos 2a, sin 2a), which a turn by pi
        leaves alone."""
        g = self.size // STRIDE
        k = 2 * self.smooth + 1
        ch = boxes.shape[1]
        wt = torch.max(scores[:, 0:1], scores[:, 1:2]).reshape(-1, 1, g, g)
        num = F.avg_pool2d(boxes.reshape(-1, ch, g, g) * wt, k, 1, self.smooth, count_include_pad=True)
        den = F.avg_pool2d(wt, k, 1, self.smooth, count_include_pad=True) + 1e-9
        return (num / den).reshape(boxes.shape)


def load_state(model, state):
    """Loads a checkpoint, also one whose head still gave the angle as one number: its box and
    class channels are kept and the angle vector starts afresh."""
    if state["out.weight"].shape[0] == 5 + NC:
        fresh = model.state_dict()
        state = dict(state)
        for key in ("out.weight", "out.bias"):
            t = fresh[key].clone()
            t[:4 + NC] = state[key][:4 + NC]
            state[key] = t
    model.load_state_dict(state)
