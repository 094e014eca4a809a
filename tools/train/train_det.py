"""Trains the oriented-box detector on the rendered photos.

Each photo is letterboxed into SxS like the program does (grey 114 padding). The ground-truth box
of a document is the rectangle that best matches its (perspective) quadrilateral: centre at the
corners' mean, width and height the means of opposite sides (width the longer), angle that of the
long sides. Per document three grid cells are positive for the class score (the one holding the
centre and its nearer neighbour in x and in y), and every cell within `--radius` cells of the
centre (default 2.5) regresses the box, so that a score peak one cell off still gives the right
box. Losses: a focal binary cross-entropy on the class scores of every cell; on the regressing
cells L1 losses on the centre (relative to the document's size), on the log width and height, on
the predicted (cos 2a, sin 2a) of the angle (a box's angle only matters modulo pi), and between
the box's corners and the true rectangle's, at the best of the four cyclic orders.
"""

import argparse
import math
import os
import time

import cv2
import numpy as np
import torch
import torch.nn.functional as F

import shards
from detnet import NC, REACH, STRIDE, DetNet, load_state

REGRESS_RADIUS = REACH - 0.5


def box_from_quad(q):
    c = q.mean(0)
    e1 = ((q[1] - q[0]) + (q[2] - q[3])) / 2
    e2 = ((q[3] - q[0]) + (q[2] - q[1])) / 2
    w, h = np.linalg.norm(e1), np.linalg.norm(e2)
    a = math.atan2(e1[1], e1[0])
    if h > w:
        w, h, a = h, w, a + math.pi / 2
    return np.array([c[0], c[1], w, h, a], np.float32)


def box_corners(cx, cy, w, h, a):
    """Corners in the program's order: c+v1+v2, c+v1-v2, c-v1-v2, c-v1+v2 (torch or numpy)."""
    lib = torch if isinstance(cx, torch.Tensor) else np
    ca, sa = lib.cos(a), lib.sin(a)
    v1x, v1y = w / 2 * ca, w / 2 * sa
    v2x, v2y = -h / 2 * sa, h / 2 * ca
    xs = [cx + v1x + v2x, cx + v1x - v2x, cx - v1x - v2x, cx - v1x + v2x]
    ys = [cy + v1y + v2y, cy + v1y - v2y, cy - v1y - v2y, cy - v1y + v2y]
    return lib.stack([lib.stack(xs, -1), lib.stack(ys, -1)], -1)  # [..., 4, 2]


def letterbox(rng, img, quad, size, augment=True):
    h, w = img.shape[:2]
    s = size / max(h, w)
    if augment and rng.random() < 0.15:
        s *= rng.uniform(0.6, 1.0)
    nw, nh = max(1, int(round(w * s))), max(1, int(round(h * s)))
    interp = cv2.INTER_AREA if (augment and rng.random() < 0.5) else cv2.INTER_LINEAR
    small = cv2.resize(img, (nw, nh), interpolation=interp)
    out = np.full((size, size, 3), 114, np.uint8)
    if augment and rng.random() < 0.5:
        ox, oy = int(rng.integers(0, size - nw + 1)), int(rng.integers(0, size - nh + 1))
    else:
        ox, oy = (size - nw) // 2, (size - nh) // 2
    out[oy:oy + nh, ox:ox + nw] = small
    q = quad * np.float32(s) + np.array([ox, oy], np.float32)
    return out, q


def augment_geometry(rng, img, q):
    size = img.shape[0]
    if rng.random() < 0.5:
        img = img[:, ::-1]
        q = q.copy()
        q[:, 0] = size - q[:, 0]
    k = int(rng.integers(0, 4))
    for _ in range(k):  # rotate 90 degrees counter-clockwise: (x, y) -> (y, size - x)
        img = np.rot90(img)
        q = np.stack([q[:, 1], size - q[:, 0]], 1)
    return np.ascontiguousarray(img), q.astype(np.float32)


def make_batch(rng, data, n, size, augment=True):
    xs, boxes, cls = [], [], []
    for _ in range(n):
        smp = data[int(rng.integers(0, len(data)))]
        img, _ = shards.decode(smp)
        lb, q = letterbox(rng, img, smp["quad"], size, augment)
        if augment:
            lb, q = augment_geometry(rng, lb, q)
            if rng.random() < 0.3:
                lb = np.clip(lb.astype(np.float32) * rng.uniform(0.7, 1.3, 3) + rng.uniform(-20, 20, 3), 0, 255)
        rgb = np.ascontiguousarray(np.asarray(lb, np.float32)[:, :, ::-1]) / 255.0
        xs.append(rgb.transpose(2, 0, 1))
        boxes.append(box_from_quad(q))
        cls.append(smp["cls"])
    return torch.from_numpy(np.stack(xs)), torch.from_numpy(np.stack(boxes)), torch.tensor(cls)


