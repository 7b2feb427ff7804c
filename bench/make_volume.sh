#!/usr/bin/env bash
# Builds the benchmark volume once into bench/.cache (kept for later runs) and prints its path:
# FILES files in FOLDERS folders, STREAM_SHARE of them with 1-3 named streams (make_volume.py).
# usage: bench/make_volume.sh FILES FOLDERS STREAM_SHARE   (needs root and /dev/fuse)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
files=$1
folders=$2
share=$3
cache="$root/bench/.cache"
image="$cache/vol-$files-$folders-$share.img"
if [[ ! -f "$image" ]]; then
  mkdir -p "$cache"
  mnt=$(mktemp -d "$cache/build-mnt.XXXXXX")
  trap 'mountpoint -q "$mnt" && umount "$mnt"; rmdir "$mnt"' EXIT
  echo "building $image ..." >&2
  # Room for the files' records and the streams' data, with the 2 GiB of the first volume as the least.
  size=$(( files * (4096 + 600 * 3) / 1048576 + 64 ))
  (( size < 2048 )) && size=2048
  truncate -s "${size}M" "$image.tmp"
  mkntfs -F -q -Q "$image.tmp" >/dev/null 2>&1
  ntfs-3g -o streams_interface=windows,big_writes "$image.tmp" "$mnt"
  python3 "$root/bench/make_volume.py" "$mnt" "$files" "$folders" "$share" >&2
  umount "$mnt"
  mv "$image.tmp" "$image"
fi
echo "$image"
