"""A tiny PiDiNet-style edge network, written from the paper's description.

Su et al., "Pixel Difference Networks for Efficient Edge Detection" (ICCV 2021): blocks of a
depth-wise pixel-difference convolution (PDC), ReLU and a 1x1 convolution with a residual path,
four stages at falling resolution, and per stage a side output through a compact dilation module
(CDCM) and a compact spatial attention module (CSAM); the side maps are brought back to the input
size and fused by a 1x1 convolution.

A PDC computes sum_i w_i * (x_i - x_j) over pairs of pixels in the 3x3 neighbourhood. Each of the
three kinds used here is a linear function of the input, so it equals a plain convolution with a
kernel derived from w. Training runs the derived kernel directly, and `convert()` swaps every PDC
for the plain convolution it equals, which is what is exported.

Differences from the paper's Tiny model, for speed on a CPU: the first convolution has stride 2
(the network works at half resolution and the side outputs are upsampled to the input's size),
three blocks per stage instead of four, and 16 base channels instead of 20.
"""

import torch
import torch.nn as nn
import torch.nn.functional as F

# Ring of the 3x3 neighbourhood in clockwise order, as flat indices of a 3x3 kernel.
_RING = [0, 1, 2, 5, 8, 7, 6, 3]


def pdc_kernel(weight, kind):
    """The plain convolution kernel equal to a PDC of `kind` with 3x3 weights `weight`."""
    if kind == "cv":
        return weight
    if kind == "cd":
        # Central difference: sum_i w_i (x_i - x_c) = conv(w) - (sum w) x_c.
        k = weight.clone()
        k[:, :, 1, 1] = k[:, :, 1, 1] - weight.sum(dim=(2, 3))
        return k
    o, i = weight.shape[:2]
    flat = weight.reshape(o, i, 9)
    if kind == "ad":
        # Angular difference: each ring pixel minus its clockwise neighbour, weighted per pair.
        k = torch.zeros_like(flat)
        for n in range(8):
            a, b = _RING[n], _RING[(n + 1) % 8]
            k[:, :, a] = k[:, :, a] + flat[:, :, a]
            k[:, :, b] = k[:, :, b] - flat[:, :, a]
        return k.reshape(o, i, 3, 3)
    if kind == "rd":
        # Radial difference on a 5x5 support: outer ring pixel minus the inner ring pixel on the
        # same ray, with the 8 weights of the 3x3 ring.
        k = torch.zeros(o, i, 25, dtype=weight.dtype, device=weight.device)
        outer = [0, 2, 4, 14, 24, 22, 20, 10]
        inner = [6, 7, 8, 13, 18, 17, 16, 11]
        for n in range(8):
            k[:, :, outer[n]] = flat[:, :, _RING[n]]
            k[:, :, inner[n]] = -flat[:, :, _RING[n]]
        return k.reshape(o, i, 5, 5)
    raise ValueError(kind)


def pdc_weight(kernel, kind):
    """PDC weights of `kind` whose derived kernel is `kernel` (the inverse of `pdc_kernel`, up to
    the weights that the kind ignores or only uses in differences, which are set to zero)."""
    if kind == "cv":
        return kernel.clone()
    o, i = kernel.shape[:2]
    if kind == "cd":
        w = kernel.clone()
        w[:, :, 1, 1] = 0.0
        return w
    w = torch.zeros(o, i, 9, dtype=kernel.dtype)
    if kind == "ad":
        # k[a_n] = w[a_n] - w[a_(n-1)] around the ring: sum the ring up from w[a_0] = 0.
        flat = kernel.reshape(o, i, 9)
        for n in range(1, 8):
            w[:, :, _RING[n]] = w[:, :, _RING[n - 1]] + flat[:, :, _RING[n]]
        return w.reshape(o, i, 3, 3)
    if kind == "rd":
        flat = kernel.reshape(o, i, 25)
        outer = [0, 2, 4, 14, 24, 22, 20, 10]
        for n in range(8):
            w[:, :, _RING[n]] = flat[:, :, outer[n]]
        return w.reshape(o, i, 3, 3)
    raise ValueError(kind)


class PDC(nn.Module):
    """Depth-wise pixel-difference convolution."""

    def __init__(self, channels, kind, stride=1):
        super().__init__()
        self.kind, self.stride, self.channels = kind, stride, channels
        self.weight = nn.Parameter(torch.empty(channels, 1, 3, 3))
        nn.init.kaiming_normal_(self.weight, nonlinearity="relu")

    def forward(self, x):
        k = pdc_kernel(self.weight, self.kind)
        pad = 2 if self.kind == "rd" else 1
        return F.conv2d(x, k, None, self.stride, pad, 1, self.channels)

    def to_conv(self):
        k = pdc_kernel(self.weight.detach(), self.kind)
        conv = nn.Conv2d(self.channels, self.channels, k.shape[-1], self.stride, k.shape[-1] // 2,
                         groups=self.channels, bias=False)
        conv.weight.data.copy_(k)
        return conv


