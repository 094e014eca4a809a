"""Reading the rendered shards back."""

import glob
import os
import pickle

import cv2
import numpy as np


def load(data_dir, count=None, holdout=1):
    """The samples of the shards in `data_dir` (the first `count`, default all), split into
    (train, validation); the last `holdout` shards are kept for validation."""
    paths = sorted(glob.glob(os.path.join(data_dir, "shard_*.pkl")))[:count]
    if len(paths) <= holdout:
        raise SystemExit(f"not enough shards in {data_dir}: run make_dataset.py first")
    out = []
    for p in paths:
        with open(p, "rb") as f:
            out.append(pickle.load(f))
    train = [s for shard in out[:-holdout] for s in shard]
    val = [s for shard in out[-holdout:] for s in shard]
    return train, val


def decode(sample):
    img = cv2.imdecode(np.frombuffer(sample["jpg"], np.uint8), cv2.IMREAD_COLOR)
    edges = cv2.imdecode(np.frombuffer(sample["edges"], np.uint8), cv2.IMREAD_GRAYSCALE)
    return img, edges


_DATA = None
_FN = None


def _work(args):
    seed, step, n, size = args
    rng = np.random.default_rng([seed, step])
    return _FN(rng, _DATA, n, size)


class Prefetch:
    """Builds batches in one forked worker, a few steps ahead; batch k always comes from the
    random stream (seed, k), so a run is repeatable."""

    def __init__(self, fn, data, seed, n, size, ahead=4):
        import multiprocessing as mp
        global _DATA, _FN
        _DATA, _FN = data, fn
        self.pool = mp.get_context("fork").Pool(1)
        self.args = (seed, n, size)
        self.ahead = ahead
        self.queue = []
        self.next = 1

    def get(self):
        while len(self.queue) < self.ahead:
            seed, n, size = self.args
            self.queue.append(self.pool.apply_async(_work, ((seed, self.next, n, size),)))
            self.next += 1
        return self.queue.pop(0).get()
