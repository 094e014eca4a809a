#!/bin/sh
# Retrains both models from scratch and writes them into models/.
# Usage: tools/train/retrain.sh [work folder]   (default build/train; about an hour on 6 cores)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=${1:-$root/build/train}
py=/usr/bin/python3
missing=""
for p in python3-torch python3-opencv python3-numpy python3-onnx; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "retrain: installing$missing"
    if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo=sudo; fi
    $sudo apt-get install -y --no-install-recommends $missing
fi
mkdir -p "$work"
"$py" "$here/make_dataset.py" --out "$work/data" --seed 1000 --shards 60 --per-shard 200 --jobs 6
# The widened generator for the detector's last phases, mixed with the later plain shards (the
# last widened shard is held out).
"$py" "$here/make_dataset.py" --out "$work/data_w" --seed 3000 --shards 60 --per-shard 200 --jobs 6 --widened
mkdir -p "$work/data_mix"
for i in $(seq 40 58); do ln -sf "../data/shard_0$i.pkl" "$work/data_mix/shard_0$i.pkl"; done
for i in $(seq 0 59); do
    ln -sf "../data_w/shard_$(printf %03d "$i").pkl" "$work/data_mix/shard_$(printf %03d $((100 + i))).pkl"
done

# The two networks side by side with three threads each: first on the first 40 shards, then
# fine-tuned at a lower rate on all 60 (the detector twice, then three times on the widened mix;
# the step-1000 checkpoint of the last phase is the one shipped).
edge_phase() {
    "$py" "$here/train_edge.py" --data "$work/data" --threads 3 "$@"
}
det_phase() {
    "$py" "$here/train_det.py" --data "$work/data" --threads 3 "$@"
}
(edge_phase --shards 40 --out "$work/edge" --steps 5000 --stop-after 1500 --seed 11 &&
    edge_phase --init "$work/edge/edge.pt" --out "$work/edge2" --steps 1500 --lr 1e-3 --seed 12) \
    > "$work/edge.log" 2>&1 &
edge=$!
(det_phase --shards 40 --out "$work/det" --steps 3500 --seed 21 &&
    det_phase --init "$work/det/det.pt" --out "$work/det2" --steps 1500 --lr 1e-3 --seed 22 &&
    det_phase --init "$work/det2/det.pt" --out "$work/det3" --steps 1500 --lr 1e-3 --seed 23 &&
    det_phase --data "$work/data_mix" --init "$work/det3/det.pt" --out "$work/det4" --steps 800 --lr 5e-4 --seed 31 &&
    det_phase --data "$work/data_mix" --init "$work/det4/det.pt" --out "$work/det5" --steps 1500 --lr 5e-4 --seed 41 &&
    det_phase --data "$work/data_mix" --init "$work/det5/det.pt" --out "$work/det6" --steps 1500 --lr 4e-4 --seed 51 \
        --save-every 250) \
    > "$work/det.log" 2>&1 &
det=$!
wait $edge
wait $det
cd "$here"
"$py" export_edge.py "$work/edge2/edge.pt" --out "$root/models"
"$py" export_det.py "$work/det6/det_1000.pt" --out "$root/models"
