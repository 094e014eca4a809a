"""Measures the program's corner roads on a folder of photos with true corners.

    /usr/bin/python3 tools/train/evaluate.py --photos DIR --locate build/bench/locate
        [--models-dir DIR | --detector FILE --edge FILE --probe-edge FILE] [--jobs 4] [--json OUT.json]
    /usr/bin/python3 tools/train/evaluate.py --compare A.json B.json ...

DIR holds NAME.jpg + NAME.json pairs whose JSON has "corners" (TL, TR, BR, BL, photo pixels,
possibly outside the photo), "kind" (idcard | hukou), and optionally "background" and "cut"
(or params.cut): /work/shared/real, a folder written by tools/train/valgen, or one written by
tools/train/photogen_heldout.py. bench/locate runs the program's own code on every photo
(one pass, all roads) and this script scores what it returns:

- detector: detect_card's box on the photo slot's 1600-px detection copy, against the best
  rotated box of the true quadrilateral (mean IoU, share >= 0.95 and >= 0.9);
- slot: the corners the photo slot shows (the slot worker's prepare_photo and detect_in_copy: the box snapped to the grey
  edges; when it finds nothing, the slot's default box at 10 % / 90 % of width and height);
- process: detect_id_card_contour / detect_household_page (by kind), as processing without
  corners runs; nothing found scores IoU 0;
- ceiling: the best rotated box of the truth, snapped as the slot snaps.

IoU is that of the two quadrilaterals in the plane (nothing clipped to the photo), exact for
convex ones and rasterised otherwise. The corner error of a road is the mean distance of its
corners to the true ones, matched up to cyclic order and reversal, as a share of the
document's diagonal; its median is over photos (nothing found counts as 1.0).

The best rotated box maximises the IoU with the true quadrilateral over centre, size and angle:
Nelder-Mead started from cv2.minAreaRect and from the rectangle of the quadrilateral's mean
side lengths and directions, the better result kept.
"""

import argparse
import json
import multiprocessing
import os
import subprocess
import sys
import tempfile

import cv2
import numpy as np


# --- geometry -----------------------------------------------------------------------------------

# Plain Python on lists of (x, y): for four corners it is many times faster than numpy.

def _signed_area(q):
    return 0.5 * sum(q[i - 1][0] * q[i][1] - q[i][0] * q[i - 1][1] for i in range(len(q)))


def area(q):
    return abs(_signed_area(q)) if len(q) >= 3 else 0.0


def _convex(q):
    n = len(q)
    cross = [(q[(i + 1) % n][0] - q[i][0]) * (q[(i + 2) % n][1] - q[(i + 1) % n][1]) -
             (q[(i + 1) % n][1] - q[i][1]) * (q[(i + 2) % n][0] - q[(i + 1) % n][0]) for i in range(n)]
    return all(c > 0 for c in cross) or all(c < 0 for c in cross)


def clip_convex(subject, clip):
    """The part of convex polygon `subject` inside convex polygon `clip` (Sutherland-Hodgman;
    OpenCV 4.6's intersectConvexConvex gives wrong areas for some nearly touching pairs)."""
    out = subject if _signed_area(subject) >= 0 else subject[::-1]
    c = clip if _signed_area(clip) >= 0 else clip[::-1]
    for i in range(len(c)):
        (px, py), (qx, qy) = c[i], c[(i + 1) % len(c)]
        dx, dy = qx - px, qy - py
        pts, out = out, []
        for j in range(len(pts)):
            (ux, uy), (vx, vy) = pts[j], pts[(j + 1) % len(pts)]
            su = dx * (uy - py) - dy * (ux - px)
            sv = dx * (vy - py) - dy * (vx - px)
            if su >= 0:
                out.append((ux, uy))
            if (su >= 0) != (sv >= 0):
                t = su / (su - sv)
                out.append((ux + (vx - ux) * t, uy + (vy - uy) * t))
        if not out:
            return []
    return out


def iou(a, b):
    """IoU of two quadrilaterals (4 x 2), in the plane."""
    a = [(float(x), float(y)) for x, y in a]
    b = [(float(x), float(y)) for x, y in b]
    if not all(np.isfinite(v) for p in a + b for v in p):
        return 0.0
    if _convex(a) and _convex(b):
        inter = area(clip_convex(a, b))
        union = area(a) + area(b) - inter
        return inter / union if union > 0 else 0.0
    # A non-convex or self-crossing quadrilateral: count pixels of a fine raster.
    a, b = np.array(a), np.array(b)
    lo = np.minimum(a.min(0), b.min(0))
    span = max(float((np.maximum(a.max(0), b.max(0)) - lo).max()), 1e-6)
    s = 2000.0 / span
    size = (2002, 2002)
    ma, mb = np.zeros(size, np.uint8), np.zeros(size, np.uint8)
    cv2.fillPoly(ma, [np.int32(np.round((a - lo) * s * 16))], 1, cv2.LINE_8, 4)
    cv2.fillPoly(mb, [np.int32(np.round((b - lo) * s * 16))], 1, cv2.LINE_8, 4)
    union = int(np.count_nonzero(ma | mb))
    return float(np.count_nonzero(ma & mb)) / union if union else 0.0


