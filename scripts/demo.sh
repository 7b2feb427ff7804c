#!/usr/bin/env bash
# Set-up and main job: installs what is missing, builds, makes a small NTFS volume with planted
# streams and scans it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build"

work=$(mktemp -d /tmp/tessivar-demo.XXXXXX)
image="$work/demo-ntfs.img"
mnt="$work/mnt"
cleanup() {
  mountpoint -q "$mnt" 2>/dev/null && umount "$mnt"
  rm -rf "$work"
}
trap cleanup EXIT

"$root/scripts/make-demo-volume.sh" "$image"
mkdir -p "$mnt"
ntfs-3g -o ro,streams_interface=windows "$image" "$mnt"
echo "Scanning the demo volume mounted at $mnt:"
echo
set +e
"$root/build/tessivar-cli" scan "$mnt"
status=$?
set -e
# 1 means something dangerous or suspicious was found: that is what the demo plants.
[[ $status -le 1 ]]
