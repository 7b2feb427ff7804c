#!/usr/bin/env bash
# The smallest address-space limit (`ulimit -v`, KiB) under which a scan of the benchmark volume
# still ends complete: its image read directly, and a walk of its read-write ntfs-3g mount.
# usage: bench/memory_limit_bench.sh [FILES] [FOLDERS] [STREAM_SHARE]; needs root and /dev/fuse.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cli="$root/build/tessivar-cli"
[[ -x "$cli" ]] || "$root/scripts/build.sh" "$root/build"
image=$("$root/bench/make_volume.sh" "${1:-100000}" "${2:-2000}" "${3:-0.02}")
mnt=$(mktemp -d)
out=$(mktemp)
cleanup() { mountpoint -q "$mnt" && umount "$mnt"; rmdir "$mnt"; rm -f "$out"; }
trap cleanup EXIT
ntfs-3g -o streams_interface=windows "$image" "$mnt"

# True when a scan under a limit of $1 KiB ends complete; the rest are the scan's arguments.
complete_under() {
  local limit=$1
  shift
  (ulimit -v "$limit" && "$cli" scan --json "$@" >"$out" 2>/dev/null) || true
  python3 -c 'import json,sys; sys.exit(0 if json.load(open(sys.argv[1]))["complete"] else 1)' "$out" 2>/dev/null
}

# Halves the range until it is 1,000 KiB wide: the smallest limit that still scans.
smallest() {
  local low=10000 high=2000000
  complete_under "$high" "$@" || { echo "not even under $high KiB"; return; }
  while ((high - low > 1000)); do
    local mid=$(((low + high) / 2))
    if complete_under "$mid" "$@"; then high=$mid; else low=$mid; fi
  done
  echo "$high KiB"
}

echo "image read directly:          $(smallest "$image")"
echo "walk of the read-write mount: $(smallest "$mnt")"
