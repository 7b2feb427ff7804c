#!/usr/bin/env bash
# Times a scan of the benchmark volume held as evidence: laid into a GPT disk image after a 1 GiB
# partition, as that raw disk, as E01 (ewfacquire, deflate), as VMDK (sparse, and streamOptimized,
# whose grains are compressed) and as compressed QCOW2, against the bare volume image and The
# Sleuth Kit's `fls -r -o OFFSET` on the same E01, in one hyperfine run; then the peak memory of
# each scan; then `verify` of the E01 against `dd` of the same files to /dev/null.
# usage: bench/evidence_bench.sh [FILES] [FOLDERS] [STREAM_SHARE]   (the volume of mount_bench.sh, built when missing)
set -euo pipefail
source "$(dirname "$0")/volume_setup.sh"
volume=$image

disk="$cache/disk-$files-$folders-$share.img"
first=$((2048 + 2097152))  # sector of the NTFS partition, after a 1 GiB one
if [[ ! -f "$disk" ]]; then
  echo "building $disk, its E01 and VMDK ..."
  sectors=$(($(stat -c %s "$volume") / 512))
  truncate -s $(((first + sectors + 2048) * 512)) "$disk.tmp"
  printf 'label: gpt\nstart=2048, size=2097152, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\nstart=%d, size=%d, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n' \
    "$first" "$sectors" | sfdisk -q "$disk.tmp"
  dd if="$volume" of="$disk.tmp" bs=1M seek=$((first / 2048)) conv=notrunc,sparse status=none
  rm -f "$disk.E"??
  ewfacquire -u -q -t "${disk%.img}" -c deflate:fast -S 1.5GiB "$disk.tmp" >/dev/null
  qemu-img convert -q -f raw -O vmdk "$disk.tmp" "${disk%.img}.vmdk"
  mv "$disk.tmp" "$disk"
fi
e01="${disk%.img}.E01"
vmdk="${disk%.img}.vmdk"
qcow2="${disk%.img}.qcow2"
if [[ ! -f "$qcow2" ]]; then
  echo "building $qcow2 ..."
  qemu-img convert -q -c -f raw -O qcow2 "$disk" "$qcow2.tmp"
  mv "$qcow2.tmp" "$qcow2"
fi
stream_vmdk="${disk%.img}-stream.vmdk"
[[ -f "$stream_vmdk" ]] || qemu-img convert -q -f raw -O vmdk -o subformat=streamOptimized "$disk" "$stream_vmdk"

hyperfine --warmup 1 --runs "${RUNS:-5}" -N -i --export-markdown "$cache/evidence.md" \
  "$cli scan --json --no-rating $volume" \
  "$cli scan --json --no-rating $disk" \
  "$cli scan --json --no-rating $e01" \
  "$cli scan --json --no-rating $vmdk" \
  "$cli scan --json --no-rating $stream_vmdk" \
  "$cli scan --json --no-rating $qcow2" \
  "fls -r -o $first $e01"

for cmd in "$cli scan --json --no-rating $volume" "$cli scan --json --no-rating $disk" \
           "$cli scan --json --no-rating $e01" "$cli scan --json --no-rating $vmdk" \
           "$cli scan --json --no-rating $stream_vmdk" "$cli scan --json --no-rating $qcow2" "fls -r -o $first $e01"; do
  /usr/bin/time -f "%M KiB peak, %e s: $cmd" $cmd > /dev/null 2> >(tail -1 >&2) || true
done

# verify reads the whole media of the E01 (inflating each chunk, MD5 on its own thread while the
# next block is read), beside dd of the same media as the raw disk, dd of the E01's own first
# segment, and md5sum of the raw disk (the least any check of the E01's MD5 can take).
hyperfine --warmup 1 --runs "${RUNS:-5}" -N -i --export-markdown "$cache/verify.md" \
  "$cli verify $e01" \
  "dd if=$disk of=/dev/null bs=4M" \
  "dd if=$e01 of=/dev/null bs=4M" \
  "md5sum $disk"
