"""Writes a photo set as a folder: NAME.jpg + NAME.json per photo and _index.json, rendered by
a pool of processes. Shared by the validation generator and the held-out training photos."""

import argparse
import functools
import json
import multiprocessing as mp
import os

import cv2

INDEX_KEYS = ("id", "image", "kind", "side", "background", "width", "height", "cut", "doc_type")


def _one(render, out, seed, index):
    jpg, record = render(seed, index)
    with open(os.path.join(out, record["image"]), "wb") as f:
        f.write(jpg)
    with open(os.path.join(out, record["id"] + ".json"), "w") as f:
        json.dump(record, f, indent=1, ensure_ascii=False)
    return {k: record[k] for k in INDEX_KEYS if k in record}


def main(description, default_seed, render, set_name):
    """The command line: --out DIR [--count 200] [--seed S] [--jobs 4]; `render(seed, index)`
    returns (jpeg bytes, record) and must be a module-level function."""
    ap = argparse.ArgumentParser(description=description)
    ap.add_argument("--out", required=True)
    ap.add_argument("--count", type=int, default=200)
    ap.add_argument("--seed", type=int, default=default_seed)
    ap.add_argument("--jobs", type=int, default=4)
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    cv2.setNumThreads(1)
    job = functools.partial(_one, render, a.out, a.seed)
    scenes = []
    with mp.Pool(a.jobs) as pool:
        for entry in pool.imap(job, range(a.count)):
            scenes.append(entry)
            print(entry["image"], entry["kind"], entry["background"], flush=True)
    with open(os.path.join(a.out, "_index.json"), "w") as f:
        json.dump({"set": f"{set_name} seed {a.seed}", "count": len(scenes), "scenes": scenes}, f, indent=1)