def positives(box, g):
    """Grid cells (flat indices) whose class score should fire for a box centre."""
    cx, cy = box[0] / STRIDE, box[1] / STRIDE
    i, j = int(math.floor(cx)), int(math.floor(cy))
    cells = [(i, j)]
    cells.append((i - 1 if cx - i < 0.5 else i + 1, j))
    cells.append((i, j - 1 if cy - j < 0.5 else j + 1))
    return [y * g + x for x, y in cells if 0 <= x < g and 0 <= y < g]


def regressors(box, g, radius=REGRESS_RADIUS):
    """Grid cells (flat indices) trained to regress the box: every cell whose centre lies within
    `radius` cells of the box centre in x and in y."""
    cx, cy = box[0] / STRIDE - 0.5, box[1] / STRIDE - 0.5
    out = []
    for y in range(max(0, int(math.ceil(cy - radius))), min(g, int(math.floor(cy + radius)) + 1)):
        for x in range(max(0, int(math.ceil(cx - radius))), min(g, int(math.floor(cx + radius)) + 1)):
            out.append(y * g + x)
    return out


def box_loss(cx, cy, w, h, vec, ib, inn, gb, corner_weight):
    """Regression loss of the predicted boxes at cells (ib, inn) against the true boxes gb."""
    pcx, pcy, pw, ph = (t[ib, 0, inn] for t in (cx, cy, w, h))
    pc2, ps2 = vec[ib, 0, inn], vec[ib, 1, inn]
    pc = box_corners(pcx, pcy, pw, ph, 0.5 * torch.atan2(ps2, pc2))  # [P,4,2]
    gc = box_corners(gb[:, 0], gb[:, 1], gb[:, 2], gb[:, 3], gb[:, 4])
    scale = torch.sqrt(gb[:, 2] * gb[:, 3]).clamp(min=8.0)
    errs = torch.stack([(pc - torch.roll(gc, s, dims=1)).abs().sum(-1).mean(-1) for s in range(4)], 1)
    corner = (errs.min(1).values / scale).mean()
    centre = (((pcx - gb[:, 0]).abs() + (pcy - gb[:, 1]).abs()) / scale).mean()
    size = ((torch.log(pw) - torch.log(gb[:, 2])).abs() + (torch.log(ph) - torch.log(gb[:, 3])).abs()).mean()
    angle = ((pc2 - torch.cos(2 * gb[:, 4])).abs() + (ps2 - torch.sin(2 * gb[:, 4])).abs()).mean()
    return centre + size + angle + corner_weight * corner


def losses(model, x, boxes, cls, radius=REGRESS_RADIUS, corner_weight=0.5):
    r = model.raw(x)
    cx, cy, w, h, logits, vec = model.decode(r)
    b, _, n = r.shape
    g = int(round(math.sqrt(n)))
    target = torch.zeros(b, NC, n)
    idx_b, idx_n = [], []
    npos = 0
    for k in range(b):
        for cell in positives(boxes[k].tolist(), g):
            target[k, int(cls[k]), cell] = 1.0
            npos += 1
        for cell in regressors(boxes[k].tolist(), g, radius):
            idx_b.append(k)
            idx_n.append(cell)
    npos = max(1, npos)
    # Focal-style weighting keeps the many easy background cells from drowning the positives.
    p = torch.sigmoid(logits)
    bce = F.binary_cross_entropy_with_logits(logits, target, reduction="none")
    mod = torch.where(target > 0.5, (1 - p) ** 2, p ** 2)
    alpha = torch.where(target > 0.5, torch.tensor(0.75), torch.tensor(0.25))
    cls_loss = (alpha * mod * bce).sum() / npos
    if not idx_b:
        return cls_loss, torch.tensor(0.0)
    ib, inn = torch.tensor(idx_b), torch.tensor(idx_n)
    reg = box_loss(cx, cy, w, h, vec, ib, inn, boxes[ib], corner_weight)
    return cls_loss, reg


