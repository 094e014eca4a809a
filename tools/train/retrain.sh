#!/bin/sh
# Retrains the models from scratch (the detector, the edge network and the corner refinement's
# smaller one) and writes them into models/.
# Usage: tools/train/retrain.sh [work folder]   (default build/train; about six hours on 6 cores)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=${1:-$root/build/train}
py=/usr/bin/python3
. "$here/packages.sh"
need_packages python3-torch python3-opencv python3-numpy python3-onnx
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
# fine-tuned at a lower rate on all 60 (the detector twice). The detector goes on on the widened
# mix: three phases; from the third's step-1000 checkpoint a short one at a low rate; a long one
# with fewer regressing cells and more weight on the corners; a long one at the 416 x 416 input;
# and a last one with the clean photos added to the mix.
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
        --save-every 250 &&
    det_phase --data "$work/data_mix" --init "$work/det6/det_1000.pt" --out "$work/det7" --steps 600 --lr 2e-4 --seed 52 &&
    det_phase --data "$work/data_mix" --init "$work/det7/det.pt" --out "$work/det8" --steps 4000 --lr 6e-4 --seed 61 \
        --radius 1.5 --corner-weight 1.0 &&
    det_phase --data "$work/data_mix" --init "$work/det8/det.pt" --out "$work/det9" --steps 4000 --lr 5e-4 --seed 81 \
        --size 416 --radius 1.5 --corner-weight 1.0) \
    > "$work/det.log" 2>&1 &
det=$!
# Photos without the camera's faults (no noise, blur, JPEG or lighting), joined to the mix as
# shards 060-083 so that the held-out widened shard stays the last.
"$py" "$here/make_dataset.py" --out "$work/data_c" --seed 5000 --shards 12 --per-shard 200 --jobs 2 --clean
"$py" "$here/make_dataset.py" --out "$work/data_cw" --seed 6000 --shards 12 --per-shard 200 --jobs 2 --clean --widened
mkdir -p "$work/data_mix2"
for f in "$work"/data_mix/shard_*.pkl; do ln -sf "../data_mix/$(basename "$f")" "$work/data_mix2/$(basename "$f")"; done
for i in $(seq 0 11); do
    ln -sf "../data_c/shard_$(printf %03d "$i").pkl" "$work/data_mix2/shard_$(printf %03d $((60 + i))).pkl"
    ln -sf "../data_cw/shard_$(printf %03d "$i").pkl" "$work/data_mix2/shard_$(printf %03d $((72 + i))).pkl"
done
wait $edge
wait $det
det_phase --data "$work/data_mix2" --init "$work/det9/det.pt" --out "$work/det10" --steps 2500 --lr 3e-4 --seed 121 \
    --size 416 --radius 1.5 --corner-weight 1.0 > "$work/det10.log" 2>&1
cd "$here"
"$py" export_edge.py "$work/edge2/edge.pt" --out "$root/models"
"$py" export_det.py "$work/det10/det.pt" --size 416 --out "$root/models"
# The detector fine-tuned on the varied generator's photos (varied.sh, which starts from the files
# just written) finds documents on the surfaces and among the objects of other photos, but places
# its box less tightly on plain ones; a blend 0.4 of the way from the weights above to those of
# its second phase keeps much of both, and the fine-tunes below start from it.
sh "$here/varied.sh" "$work" "$work/candidate" phase2
"$py" blend_det.py "$root/models/card_detector.onnx" "$work/candidate/phase2/card_detector.onnx" --t 0.4 \
    --out "$root/models"
# The shipped detector is the mean of two fine-tunes without the overlap losses on a mix far
# richer in the earlier generator's photos (new seeds): one from the blend just written, one
# from varied.sh's second phase that then goes on on the varied photos alone. Each alone finds
# more documents on other generators' photos, but the first loses on real photos and the second
# falls under the model test's gate; their mean keeps the gains of both.
render() {
    "$py" "$here/make_dataset.py" --per-shard 200 --jobs 4 "$@"
}
render --out "$work/data_p2" --seed 1100 --shards 8
render --out "$work/data_w2" --seed 3100 --shards 8 --widened
render --out "$work/data_c2" --seed 5100 --shards 4 --clean
render --out "$work/data_cw2" --seed 6100 --shards 4 --clean --widened
mkdir -p "$work/data_mix6" "$work/data_v2"
for i in $(seq 0 26); do
    n=$(printf %03d "$i")
    ln -sf "../data_v/shard_$n.pkl" "$work/data_mix6/shard_$n.pkl"
    ln -sf "../data_v/shard_$n.pkl" "$work/data_v2/shard_$n.pkl"
done
ln -sf ../data_v/shard_027.pkl "$work/data_v2/shard_027.pkl"
for i in $(seq 0 7); do
    ln -sf "../data_p2/shard_00$i.pkl" "$work/data_mix6/shard_11$i.pkl"
    ln -sf "../data_w2/shard_00$i.pkl" "$work/data_mix6/shard_12$i.pkl"
done
for i in 0 1 2 3; do
    ln -sf "../data_w/shard_00$i.pkl" "$work/data_mix6/shard_10$i.pkl"
    ln -sf "../data/shard_00$i.pkl" "$work/data_mix6/shard_10$((i + 4)).pkl"
    ln -sf "../data_c2/shard_00$i.pkl" "$work/data_mix6/shard_21$i.pkl"
    ln -sf "../data_cw2/shard_00$i.pkl" "$work/data_mix6/shard_22$i.pkl"
done
for i in 0 1; do
    ln -sf "../data_c/shard_00$i.pkl" "$work/data_mix6/shard_20$i.pkl"
    ln -sf "../data_cw/shard_00$i.pkl" "$work/data_mix6/shard_20$((i + 2)).pkl"
