"""Trains the edge network on the rendered photos.

Targets are the document's outline and a register page's table frame; text, cell lines, the
background and other papers are negatives. Loss: class-balanced binary cross-entropy on the fused
map and on every side map (as in PiDiNet), plus a Dice term on the fused map that keeps the lines
thin. With a teacher (an exported edge network, `--teacher`), the fused map also learns the
teacher's map on the same crop, so that a network of shorter reach copies what a longer one marks
(Hinton et al., "Distilling the Knowledge in a Neural Network", 2015).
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
from edgenet import PAPER_HEADS, EdgeNet, heads_text, parse_heads
from onnx_init import load_onnx


def crop_sample(rng, sample, size):
    img, edges = shards.decode(sample)
    h, w = img.shape[:2]
    c = int(rng.uniform(0.35, 1.0) * min(h, w))
    c = max(96, min(c, h, w))
    y = int(rng.integers(0, h - c + 1))
    x = int(rng.integers(0, w - c + 1))
    img = img[y:y + c, x:x + c]
    edges = edges[y:y + c, x:x + c]
    interp = cv2.INTER_AREA if c > size else cv2.INTER_LINEAR
    img = cv2.resize(img, (size, size), interpolation=interp)
    edges = cv2.resize(edges, (size, size), interpolation=cv2.INTER_AREA if c > size else cv2.INTER_LINEAR)
    # Lines keep about the same width whatever the zoom: thin a zoomed-in band, keep faint ones.
    target = (edges > (40 if c > size else 110)).astype(np.float32)
    if rng.random() < 0.5:
        img, target = img[:, ::-1], target[:, ::-1]
    k = int(rng.integers(0, 4))
    img, target = np.rot90(img, k), np.rot90(target, k)
    if rng.random() < 0.3:  # colour jitter
        img = np.clip(img.astype(np.float32) * rng.uniform(0.7, 1.3, 3) + rng.uniform(-20, 20, 3), 0, 255)
    return np.ascontiguousarray(img, np.float32) / 255.0, np.ascontiguousarray(target)


def batch(rng, data, n, size):
    xs, ys = [], []
    for _ in range(n):
        x, y = crop_sample(rng, data[int(rng.integers(0, len(data)))], size)
        xs.append(x.transpose(2, 0, 1))
        ys.append(y[None])
    return torch.from_numpy(np.stack(xs)), torch.from_numpy(np.stack(ys))


def balanced_bce(logits, target):
    """Cross-entropy with each pixel weighted by the other class's share; a soft target (a
    teacher's map) weighs each pixel by how far it belongs to either class."""
    pos = target.sum(dim=(1, 2, 3), keepdim=True)
    total = target[0].numel()
    neg = total - pos
    w = target * (neg / total) + (1 - target) * (1.1 * pos / total)
    return F.binary_cross_entropy_with_logits(logits, target, weight=w, reduction="sum") / logits.shape[0] / 100.0


def dice(logits, target):
    p = torch.sigmoid(logits)
    inter = (p * target).sum(dim=(1, 2, 3))
    return (1 - (2 * inter + 1) / (p.sum(dim=(1, 2, 3)) + target.sum(dim=(1, 2, 3)) + 1)).mean()


def loss_fn(fused, sides, target, taught=None, distill=0.0):
    loss = balanced_bce(fused, target) + 2.0 * dice(fused, target)
    for s in sides:
        loss = loss + 0.5 * balanced_bce(s, target)
    if taught is not None:
        loss = loss + distill * balanced_bce(fused, taught)
    return loss


def load_teacher(path, heads):
    """The exported edge network at `path` (of `heads`) as a fixed PyTorch module."""
    teacher = EdgeNet(heads=heads)
    load_onnx(teacher, path, torch.zeros(1, 3, 64, 64))
    teacher = teacher.convert().eval()
    for p in teacher.parameters():
        p.requires_grad_(False)
    return teacher


