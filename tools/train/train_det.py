"""Trains the oriented-box detector on the rendered photos.

Each photo is letterboxed into SxS like the program does (grey 114 padding). The ground-truth box
of a document is the rotated rectangle of the best overlap (IoU) with its quadrilateral, the
corners where its straight edges meet (a card's rounded corners play no part; a document cut by
the frame keeps its whole quadrilateral), width the longer side. Per document three grid cells
are positive for the class score (the one holding the centre and its nearer neighbour in x and in
y), and every cell within `--radius` cells of the centre (default 2.5) regresses the box, so that a
score peak one cell off still gives the right box. Losses: a focal binary cross-entropy on the
class scores of every cell; on the regressing cells L1 losses on the centre (relative to the
document's size), on the log width and height, on the predicted (cos 2a, sin 2a) of the angle (a
box's angle only matters modulo pi), between the box's corners and the true rectangle's at the
best of the four cyclic orders, and the probabilistic IoU of the two boxes (the Hellinger distance
of their Gaussians, Llerena et al. 2021), which rewards overlap directly; the last two also on
the box that the exported graph gives at the positive cells (the neighbourhood mean).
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
from onnx_init import load_onnx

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


def best_box(q):
    """The rotated rectangle (cx, cy, w, h, a) of the best IoU with the quadrilateral q: a
    pattern search from the mean-of-sides rectangle, steps halved when no move helps."""
    b = box_from_quad(q).astype(np.float64)
    qh = cv2.convexHull(np.asarray(q, np.float32))
    qa = cv2.contourArea(qh)

    def iou(p):
        if p[2] <= 1 or p[3] <= 1:
            return 0.0
        c = box_corners(*[np.float32(v) for v in p]).astype(np.float32)
        inter, _ = cv2.intersectConvexConvex(c, qh)
        return inter / (p[2] * p[3] + qa - inter)

    best = iou(b)
    steps = np.array([0.02 * b[3], 0.02 * b[3], 0.02 * b[2], 0.02 * b[3], 0.01])
    for _ in range(8):
        moved = False
        for i in range(5):
            for sign in (1.0, -1.0):
                p = b.copy()
                p[i] += sign * steps[i]
                v = iou(p)
                if v > best:
                    b, best, moved = p, v, True
                    break
        if not moved:
            steps *= 0.5
    if b[3] > b[2]:
        b[2], b[3], b[4] = b[3], b[2], b[4] + math.pi / 2
    return b.astype(np.float32)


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
        if "best" not in smp:  # the best box's corners, found once per worker
            smp["best"] = box_corners(*best_box(smp["quad"]))
        # The photo's changes are similarities, which carry the best box along exactly.
        lb, q = letterbox(rng, img, smp["best"], size, augment)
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


def _gaussian(cx, cy, w, h, a):
    """Mean and covariance (a, b, c of [[a, c], [c, b]]) of the uniform density on the box."""
    ca, sa = torch.cos(a), torch.sin(a)
    u, v = w * w / 12, h * h / 12
    return cx, cy, u * ca * ca + v * sa * sa, u * sa * sa + v * ca * ca, (u - v) * ca * sa


def prob_iou_loss(p, g):
    """1 - probabilistic IoU as the Hellinger distance of the boxes' Gaussians (p, g: tuples of
    cx, cy, w, h, angle); 0 for equal boxes, near 1 for boxes apart."""
    x1, y1, a1, b1, c1 = _gaussian(*p)
    x2, y2, a2, b2, c2 = _gaussian(*g)
    a, b, c = (a1 + a2) / 2, (b1 + b2) / 2, (c1 + c2) / 2
    det = (a * b - c * c).clamp(min=1e-6)
    dx, dy = x1 - x2, y1 - y2
    t1 = (b * dx * dx + a * dy * dy - 2 * c * dx * dy) / det / 8
    d1 = (a1 * b1 - c1 * c1).clamp(min=1e-6)
    d2 = (a2 * b2 - c2 * c2).clamp(min=1e-6)
    t2 = 0.5 * torch.log(det / torch.sqrt(d1 * d2))
    bd = (t1 + t2).clamp(min=0.0, max=50.0)
    return torch.sqrt(1 - torch.exp(-bd) + 1e-6).mean()


def overlap_loss(pcx, pcy, pw, ph, pc2, ps2, gb):
    """The corner L1 (relative to the document's size, at the best cyclic order) and the
    probabilistic IoU loss of predicted boxes against the true boxes gb."""
    pa = 0.5 * torch.atan2(ps2, pc2)
    pc = box_corners(pcx, pcy, pw, ph, pa)  # [P,4,2]
    gc = box_corners(gb[:, 0], gb[:, 1], gb[:, 2], gb[:, 3], gb[:, 4])
    scale = torch.sqrt(gb[:, 2] * gb[:, 3]).clamp(min=8.0)
    errs = torch.stack([(pc - torch.roll(gc, s, dims=1)).abs().sum(-1).mean(-1) for s in range(4)], 1)
    corner = (errs.min(1).values / scale).mean()
    piou = prob_iou_loss((pcx, pcy, pw, ph, pa), (gb[:, 0], gb[:, 1], gb[:, 2], gb[:, 3], gb[:, 4]))
    return corner, piou


def box_loss(cx, cy, w, h, vec, ib, inn, gb, corner_weight, iou_weight):
    """Regression loss of the predicted boxes at cells (ib, inn) against the true boxes gb."""
    pcx, pcy, pw, ph = (t[ib, 0, inn] for t in (cx, cy, w, h))
    pc2, ps2 = vec[ib, 0, inn], vec[ib, 1, inn]
    corner, piou = overlap_loss(pcx, pcy, pw, ph, pc2, ps2, gb)
    scale = torch.sqrt(gb[:, 2] * gb[:, 3]).clamp(min=8.0)
    centre = (((pcx - gb[:, 0]).abs() + (pcy - gb[:, 1]).abs()) / scale).mean()
    size = ((torch.log(pw) - torch.log(gb[:, 2])).abs() + (torch.log(ph) - torch.log(gb[:, 3])).abs()).mean()
    angle = ((pc2 - torch.cos(2 * gb[:, 4])).abs() + (ps2 - torch.sin(2 * gb[:, 4])).abs()).mean()
    return centre + size + angle + corner_weight * corner + iou_weight * piou


def losses(model, x, boxes, cls, radius=REGRESS_RADIUS, corner_weight=0.5, iou_weight=0.0, pool_weight=0.0):
    r = model.raw(x)
    cx, cy, w, h, logits, vec = model.decode(r)
    b, _, n = r.shape
    g = int(round(math.sqrt(n)))
    target = torch.zeros(b, NC, n)
    idx_b, idx_n = [], []
    pos_b, pos_n = [], []
    npos = 0
    for k in range(b):
        for cell in positives(boxes[k].tolist(), g):
            target[k, int(cls[k]), cell] = 1.0
            pos_b.append(k)
            pos_n.append(cell)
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
    reg = box_loss(cx, cy, w, h, vec, ib, inn, boxes[ib], corner_weight, iou_weight)
    if pool_weight > 0 and pos_b and model.smooth:
        # What the exported graph gives: the boxes averaged over the neighbourhood by score.
        pooled = model.pooled(torch.cat([cx, cy, w, h, vec], 1), p.detach())
        pb, pn = torch.tensor(pos_b), torch.tensor(pos_n)
        q = [pooled[pb, i, pn] for i in range(6)]
        corner, piou = overlap_loss(*q, boxes[pb])
        reg = reg + pool_weight * (corner_weight * corner + iou_weight * piou)
    return cls_loss, reg


@torch.no_grad()
def evaluate(model, val, size):
    """Mean IoU of the detector's box with the document's best rotated box, and how many photos
    reach 0.9."""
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
            ious.append(poly_iou(c, box_corners(*best_box(q))))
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
    ap.add_argument("--iou-weight", type=float, default=0.0, help="weight of the probabilistic IoU loss")
    ap.add_argument("--pool-weight", type=float, default=0.0,
                    help="weight of the overlap losses on the exported neighbourhood mean")
    ap.add_argument("--init-onnx", help="start from the weights of this exported detector")
    ap.add_argument("--eval-every", type=int, default=1000)
    ap.add_argument("--stop-after", type=int, help="stop after this step (of a schedule of --steps)")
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
    # The batch worker is forked before PyTorch runs anything: a fork after its thread pool has
    # started hangs the worker.
    feed = shards.Prefetch(make_batch, train, a.seed, a.batch, a.size)
    if a.init:
        load_state(model, torch.load(a.init, map_location="cpu"))
    if a.init_onnx:
        rng0 = np.random.default_rng(0)
        calib, _, _ = make_batch(rng0, train, 32, a.size, augment=False)
        load_onnx(model, a.init_onnx, calib[:1], calib)
        miou, good = evaluate(model, val, a.size)
        print(f"from {a.init_onnx}: val mean IoU {miou:.4f} share>=0.9 {good:.3f}", flush=True)
    opt = torch.optim.AdamW(model.parameters(), lr=a.lr, weight_decay=1e-4)
    t0 = time.time()
    avg = None
    for step in range(1, min(a.steps, a.stop_after or a.steps) + 1):
        lr = a.lr * (0.02 + 0.98 * 0.5 * (1 + math.cos(math.pi * step / a.steps)))
        if step < 300:
            lr *= step / 300
        for gr in opt.param_groups:
            gr["lr"] = lr
        x, boxes, cls = feed.get()
        cl, reg = losses(model, x, boxes, cls, a.radius, a.corner_weight, a.iou_weight, a.pool_weight)
        loss = cl + 5.0 * reg
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 10.0)
        opt.step()
        v = np.array([cl.item(), reg.item()])
        avg = v if avg is None else 0.98 * avg + 0.02 * v
        if step % 100 == 0:
            msg = f"step {step} cls {avg[0]:.4f} reg {avg[1]:.4f} lr {lr:.2e} {time.time() - t0:.0f}s"
            if step % a.eval_every == 0 or step == a.steps:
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