@torch.no_grad()
def evaluate(model, val, size):
    """Mean IoU of the best box with the true quadrilateral, and how many photos reach 0.9."""
    model.eval()
    rng = np.random.default_rng(5)
    ious = []
    for start in range(0, len(val), 50):
        chunk = val[start:start + 50]
        xs, quads = [], []
        for smp in chunk:
            img, _ = shards.decode(smp)
            lb, q = letterbox(rng, img, smp["quad"], size, augment=False)
            xs.append(np.ascontiguousarray(lb[:, :, ::-1], np.float32).transpose(2, 0, 1) / 255.0)
            quads.append(q)
        out = model(torch.from_numpy(np.stack(xs))).numpy()
        for o, q in zip(out, quads):
            best = int(np.argmax(o[4:4 + NC].max(0)))
            c = box_corners(*[np.float32(v) for v in o[[0, 1, 2, 3, 4 + NC], best]])
            ious.append(poly_iou(c, q))
    model.train()
    ious = np.array(ious)
    return float(ious.mean()), float((ious >= 0.9).mean())


def poly_iou(a, b):
    a = cv2.convexHull(np.asarray(a, np.float32))
    b = cv2.convexHull(np.asarray(b, np.float32))
    inter, _ = cv2.intersectConvexConvex(a, b)
    union = cv2.contourArea(a) + cv2.contourArea(b) - inter
    return inter / union if union > 0 else 0.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", default="build/train/data")
    ap.add_argument("--out", default="build/train/det")
    ap.add_argument("--steps", type=int, default=5000)
    ap.add_argument("--batch", type=int, default=24)
    ap.add_argument("--size", type=int, default=320)
    ap.add_argument("--lr", type=float, default=3e-3)
    ap.add_argument("--threads", type=int, default=3)
    ap.add_argument("--seed", type=int, default=21)
    ap.add_argument("--init", help="start from this checkpoint")
    ap.add_argument("--shards", type=int, help="use only the first N shards")
    ap.add_argument("--radius", type=float, default=REGRESS_RADIUS,
                    help="cells within this reach of the centre regress the box")
    ap.add_argument("--corner-weight", type=float, default=0.5)
    ap.add_argument("--save-every", type=int, default=0, help="also keep det_STEP.pt every N steps")
    a = ap.parse_args()
    torch.set_num_threads(a.threads)
    cv2.setNumThreads(1)
    torch.manual_seed(a.seed)
    rng = np.random.default_rng(a.seed)
    os.makedirs(a.out, exist_ok=True)
    train, val = shards.load(a.data, a.shards)
    print(f"{len(train)} training photos, {len(val)} validation photos", flush=True)
    model = DetNet(a.size)
    if a.init:
        load_state(model, torch.load(a.init, map_location="cpu"))
    opt = torch.optim.AdamW(model.parameters(), lr=a.lr, weight_decay=1e-4)
    feed = shards.Prefetch(make_batch, train, a.seed, a.batch, a.size)
    t0 = time.time()
    avg = None
    for step in range(1, a.steps + 1):
        lr = a.lr * (0.02 + 0.98 * 0.5 * (1 + math.cos(math.pi * step / a.steps)))
        if step < 300:
            lr *= step / 300
        for gr in opt.param_groups:
            gr["lr"] = lr
        x, boxes, cls = feed.get()
        cl, reg = losses(model, x, boxes, cls, a.radius, a.corner_weight)
        loss = cl + 5.0 * reg
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 10.0)
        opt.step()
        v = np.array([cl.item(), reg.item()])
        avg = v if avg is None else 0.98 * avg + 0.02 * v
        if step % 100 == 0:
            msg = f"step {step} cls {avg[0]:.4f} reg {avg[1]:.4f} lr {lr:.2e} {time.time() - t0:.0f}s"
            if step % 1000 == 0 or step == a.steps:
                miou, good = evaluate(model, val, a.size)
                msg += f" val mean IoU {miou:.4f} share>=0.9 {good:.3f}"
                torch.save(model.state_dict(), os.path.join(a.out, "det.pt"))
            print(msg, flush=True)
        if a.save_every and step % a.save_every == 0:
            torch.save(model.state_dict(), os.path.join(a.out, f"det_{step}.pt"))
    torch.save(model.state_dict(), os.path.join(a.out, "det.pt"))
    print("done", time.time() - t0, flush=True)


if __name__ == "__main__":
    main()
