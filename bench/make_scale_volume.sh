#!/usr/bin/env bash
# Builds the synthetic volume of RECORDS MFT records once into bench/.cache (kept for later runs)
# and prints its path: mkntfs formats a sparse image, make_scale_volume fills it (see its header).
# usage: bench/make_scale_volume.sh RECORDS [--folders-last]   (the build's make_scale_volume)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
records=$1
order=${2:-}
cache="$root/bench/.cache"
maker="${MAKE_SCALE_VOLUME:-$root/build/bench/make_scale_volume}"
image="$cache/scale-$records${order:+-folders-last}.img"
if [[ ! -f "$image" ]]; then
  mkdir -p "$cache"
  [[ -x "$maker" ]] || cmake --build "$root/build" --target make_scale_volume >&2
  echo "building $image ..." >&2
  # 1 KiB a record, about 140 bytes of folder index a file, the streams' clusters, and room to spare.
  truncate -s $(( records * 1300 / 1048576 + 512 ))M "$image.tmp"
  mkntfs -F -Q -q -c 4096 -s 512 "$image.tmp" >/dev/null 2>&1
  "$maker" "$image.tmp" "$records" $order > "$image.facts"
  mv "$image.tmp" "$image"
fi
echo "$image"