done
ln -sf ../data_w/shard_059.pkl "$work/data_mix6/shard_999.pkl"
mixed_phase() {
    "$py" "$here/train_det.py" --threads 3 --size 416 --radius 1.5 --corner-weight 1.0 --batch 16 "$@"
}
mixed_phase --data "$work/data_mix6" --init-onnx "$root/models/card_detector.onnx" --out "$work/det32" \
    --steps 800 --lr 3e-4 --seed 261 > "$work/det32.log" 2>&1 &
mixed=$!
(mixed_phase --data "$work/data_mix6" --init "$work/det12/det.pt" --out "$work/det24" --steps 800 --lr 3e-4 --seed 241 &&
    mixed_phase --data "$work/data_v2" --init "$work/det24/det.pt" --out "$work/det33" --steps 400 --lr 2e-4 --seed 271) \
    > "$work/det33.log" 2>&1
wait $mixed
mkdir -p "$work/candidate/mixed" "$work/candidate/varied"
"$py" export_det.py "$work/det32/det.pt" --size 416 --out "$work/candidate/mixed"
"$py" export_det.py "$work/det33/det.pt" --size 416 --out "$work/candidate/varied"
"$py" blend_det.py "$work/candidate/mixed/card_detector.onnx" "$work/candidate/varied/card_detector.onnx" --t 0.5 \
    --out "$root/models"
# The corner refinement's own network (README "Reach"): the shipped one's first three stages with a
# last head of shorter reach, so that its crops are a third of the shipped one's; fine-tuned on
# varied.sh's data_mix3, then taught by the shipped network on data_mix6. The whole-photo searches
# keep the shipped network, where a short one settles on other quadrilaterals.
short_heads=5,7,9,11/5,7,9,11/2,3,4,5
"$py" "$here/train_edge.py" --data "$work/data_mix3" --threads 4 --heads "$short_heads" \
    --init-onnx "$root/models/table5_pidinet_tiny.onnx" --out "$work/edge_short" --steps 2000 --lr 1e-3 --seed 17 \
    > "$work/edge_short.log" 2>&1
"$py" "$here/train_edge.py" --data "$work/data_mix6" --threads 2 --heads "$short_heads" --init "$work/edge_short/edge.pt" \
    --teacher "$root/models/table5_pidinet_tiny.onnx" --distill 4 --out "$work/edge_taught" --steps 500 --batch 12 \
    --lr 4e-4 > "$work/edge_taught.log" 2>&1
"$py" export_edge.py "$work/edge_taught/edge.pt" --heads "$short_heads" --name refine_edges.onnx --out "$root/models"
# The shipped detector: nine fine-tunes at the 416 input from the mean just written, alike but for
# their seeds, on its mix with ten more shards of new seeds and ten of crowded desks (the document
# among other cards and printed pages); the mean of their weights at step 3,000 of a 3,600-step
# schedule. The program reads it twice, the second time mirrored (card_detector.cpp).
render --out "$work/data_v3" --seed 7200 --shards 6 --varied
render --out "$work/data_w3" --seed 3200 --shards 2 --widened
render --out "$work/data_p3" --seed 1200 --shards 2
render --out "$work/data_k" --seed 9100 --shards 10 --crowded
mkdir -p "$work/data_mix8"
for f in "$work"/data_mix6/shard_*.pkl; do ln -sf "../data_mix6/$(basename "$f")" "$work/data_mix8/$(basename "$f")"; done
for i in $(seq 0 5); do ln -sf "../data_v3/shard_00$i.pkl" "$work/data_mix8/shard_30$i.pkl"; done
for i in 0 1; do
    ln -sf "../data_w3/shard_00$i.pkl" "$work/data_mix8/shard_31$i.pkl"
    ln -sf "../data_p3/shard_00$i.pkl" "$work/data_mix8/shard_32$i.pkl"
done
for i in $(seq 0 9); do ln -sf "../data_k/shard_00$i.pkl" "$work/data_mix8/shard_40$i.pkl"; done
# Three of the nine also see five shards of the document lying on sheets of paper.
render --out "$work/data_s" --seed 9300 --shards 5 --stacked
mkdir -p "$work/data_mix11"
for f in "$work"/data_mix8/shard_*.pkl; do ln -sf "../data_mix8/$(basename "$f")" "$work/data_mix11/$(basename "$f")"; done
for i in $(seq 0 4); do ln -sf "../data_s/shard_00$i.pkl" "$work/data_mix11/shard_50$i.pkl"; done
for group in "421 422 423 mix8" "424 425 426 mix8" "441 442 443 mix11"; do
    set -- $group
    for s in $1 $2 $3; do
        mixed_phase --threads 4 --data "$work/data_$4" --init-onnx "$root/models/card_detector.onnx" --steps 3600 \
            --stop-after 3000 --lr 2.5e-4 --out "$work/det4$s" --seed "$s" > "$work/det4$s.log" 2>&1 &
    done
    wait
done
for s in 421 422 423 424 425 426 441 442 443; do
    mkdir -p "$work/candidate/crowded$s"
    "$py" export_det.py "$work/det4$s/det.pt" --size 416 --out "$work/candidate/crowded$s"
done
# The running mean: the k-th export weighs 1/k against the mean of those before it.
mean="$work/candidate/crowded421" k=1
for s in 422 423 424 425 426 441 442 443; do
    k=$((k + 1))
    "$py" blend_det.py "$mean/card_detector.onnx" "$work/candidate/crowded$s/card_detector.onnx" \
        --t "$("$py" -c "print(1 / $k)")" --out "$work/candidate/mean$k"
    mean="$work/candidate/mean$k"
done
cp "$mean/card_detector.onnx" "$root/models/card_detector.onnx"