class Block(nn.Module):
    def __init__(self, cin, cout, kind, down=False):
        super().__init__()
        self.down = down
        self.pdc = PDC(cin, kind)
        self.pw = nn.Conv2d(cin, cout, 1)
        self.short = nn.Conv2d(cin, cout, 1) if cin != cout else None

    def forward(self, x):
        if self.down:
            x = F.max_pool2d(x, 2, 2)
        y = self.pw(F.relu(self.pdc(x)))
        return y + (self.short(x) if self.short is not None else x)


class CDCM(nn.Module):
    """Compact dilation convolution module: 1x1 reduction, dilated 3x3 convolutions summed."""

    def __init__(self, cin, cout, dilations):
        super().__init__()
        self.reduce = nn.Conv2d(cin, cout, 1)
        self.dils = nn.ModuleList([nn.Conv2d(cout, cout, 3, padding=d, dilation=d, bias=False)
                                   for d in dilations])

    def forward(self, x):
        x = F.relu(self.reduce(x))
        out = self.dils[0](x)
        for m in self.dils[1:]:
            out = out + m(x)
        return out


class CSAM(nn.Module):
    """Compact spatial attention module."""

    def __init__(self, channels):
        super().__init__()
        self.c1 = nn.Conv2d(channels, 4, 1)
        self.c2 = nn.Conv2d(4, 1, 3, padding=1, bias=False)

    def forward(self, x):
        a = torch.sigmoid(self.c2(self.c1(F.relu(x))))
        return x * a


class ResizeLike(torch.autograd.Function):
    """Bilinear resize of x to the spatial size of ref; exported as Upsample(x, ref), which
    OpenCV 4.6 reads as "resize to the second input's H and W"."""

    @staticmethod
    def forward(ctx, x, ref):
        return F.interpolate(x, size=ref.shape[-2:], mode="bilinear", align_corners=False)

    @staticmethod
    def symbolic(g, x, ref):
        return g.op("Upsample", x, ref, mode_s="linear")


# The side heads' dilations, one entry per stage. The paper's four stages with dilations 5, 7, 9
# and 11 everywhere let a stride-16 value depend on input pixels -313..+327 around it, so a crop
# that reproduces a few values of the whole map is about 790 pixels wide; three stages with
# dilations 1-4 in the deepest head reach -97..+103 (crops of about 310 pixels).
PAPER_HEADS = ((5, 7, 9, 11),) * 4


def parse_heads(text):
    """Heads written as dilations per stage, stages separated by "/": "5,7,9,11/1,2,3,4"."""
    return tuple(tuple(int(d) for d in stage.split(",")) for stage in text.split("/"))


def heads_text(heads):
    return "/".join(",".join(str(d) for d in stage) for stage in heads)


class EdgeNet(nn.Module):
    KINDS = ["cd", "ad", "rd"]
    WIDTHS = [1, 2, 4, 4]  # channels of each stage, in base channels

    def __init__(self, c=16, blocks=3, side=4, heads=PAPER_HEADS):
        super().__init__()
        if not 1 <= len(heads) <= len(self.WIDTHS):
            raise ValueError(f"{len(heads)} stages")
        self.init = nn.Conv2d(3, c, 3, stride=2, padding=1)
        chans = [w * c for w in self.WIDTHS[:len(heads)]]
        self.stages = nn.ModuleList()
        cin = c
        for s, ch in enumerate(chans):
            layers = []
            for b in range(blocks):
                layers.append(Block(cin, ch, self.KINDS[b % 3], down=(s > 0 and b == 0)))
                cin = ch
            self.stages.append(nn.Sequential(*layers))
        self.cdcm = nn.ModuleList([CDCM(ch, side, dils) for ch, dils in zip(chans, heads)])
        self.csam = nn.ModuleList([CSAM(side) for _ in chans])
        self.cls = nn.ModuleList([nn.Conv2d(side, 1, 1) for _ in chans])
        self.fuse = nn.Conv2d(len(chans), 1, 1)
        nn.init.constant_(self.fuse.weight, 1.0 / len(chans))
        nn.init.constant_(self.fuse.bias, 0.0)
        self.exporting = False

    def forward(self, x):
        ref = x
        y = self.init(x)
        sides = []
        for stage, cdcm, csam, cls in zip(self.stages, self.cdcm, self.csam, self.cls):
            y = stage(y)
            s = cls(csam(cdcm(y)))
            if self.exporting:
                s = ResizeLike.apply(s, ref)
            else:
                s = F.interpolate(s, size=ref.shape[-2:], mode="bilinear", align_corners=False)
            sides.append(s)
        fused = self.fuse(torch.cat(sides, 1))
        if self.exporting:
            return torch.sigmoid(fused)
        return fused, sides

    def convert(self):
        """Replace every PDC by the plain convolution it equals (in place)."""
        for m in self.modules():
            if isinstance(m, Block) and isinstance(m.pdc, PDC):
                m.pdc = m.pdc.to_conv()
        return self
