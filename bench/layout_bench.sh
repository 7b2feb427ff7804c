#!/usr/bin/env bash
# What reading a disk's layout costs. (1) The benchmark disk of evidence_bench.sh (GPT, a 1 GiB
# partition, then the benchmark volume): its scan against the bare volume's and, when BASELINE
# names a build without the layout (e.g. /work/main/build/tessivar-cli), that build's scan of the
# same disk; `info --image`, mmls and fls -r -o beside them. (2) A disk whose first 1 GiB no
# partition holds (random bytes) before a small NTFS partition: scan --sweep against the scan
# without it and against dd of that GiB and of the whole image to /dev/null.
# usage: bench/layout_bench.sh [FILES] [FOLDERS] [STREAM_SHARE]
set -euo pipefail
source "$(dirname "$0")/volume_setup.sh"
volume=$image
disk="$cache/disk-$files-$folders-$share.img"
first=$((2048 + 2097152))
[[ -f "$disk" ]] || RUNS=1 "$root/bench/evidence_bench.sh" "$files" "$folders" "$share" >/dev/null

sweep_disk="$cache/sweep-disk.img"
if [[ ! -f "$sweep_disk" ]]; then
  echo "building $sweep_disk ..."
  truncate -s $(((2048 + 2097152 + 32768 + 2048) * 512)) "$sweep_disk.tmp"
  printf 'label: gpt\nstart=%d, size=32768, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n' $((2048 + 2097152)) | sfdisk -q "$sweep_disk.tmp"
  dd if=/dev/urandom of="$sweep_disk.tmp" bs=1M seek=1 count=1024 conv=notrunc status=none
  truncate -s 16M "$cache/sweep-volume.img"
  mkntfs -F -q -Q "$cache/sweep-volume.img" >/dev/null 2>&1
  dd if="$cache/sweep-volume.img" of="$sweep_disk.tmp" bs=1M seek=1025 conv=notrunc status=none
  rm "$cache/sweep-volume.img"
  mv "$sweep_disk.tmp" "$sweep_disk"
fi

baseline=()
[[ -n "${BASELINE:-}" ]] && baseline=("$BASELINE scan --json --no-rating $disk")
hyperfine --warmup 1 --runs "${RUNS:-5}" -N -i --export-markdown "$cache/layout.md" \
  "$cli scan --json --no-rating $volume" \
  "$cli scan --json --no-rating $disk" \
  "${baseline[@]}" \
  "$cli info --image $disk" \
  "mmls $disk" \
  "fls -r -o $first $disk"

hyperfine --warmup 1 --runs "${RUNS:-5}" -N -i --export-markdown "$cache/sweep.md" \
  "$cli scan --json --no-rating --sweep $sweep_disk" \
  "$cli scan --json --no-rating $sweep_disk" \
  "dd if=$sweep_disk of=/dev/null bs=1M skip=1 count=1024 status=none" \
  "dd if=$sweep_disk of=/dev/null bs=1M status=none" \
  "mmls $sweep_disk"
