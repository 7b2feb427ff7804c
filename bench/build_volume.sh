#!/usr/bin/env bash
# Builds the benchmark volume once into bench/.cache and prints its image's path.
# usage: bench/build_volume.sh [FILES] [FOLDERS] [STREAM_SHARE]; needs root and /dev/fuse.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
files=${1:-100000}
folders=${2:-2000}
share=${3:-0.02}
cache="$root/bench/.cache"
image="$cache/vol-$files-$folders-$share.img"
if [[ ! -f "$image" ]]; then
  mkdir -p "$cache"
  mnt=$(mktemp -d "$cache/build.XXXXXX")
  trap 'mountpoint -q "$mnt" && umount "$mnt"; rmdir "$mnt"' EXIT
  echo "building $image ..." >&2
  truncate -s 2G "$image.tmp"
  mkntfs -F -q -Q "$image.tmp" >/dev/null 2>&1
  ntfs-3g -o streams_interface=windows,big_writes "$image.tmp" "$mnt"
  python3 "$root/bench/make_volume.py" "$mnt" "$files" "$folders" "$share" >&2
  umount "$mnt"
  mv "$image.tmp" "$image"
fi
echo "$image"
