"""Renders the training photos into shards (pickled lists of encoded samples).

Each shard has its own seed (base seed + shard index), so a shard is the same on every run.
"""

import argparse
import multiprocessing as mp
import os
import pickle

import cv2
import numpy as np

import photogen


def _shard(args):
    out_dir, seed, index, count, long_side, widened, clean, varied, crowded, stacked = args
    path = os.path.join(out_dir, f"shard_{index:03d}.pkl")
    if os.path.exists(path):
        return path
    rng = np.random.default_rng(seed + index)
    samples = []
    for _ in range(count):
        size = photogen.random_size(rng, long_side)
        s = (photogen.make_varied_sample(rng, size, crowded=crowded, stacked=stacked) if varied or crowded or stacked else
             photogen.make_sample(rng, size, widened=widened, clean=clean))
        samples.append({
            "jpg": cv2.imencode(".jpg", s["image"], [cv2.IMWRITE_JPEG_QUALITY, 97])[1].tobytes(),
            "edges": cv2.imencode(".png", s["edges"])[1].tobytes(),
            "quad": s["quad"],
            "cls": s["cls"],
        })
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        pickle.dump(samples, f)
    os.replace(tmp, path)
    return path


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default="build/train/data")
    ap.add_argument("--seed", type=int, default=1000)
    ap.add_argument("--shards", type=int, default=40)
    ap.add_argument("--per-shard", type=int, default=200)
    ap.add_argument("--long-side", type=int, default=640)
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--widened", action="store_true", help="the widened generator (see photogen.make_sample)")
    ap.add_argument("--clean", action="store_true", help="photos without the camera's faults (see photogen.make_sample)")
    ap.add_argument("--varied", action="store_true", help="the varied generator (see photogen.make_varied_sample)")
    ap.add_argument("--crowded", action="store_true", help="the varied generator on crowded desks")
    ap.add_argument("--stacked", action="store_true", help="the varied generator, the document on sheets of paper")
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    cv2.setNumThreads(1)
    jobs = [(a.out, a.seed, i, a.per_shard, a.long_side, a.widened, a.clean, a.varied, a.crowded, a.stacked) for i in range(a.shards)]
    with mp.Pool(a.jobs) as pool:
        for p in pool.imap_unordered(_shard, jobs):
            print(p, flush=True)


if __name__ == "__main__":
    main()
