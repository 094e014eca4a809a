"""A small single-scale oriented-box detector.

Input 1x3xSxS RGB 0..1 (letterboxed photo). A depth-wise separable backbone down to stride 32,
whose last level is upsampled and joined to the stride-16 level; the head predicts, per cell of
the stride-16 grid, the box centre (an offset within the cell), width and height, two class
scores and the angle. The exported output is [1, 4 + 2 + 1, N] with N = (S/16)^2 cells: centre x,
y, width, height in input pixels, the two sigmoid class scores, the angle in radians.
"""

import torch
import torch.nn as nn
import torch.nn.functional as F

STRIDE = 16
NC = 2
REACH = 3.0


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
        self.out = nn.Conv2d(96, 5 + NC, 1)
        g = size // STRIDE
        ys, xs = torch.meshgrid(torch.arange(g, dtype=torch.float32), torch.arange(g, dtype=torch.float32),
                                indexing="ij")
        self.register_buffer("grid_x", xs.reshape(1, 1, -1), persistent=False)
        self.register_buffer("grid_y", ys.reshape(1, 1, -1), persistent=False)
        self.exporting = False
        nn.init.constant_(self.out.bias, 0.0)
        with torch.no_grad():
            self.out.bias[4:4 + NC] = -4.0  # rare positives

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
        return y.reshape(1 if self.exporting else y.shape[0], 5 + NC, -1)  # [B, 7, N]

    def decode(self, r):
        """Raw head output -> (cx, cy, w, h, class logits, angle) in input pixels."""
        # A cell may place the centre up to REACH cells away, so that the best-scoring cell
        # still finds it when the score peak is off by a cell.
        cx = (self.grid_x + 0.5 + torch.tanh(r[:, 0:1]) * REACH) * STRIDE
        cy = (self.grid_y + 0.5 + torch.tanh(r[:, 1:2]) * REACH) * STRIDE
        w = torch.exp(torch.clamp(r[:, 2:3], -6.0, 4.0)) * 64.0
        h = torch.exp(torch.clamp(r[:, 3:4], -6.0, 4.0)) * 64.0
        return cx, cy, w, h, r[:, 4:4 + NC], r[:, 4 + NC:5 + NC]

    def forward(self, x):
        cx, cy, w, h, cls, ang = self.decode(self.raw(x))
        return torch.cat([cx, cy, w, h, torch.sigmoid(cls), ang], 1)
