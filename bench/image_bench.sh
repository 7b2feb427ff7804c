#!/usr/bin/env bash
# Times a full scan of an NTFS image read directly (as one JSON document and as JSON Lines) against
# The Sleuth Kit's `fls -r -p` and a plain read of the $MFT (`ntfscat -i 0`), and reports peak memory.
# usage: bench/image_bench.sh [FILES] [FOLDERS] [STREAM_SHARE]   (the volume of mount_bench.sh, built when missing)
set -euo pipefail
source "$(dirname "$0")/volume_setup.sh"

hyperfine --warmup 1 --runs "${RUNS:-10}" -N -i --export-markdown "$root/bench/.cache/image.md" \
  "$cli scan --json $image" \
  "$cli scan --jsonl $image" \
  "$cli scan --json --no-rating $image" \
  "fls -r -p $image" \
  "ntfscat -i 0 $image"

for cmd in "$cli scan --json $image" "fls -r -p $image" "ntfscat -i 0 $image"; do
  /usr/bin/time -f "%M KiB peak, %e s: $cmd" $cmd > /dev/null 2> >(tail -1 >&2) || true
done