@torch.no_grad()
def evaluate(model, val, size):
    rng = np.random.default_rng(7)
    model.eval()
    x, y = batch(rng, val, 32, size)
    fused, _ = model(x)
    p = torch.sigmoid(fused)
    pred = p > 0.5
    tp = (pred & (y > 0.5)).sum().item()
    prec = tp / max(1, pred.sum().item())
    rec = tp / max(1, (y > 0.5).sum().item())
    model.train()
    return prec, rec


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", default="build/train/data")
    ap.add_argument("--out", default="build/train/edge")
    ap.add_argument("--steps", type=int, default=6000)
    ap.add_argument("--batch", type=int, default=12)
    ap.add_argument("--size", type=int, default=256)
    ap.add_argument("--lr", type=float, default=3e-3)
    ap.add_argument("--threads", type=int, default=3)
    ap.add_argument("--seed", type=int, default=11)
    ap.add_argument("--init", help="start from this checkpoint")
    ap.add_argument("--shards", type=int, help="use only the first N shards")
    ap.add_argument("--init-onnx", help="start from the weights of this exported edge network")
    ap.add_argument("--stop-after", type=int, help="stop after this step (of a schedule of --steps)")
    ap.add_argument("--heads", type=parse_heads, default=PAPER_HEADS,
                    help=f"side heads' dilations per stage (default {heads_text(PAPER_HEADS)})")
    ap.add_argument("--save-every", type=int, default=0, help="also keep edge_STEP.pt every N steps")
    ap.add_argument("--teacher", help="exported edge network whose map the fused map also learns")
    ap.add_argument("--teacher-heads", type=parse_heads, default=PAPER_HEADS, help="the teacher's heads")
    ap.add_argument("--distill", type=float, default=1.0, help="weight of the teacher's term")
    a = ap.parse_args()
    torch.set_num_threads(a.threads)
    cv2.setNumThreads(1)
    torch.manual_seed(a.seed)
    rng = np.random.default_rng(a.seed)
    os.makedirs(a.out, exist_ok=True)
    train, val = shards.load(a.data, a.shards)
    print(f"{len(train)} training photos, {len(val)} validation photos", flush=True)
    model = EdgeNet(heads=a.heads)
    # The batch worker is forked before PyTorch runs anything (see train_det.py).
    feed = shards.Prefetch(batch, train, a.seed, a.batch, a.size)
    if a.init:
        model.load_state_dict(torch.load(a.init, map_location="cpu"))
    if a.init_onnx:
        load_onnx(model, a.init_onnx, torch.zeros(1, 3, 64, 64), carry=True)
    teacher = load_teacher(a.teacher, a.teacher_heads) if a.teacher else None
    opt = torch.optim.Adam(model.parameters(), lr=a.lr, weight_decay=1e-5)
    t0 = time.time()
    avg = None
    last = min(a.steps, a.stop_after or a.steps)
    for step in range(1, last + 1):
        lr = a.lr * (0.02 + 0.98 * 0.5 * (1 + math.cos(math.pi * step / a.steps)))
        if step < 200:
            lr *= step / 200
        for g in opt.param_groups:
            g["lr"] = lr
        x, y = feed.get()
        fused, sides = model(x)
        taught = None
        if teacher is not None:
            with torch.no_grad():
                taught = torch.sigmoid(teacher(x)[0])
        loss = loss_fn(fused, sides, y, taught, a.distill)
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 5.0)
        opt.step()
        avg = loss.item() if avg is None else 0.98 * avg + 0.02 * loss.item()
        if step % 100 == 0:
            msg = f"step {step} loss {avg:.4f} lr {lr:.2e} {time.time() - t0:.0f}s"
            if step % 500 == 0:
                prec, rec = evaluate(model, val, a.size)
                msg += f" val precision {prec:.3f} recall {rec:.3f}"
                torch.save(model.state_dict(), os.path.join(a.out, "edge.pt"))
            print(msg, flush=True)
        if a.save_every and step % a.save_every == 0:
            torch.save(model.state_dict(), os.path.join(a.out, f"edge_{step}.pt"))
    torch.save(model.state_dict(), os.path.join(a.out, "edge.pt"))
    print("done", time.time() - t0, flush=True)


if __name__ == "__main__":
    main()