def rect_corners(p):
    cx, cy, w, h, a = p
    c, s = np.cos(a), np.sin(a)
    u, v = np.array([c, s]) * w / 2, np.array([-s, c]) * h / 2
    ctr = np.array([cx, cy])
    return np.array([ctr - u - v, ctr + u - v, ctr + u + v, ctr - u + v])


def nelder_mead(f, x0, steps, iters=400, tol=1e-9):
    """Minimises f from x0 with an initial simplex of the given per-axis steps."""
    n = len(x0)
    pts = [np.asarray(x0, float)] + [np.asarray(x0, float) + np.eye(n)[i] * steps[i] for i in range(n)]
    vals = [f(p) for p in pts]
    for _ in range(iters):
        order = np.argsort(vals)
        pts, vals = [pts[i] for i in order], [vals[i] for i in order]
        if vals[-1] - vals[0] < tol:
            break
        centre = np.mean(pts[:-1], axis=0)
        xr = centre + (centre - pts[-1])
        fr = f(xr)
        if fr < vals[0]:
            xe = centre + 2 * (centre - pts[-1])
            fe = f(xe)
            pts[-1], vals[-1] = (xe, fe) if fe < fr else (xr, fr)
        elif fr < vals[-2]:
            pts[-1], vals[-1] = xr, fr
        else:
            xc = centre + 0.5 * (pts[-1] - centre)
            fc = f(xc)
            if fc < vals[-1]:
                pts[-1], vals[-1] = xc, fc
            else:
                pts = [pts[0] + 0.5 * (p - pts[0]) for p in pts]
                vals = [f(p) for p in pts]
    best = int(np.argmin(vals))
    return pts[best], vals[best]


def best_rotated_box(quad):
    """The rotated rectangle with the highest IoU with the quadrilateral: (corners, IoU)."""
    q = np.asarray(quad, float)
    (cx, cy), (w, h), a = cv2.minAreaRect(np.float32(q))
    starts = [np.array([cx, cy, w, h, np.radians(a)])]
    e = np.roll(q, -1, 0) - q
    ang = np.arctan2(e[0, 1] - e[2, 1], e[0, 0] - e[2, 0])
    starts.append(np.array([*q.mean(0), (np.linalg.norm(e[0]) + np.linalg.norm(e[2])) / 2,
                            (np.linalg.norm(e[1]) + np.linalg.norm(e[3])) / 2, ang]))
    best, best_val = None, np.inf
    for x0 in starts:
        scale = max(x0[2], x0[3])
        x, v = nelder_mead(lambda p: -iou(rect_corners(p), q) if p[2] > 0 and p[3] > 0 else 1.0,
                           x0, [0.01 * scale, 0.01 * scale, 0.02 * x0[2], 0.02 * x0[3], 0.02])
        if v < best_val:
            best, best_val = x, v
    return rect_corners(best), -best_val


def corner_error(pred, truth):
    """Mean corner distance at the best cyclic order or reversal, over the truth's diagonal."""
    p, t = np.asarray(pred, float), np.asarray(truth, float)
    diag = max(np.linalg.norm(t[0] - t[2]), np.linalg.norm(t[1] - t[3]))
    best = min(np.linalg.norm(np.roll(c, k, 0) - t, axis=1).mean() for c in (p, p[::-1]) for k in range(4))
    return float(best / diag)


# --- the photos and the program -----------------------------------------------------------------

def load_set(folder):
    items = []
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".json") or name.startswith("_"):
            continue
        with open(os.path.join(folder, name)) as f:
            r = json.load(f)
        if "corners" not in r or r.get("corners") is None:
            continue
        image = r.get("image", name[:-5] + ".jpg")
        cut = r.get("cut", r.get("params", {}).get("cut", False))
        items.append({"image": image, "path": os.path.join(folder, image), "kind": r.get("kind", "idcard"),
                      "background": r.get("background", "unknown"), "cut": bool(cut),
                      "width": r["width"], "height": r["height"], "corners": r["corners"]})
    return items


