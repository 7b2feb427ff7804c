#!/usr/bin/env bash
# Times a full scan of an ntfs-3g mount against getfattr -R and find on the same mount.
# usage: bench/mount_bench.sh [FILES] [FOLDERS] [STREAM_SHARE]
# Builds the volume once into bench/.cache (bench/make_volume.sh); needs root, /dev/fuse, hyperfine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
files=${1:-100000}
folders=${2:-2000}
share=${3:-0.02}
cli="$root/build/tessivar-cli"
[[ -x "$cli" ]] || "$root/scripts/build.sh" "$root/build"

cache="$root/bench/.cache"
image=$("$root/bench/make_volume.sh" "$files" "$folders" "$share")
mnt="$cache/mnt"
mkdir -p "$mnt"
cleanup() { mountpoint -q "$mnt" && umount "$mnt"; true; }
trap cleanup EXIT

ntfs-3g -o ro,streams_interface=windows "$image" "$mnt"
daemon=$(pgrep -f "ntfs-3g .*$image" | head -1)
echo "volume: $files files, $folders folders, $share with streams; ntfs-3g pid $daemon"
"$cli" scan --json "$mnt" | python3 -c 'import json,sys; d=json.load(sys.stdin); print("scan lists", d["statistics"]["total"], "streams in", d["statistics"]["files"], "files")' || true

run() {  # label, then hyperfine arguments
  local label=$1
  shift
  echo "== $label"
  hyperfine --warmup 1 --runs "${RUNS:-5}" -N -i --export-markdown "$cache/$label.md" "$@"
}

# The mount is read-only, so a plain scan reads the image behind it: the device way against the
# walk of the same mount, getfattr and the image scan, in one run.
run device "$cli scan --json $mnt" "$cli scan --json --via-mount $mnt" \
  "getfattr -R -n ntfs.streams.list $mnt" "$cli scan --json $image"

# The rest measures the walk.
unpinned=(
  "$cli scan --json --via-mount $mnt"
  "getfattr -R -n ntfs.streams.list $mnt"
  "find $mnt"
)
run unpinned "${unpinned[@]}"

# Workers on a FUSE mount: the default (4), and others through the benchmark override.
for w in 1 2 8 32; do
  TESSIVAR_FUSE_WORKERS=$w run "fuse-workers-$w" "$cli scan --json --via-mount $mnt"
done

# Typing and rating against listing alone.
run rating "$cli scan --json --via-mount $mnt" "$cli scan --json --via-mount --no-rating $mnt"

# Client and daemon on one CPU: FUSE round trips no longer cross CPUs.
taskset -cp 0 "$daemon" >/dev/null
run pinned "taskset -c 0 $cli scan --json --via-mount $mnt" "taskset -c 0 getfattr -R -n ntfs.streams.list $mnt" "taskset -c 0 find $mnt"
taskset -cp 0-$(($(nproc) - 1)) "$daemon" >/dev/null
