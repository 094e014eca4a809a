#!/bin/sh
# Retrains both models from scratch and writes them into models/.
# Usage: tools/train/retrain.sh [work folder]   (default build/train; about 45 minutes on 6 cores)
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
"$py" "$here/make_dataset.py" --out "$work/data" --seed 1000 --shards 40 --per-shard 200 --jobs 6
# The two trainings share the machine: three threads each.
"$py" "$here/train_edge.py" --data "$work/data" --out "$work/edge" --steps 5000 --stop-after 1500 --seed 11 --threads 3 \
    > "$work/edge.log" 2>&1 &
edge=$!
"$py" "$here/train_det.py" --data "$work/data" --out "$work/det" --steps 3500 --seed 21 --threads 3 \
    > "$work/det.log" 2>&1 &
det=$!
wait $edge
wait $det
cd "$here"
"$py" export_edge.py "$work/edge/edge.pt" --out "$root/models"
"$py" export_det.py "$work/det/det.pt" --out "$root/models"