def run_locate(locate, items, jobs, extra):
    """Runs bench/locate over the photos in `jobs` parts at once; its JSON line per photo by name."""
    parts = [items[i::jobs] for i in range(jobs) if items[i::jobs]]
    # Twelve OpenCV threads in all unless the caller sets them (a machine shared with training).
    threads = os.environ.get("OPENCV_FOR_THREADS_NUM") or str(max(1, 12 // len(parts)))
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", OPENCV_FOR_THREADS_NUM=threads)
    procs, tmp = [], tempfile.mkdtemp(prefix="evaluate_")
    for i, part in enumerate(parts):
        truth = os.path.join(tmp, f"truth_{i}.json")
        with open(truth, "w") as f:
            json.dump([{"file": it["image"], "corners": it["corners"], "kind": it["kind"],
                        "box": it["box"].tolist()} for it in part], f)
        cmd = [locate, "--roads", "--truth", truth] + extra + [it["path"] for it in part]
        err = open(os.path.join(tmp, f"stderr_{i}.txt"), "w")
        procs.append((subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=err, env=env, text=True), err))
    lines = {}
    for p, err in procs:
        out, _ = p.communicate()
        err.close()
        if p.returncode == 2:  # bad arguments or a model that does not load
            with open(err.name) as f:
                sys.exit(f"{locate} failed: " + f.read()[-2000:])
        for line in out.splitlines():
            r = json.loads(line)
            if "file" in r:
                lines[os.path.basename(r["file"])] = r
    return lines


def default_box(w, h):
    return [[0.1 * w, 0.1 * h], [0.9 * w, 0.1 * h], [0.9 * w, 0.9 * h], [0.1 * w, 0.9 * h]]


def score(items, lines):
    """Per photo: the IoU, corner error and corners of every road (None: nothing found)."""
    rows = []
    for it in items:
        r = lines.get(it["image"], {})
        roads = r.get("roads", {})
        truth = it["corners"]
        det = roads.get("detector", {}).get("corners")
        slot = roads.get("slot", {}).get("corners")
        slot_shown = slot if slot is not None else default_box(it["width"], it["height"])
        proc = r.get("corners")
        ceil = roads.get("ceiling", {}).get("corners")
        rows.append({
            "image": it["image"], "kind": it["kind"], "background": it["background"], "cut": it["cut"],
            "box_iou": round(it["box_iou"], 4),
            "detector_iou": round(iou(det, it["box"]), 4) if det else 0.0,
            "detector_found": det is not None,
            "slot_iou": round(iou(slot_shown, truth), 4), "slot_found": slot is not None,
            "slot_err": round(corner_error(slot_shown, truth), 5),
            "process_iou": round(iou(proc, truth), 4) if proc else 0.0,
            "process_err": round(corner_error(proc, truth), 5) if proc else 1.0,
            "ceiling_iou": round(iou(ceil, truth), 4) if ceil else 0.0,
            "process_ms": r.get("ms"), "slot_ms": roads.get("slot", {}).get("ms"),
            "detector_ms": roads.get("detector", {}).get("ms"),
            "corners": {"truth": truth, "best_box": np.round(it["box"], 2).tolist(), "detector": det,
                        "slot": slot, "process": proc, "ceiling": ceil},
        })
    return rows


def figures(rows):
    a = lambda k: np.array([r[k] for r in rows], float)  # noqa: E731
    det, slot = a("detector_iou"), a("slot_iou")
    return {
        "n": len(rows),
        "detector_mean_iou": round(float(det.mean()), 4),
        "detector_share_095": round(float((det >= 0.95).mean()), 4),
        "detector_share_090": round(float((det >= 0.90).mean()), 4),
        "slot_mean_iou": round(float(slot.mean()), 4),
        "slot_share_095": round(float((slot >= 0.95).mean()), 4),
        "process_mean_iou": round(float(a("process_iou").mean()), 4),
        "process_median_corner_err": round(float(np.median(a("process_err"))), 5),
        "slot_median_corner_err": round(float(np.median(a("slot_err"))), 5),
        "ceiling_mean_iou": round(float(a("ceiling_iou").mean()), 4),
        "detector_found": round(float(a("detector_found").mean()), 4),
    }


def groups(rows):
    out = {"all": figures(rows)}
    for key in ("kind", "background", "cut"):
        for value in sorted({str(r[key]) for r in rows}):
            sel = [r for r in rows if str(r[key]) == value]
            out[f"{key}={value}"] = figures(sel)
    return out


COLUMNS = [("n", "n", "{:d}"), ("det IoU", "detector_mean_iou", "{:.3f}"),
           ("det>=.95", "detector_share_095", "{:.0%}"), ("det>=.9", "detector_share_090", "{:.0%}"),
           ("slot IoU", "slot_mean_iou", "{:.3f}"), ("slot>=.95", "slot_share_095", "{:.0%}"),
           ("proc IoU", "process_mean_iou", "{:.3f}"), ("proc err", "process_median_corner_err", "{:.1%}"),
           ("slot err", "slot_median_corner_err", "{:.1%}"), ("ceiling", "ceiling_mean_iou", "{:.3f}")]


def print_table(summary, out=sys.stdout):
    print("| group | " + " | ".join(c[0] for c in COLUMNS) + " |", file=out)
    print("|---|" + "---:|" * len(COLUMNS), file=out)
    for name, g in summary.items():
        cells = [fmt.format(int(g[k]) if k == "n" else g[k]) for _, k, fmt in COLUMNS]
        print(f"| {name} | " + " | ".join(cells) + " |", file=out)


MEASURES = [("detect_card box vs best rotated box: mean IoU", "detector_mean_iou", "{:.3f}"),
            ("... share with IoU >= 0.95 / >= 0.9", ("detector_share_095", "detector_share_090"), "{:.0%} / {:.0%}"),
            ("corners the photo slot shows: mean IoU", "slot_mean_iou", "{:.3f}"),
            ("... share with IoU >= 0.95", "slot_share_095", "{:.0%}"),
            ("detect_id_card_contour / detect_household_page: mean IoU", "process_mean_iou", "{:.3f}"),
            ("median corner error / diagonal: processing, slot",
             ("process_median_corner_err", "slot_median_corner_err"), "{:.1%}, {:.1%}"),
            ("ceiling: best rotated box snapped as the slot does: mean IoU", "ceiling_mean_iou", "{:.3f}")]


def compare(paths, out=sys.stdout):
    """The overall figures of several summaries side by side, one column per file."""
    sums = [json.load(open(p))["summary"]["all"] for p in paths]
    names = [f"{os.path.basename(p)} ({s['n']})" for p, s in zip(paths, sums)]
    print("| measure | " + " | ".join(names) + " |", file=out)
    print("|---|" + "---:|" * len(paths), file=out)
    for label, keys, fmt in MEASURES:
        keys = keys if isinstance(keys, tuple) else (keys,)
        print(f"| {label} | " + " | ".join(fmt.format(*(s[k] for k in keys)) for s in sums) + " |", file=out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--photos", help="folder of NAME.jpg + NAME.json")
    ap.add_argument("--compare", nargs="+", metavar="SUMMARY.json",
                    help="only print the overall figures of earlier runs side by side")
    ap.add_argument("--locate", default="build/bench/locate")
    ap.add_argument("--models-dir", help="folder with card_detector.onnx, table5_pidinet_tiny.onnx(.data) "
                    "and/or refine_edges.onnx(.data)")
    ap.add_argument("--detector", help="detector graph to use instead of the carried one")
    ap.add_argument("--edge", help="edge-network graph (its .data beside it) instead of the carried one")
    ap.add_argument("--probe-edge", help="edge-network graph for the corner refinement's crops instead of the "
                    "carried one")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--limit", type=int, default=0, help="only the first N photos")
    ap.add_argument("--json", help="summary and per-photo figures (default build/eval/<folder>.json)")
    a = ap.parse_args()
    if a.compare:
        compare(a.compare)
        return
    if not a.photos:
        ap.error("--photos or --compare is required")

    models = {"detector": a.detector, "edge": a.edge, "probe-edge": a.probe_edge}
    if a.models_dir:
        for key, name in (("detector", "card_detector.onnx"), ("edge", "table5_pidinet_tiny.onnx"),
                          ("probe-edge", "refine_edges.onnx")):
            cand = os.path.join(a.models_dir, name)
            models[key] = models[key] or (cand if os.path.exists(cand) else None)
    extra = [arg for key, path in models.items() if path for arg in ("--" + key, path)]

    items = load_set(a.photos)
    if a.limit:
        items = items[:a.limit]
    if not items:
        sys.exit(f"{a.photos}: no photos with true corners")
    with multiprocessing.Pool(a.jobs) as pool:
        for it, (box, box_iou) in zip(items, pool.map(best_rotated_box, [it["corners"] for it in items])):
            it["box"], it["box_iou"] = box, box_iou
    lines = run_locate(a.locate, items, a.jobs, extra)
    missing = [it["image"] for it in items if it["image"] not in lines]
    if missing:
        print(f"warning: locate reported nothing for {len(missing)} photos, e.g. {missing[:3]}", file=sys.stderr)
    rows = score(items, lines)
    summary = groups(rows)
    print(f"{a.photos}: {len(rows)} photos; detector {models['detector'] or 'carried'}; edge network "
          f"{models['edge'] or 'carried'}; refinement's edge network {models['probe-edge'] or 'carried'}")
    print_table(summary)
    out = a.json or os.path.join("build", "eval", os.path.basename(os.path.normpath(a.photos)) + ".json")
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    with open(out, "w") as f:
        json.dump({"photos": os.path.abspath(a.photos), "detector": models["detector"], "edge": models["edge"],
                   "probe_edge": models["probe-edge"],
                   "summary": summary, "per_photo": rows}, f, indent=1)
    print(f"written {out}")


if __name__ == "__main__":
    main()
