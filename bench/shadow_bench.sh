#!/usr/bin/env bash
# Times `scan --shadows=all` of the reference disk with six shadow copy stores against the live
# volume alone, each store scanned through vshadowmount as an image of its own, and The Sleuth
# Kit's `fls -r` over each store, in one hyperfine run; then prints the time per store of each way.
# usage: bench/shadow_bench.sh   (needs ../shared/reference-data/vss_2003.tgz, vshadowmount and FUSE)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cli=${CLI:-$root/build/tessivar-cli}
data=${TESSIVAR_REFERENCE_DATA:-$root/../shared/reference-data}
cache=$root/bench/.cache
mkdir -p "$cache"
disk=$cache/vss_2003.raw
[[ -f "$disk" ]] || tar -xzf "$data/vss_2003.tgz" -C "$cache"
mnt=$(mktemp -d)
trap 'fusermount -u "$mnt" 2>/dev/null || true; rmdir "$mnt"' EXIT
vshadowmount -o 32256 "$disk" "$mnt"

stores=(1 2 3 4 5 6)
commands=("$cli scan --json --no-rating $disk" "$cli scan --json --no-rating --shadows=all $disk")
for n in "${stores[@]}"; do commands+=("$cli scan --json --no-rating $mnt/vss$n"); done
for n in "${stores[@]}"; do commands+=("fls -r $mnt/vss$n"); done
hyperfine --warmup 1 --runs "${RUNS:-5}" -N -i --export-json "$cache/shadow.json" "${commands[@]}" >/dev/null

python3 - "$cache/shadow.json" "${#stores[@]}" <<'EOF'
import json, sys
runs = [r["mean"] for r in json.load(open(sys.argv[1]))["results"]]
n = int(sys.argv[2])
live, shadows = runs[0], runs[1]
ours = (shadows - live) / n
mounted = sum(runs[2:2 + n]) / n
fls = sum(runs[2 + n:2 + 2 * n]) / n
print(f"live volume {live:.3f} s; with {n} stores {shadows:.3f} s")
print(f"per store: --shadows {ours:.3f} s, through vshadowmount {mounted:.3f} s "
      f"(ratio {ours / mounted:.2f}), fls -r {fls:.3f} s")
EOF
