#!/usr/bin/env bash
# Scans the benchmark volume through the window under Xvfb and reports the longest gap between
# the window's refresh ticks (the timer fires every 100 ms; anything above that is time the event
# loop could not run): five runs on its image read directly, then five walks of its read-write
# ntfs-3g mount.
# usage: bench/gui_bench.sh [FILES] [FOLDERS] [STREAM_SHARE]   (the volume of mount_bench.sh)
#        bench/gui_bench.sh 50000 1000 1.0                       (about 100,000 streams)
# Builds the volume when it is missing (bench/make_volume.sh: root and /dev/fuse).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
files=${1:-100000}
folders=${2:-2000}
share=${3:-0.02}
image=$("$root/bench/make_volume.sh" "$files" "$folders" "$share")
bench="$root/build/gui/tessivar-gui-bench"
[[ -x "$bench" ]] || "$root/scripts/build.sh" "$root/build"

export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
for run in 1 2 3 4 5; do
  echo "== image, run $run"
  xvfb-run -a -s "-screen 0 1280x800x24" "$bench" "$image"
done

# Read-write, so the scan walks the mount instead of reading the image behind it.
mnt=$(mktemp -d "$root/bench/.cache/gui-mnt.XXXXXX")
trap 'mountpoint -q "$mnt" && umount "$mnt"; rmdir "$mnt"' EXIT
ntfs-3g -o streams_interface=windows "$image" "$mnt"
for run in 1 2 3 4 5; do
  echo "== walk of the read-write mount, run $run"
  xvfb-run -a -s "-screen 0 1280x800x24" "$bench" "$mnt"
done
umount "$mnt"

# One more run for the picture only: taking it stalls the loop, so its gap is not reported.
mkdir -p "$root/build/screenshots"
xvfb-run -a -s "-screen 0 1280x800x24" "$bench" "$image" "$root/build/screenshots/scanning.png" >/dev/null
