#!/usr/bin/env bash
# Scans the synthetic volume of RECORDS MFT records (make_scale_volume.sh) with
# `tessivar-cli scan --json --no-rating` and reads its $MFT once with `ntfscat -i 0`, both from the
# page cache (one warm-up read first), the best of RUNS each, and prints one line:
#   records: N, planted streams: P, rows: R, scan: X s, mft read: Y s, ratio: Z, peak: M MB, image: PATH
# FLS=1 also times The Sleuth Kit's `fls -r -p` on it, once.
# usage: bench/scale_bench.sh [RECORDS]   (default 10000000: an image of about 13 GB, sparse)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
records=${1:-10000000}
runs=${RUNS:-3}
cli="$root/build/tessivar-cli"
[[ -x "$cli" ]] || "$root/scripts/build.sh" "$root/build"
image=$("$root/bench/make_scale_volume.sh" "$records")
planted=$(sed -n 's/.*planted streams: \([0-9]*\).*/\1/p' "$image.facts")
out="$root/bench/.cache/scale-$records.json"
trap 'rm -f "$out" "$out.time"' EXIT

ntfscat -i 0 "$image" > /dev/null  # warms the cache
best() { sort -g | head -1; }
mft=$(for _ in $(seq "$runs"); do /usr/bin/time -f %e ntfscat -i 0 "$image" 2>&1 >/dev/null | tail -1; done | best)
scan=""
peak=0
for _ in $(seq "$runs"); do
  /usr/bin/time -f "%e %M" -o "$out.time" "$cli" scan --json --no-rating "$image" > "$out" || true
  read -r seconds kib < "$out.time"
  scan=$(printf '%s\n%s\n' "${scan:-$seconds}" "$seconds" | best)
  (( kib > peak )) && peak=$kib
done
rows=$(grep -c '"stream_path"' "$out" || true)
ratio=$(awk -v s="$scan" -v m="$mft" 'BEGIN { printf "%.2f", (m > 0 ? s / m : 0) }')
echo "records: $records, planted streams: $planted, rows: $rows, scan: $scan s, mft read: $mft s, ratio: $ratio, peak: $((peak / 1024)) MB, image: $image"
if [[ "${FLS:-0}" == 1 ]]; then
  /usr/bin/time -f "fls -r -p: %e s, %M KiB peak" fls -r -p "$image" > /dev/null
fi
