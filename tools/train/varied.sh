#!/bin/sh
# Fine-tunes both shipped models on the varied generator (phase 7 of README.md) and exports the
# result into a candidate folder, not into models/: it lands only when it does not lose against
# the shipped models on the independent validation photos and the real ones, and the model tests
# stay green.
# Usage: tools/train/varied.sh [work folder] [candidate folder] [phase2]
#        (defaults build/train and build/train/candidate; about one hour on 7 cores; with
#        "phase2" only the detector's first two phases run and only the second is exported, into
#        phase2/ of the candidate folder, which is what retrain.sh blends)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=${1:-$root/build/train}
out=${2:-$work/candidate}
until=${3:-all}
py=/usr/bin/python3
# Backgrounds and photos come from DFSG-free wallpapers and game textures (textures.PACKAGES;
# licences in README.md).
. "$here/packages.sh"
need_packages python3-torch python3-opencv python3-numpy python3-onnx \
    plasma-workspace-wallpapers gnome-backgrounds mate-backgrounds openarena-081-textures
mkdir -p "$work" "$out"
render() {
    "$py" "$here/make_dataset.py" --per-shard 200 --jobs 4 "$@"
}
render --out "$work/data_v" --seed 7000 --shards 28 --varied
# The earlier generator's shards go into retrain.sh's folders, so neither script renders them twice.
render --out "$work/data_w" --seed 3000 --shards 4 --widened
render --out "$work/data" --seed 1000 --shards 4
render --out "$work/data_c" --seed 5000 --shards 2 --clean
render --out "$work/data_cw" --seed 6000 --shards 2 --clean --widened
# The mixes: the varied shards with a few of the earlier generator's (plain, widened), then also
# clean photos, each clean shard twice; the last varied shard stays the held-out one.
link() {
    ln -sf "$1" "$2"
}
mkdir -p "$work/data_mix3" "$work/data_mix4"
for i in $(seq 0 26); do n=$(printf %03d "$i"); link "../data_v/shard_$n.pkl" "$work/data_mix3/shard_$n.pkl"; done
for i in 0 1 2 3; do
    link "../data_w/shard_00$i.pkl" "$work/data_mix3/shard_10$i.pkl"
    link "../data/shard_00$i.pkl" "$work/data_mix3/shard_11$i.pkl"
done
link ../data_v/shard_027.pkl "$work/data_mix3/shard_999.pkl"
for f in "$work"/data_mix3/shard_*.pkl; do link "../data_mix3/$(basename "$f")" "$work/data_mix4/$(basename "$f")"; done
for i in 0 1; do
    for k in 0 1; do
        link "../data_c/shard_00$i.pkl" "$work/data_mix4/shard_2$k$i.pkl"
        link "../data_cw/shard_00$i.pkl" "$work/data_mix4/shard_2$k$((i + 2)).pkl"
    done
done

# The edge network beside the detector's first phase (two threads and five); the detector's
# later phases ran with five and seven.
if [ "$until" != phase2 ]; then
    "$py" "$here/train_edge.py" --data "$work/data_v" --threads 2 --init-onnx "$root/models/table5_pidinet_tiny.onnx" \
        --out "$work/edge3" --steps 1500 --lr 1e-3 --seed 13 > "$work/edge3.log" 2>&1 &
    edge=$!
fi
det_phase() {
    "$py" "$here/train_det.py" --size 416 --radius 1.5 --corner-weight 1.0 --iou-weight 1.0 --pool-weight 1.0 \
        --batch 16 "$@"
}
det_phase --data "$work/data_v" --threads 5 --init-onnx "$root/models/card_detector.onnx" --out "$work/det11" \
    --steps 1800 --stop-after 1000 --lr 3e-4 --seed 131 --save-every 250 > "$work/det11.log" 2>&1
det_phase --data "$work/data_mix3" --threads 5 --init "$work/det11/det.pt" --out "$work/det12" \
    --steps 1000 --lr 2e-4 --seed 141 --save-every 250 --eval-every 500 > "$work/det12.log" 2>&1
# The detector after its second phase, which retrain.sh blends with the earlier one.
mkdir -p "$out/phase2"
(cd "$here" && "$py" export_det.py "$work/det12/det.pt" --size 416 --out "$out/phase2")
[ "$until" = phase2 ] && exit 0
wait $edge
det_phase --data "$work/data_mix4" --threads 7 --init "$work/det12/det.pt" --out "$work/det14" \
    --steps 500 --lr 1.5e-4 --seed 161 --save-every 100 --eval-every 500 > "$work/det14.log" 2>&1
cd "$here"
"$py" export_edge.py "$work/edge3/edge.pt" --out "$out"
"$py" export_det.py "$work/det14/det.pt" --size 416 --out "$out"
