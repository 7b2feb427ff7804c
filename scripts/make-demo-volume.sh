#!/usr/bin/env bash
# Makes a small NTFS image with planted streams: scripts/make-demo-volume.sh IMAGE
# Writes through an ntfs-3g mount (needs root and /dev/fuse).
set -euo pipefail
image=$1
mnt=$(mktemp -d /tmp/tessivar-demo-mnt.XXXXXX)
trap 'mountpoint -q "$mnt" && umount "$mnt"; rmdir "$mnt"' EXIT

rm -f "$image"
truncate -s 64M "$image"
mkntfs -F -q -Q -L DEMO "$image" >/dev/null 2>&1
ntfs-3g -o streams_interface=windows "$image" "$mnt"

mkdir -p "$mnt/Users/alice/Downloads" "$mnt/Users/alice/Documents" "$mnt/Windows/Temp"
echo "Quarterly figures" > "$mnt/Users/alice/Documents/report.txt"
printf '[ZoneTransfer]\r\nZoneId=3\r\n' > "$mnt/Users/alice/Downloads/setup.exe:Zone.Identifier"
# A tiny PE image hidden behind an innocent text file.
{ printf 'MZ'; head -c 58 /dev/zero; printf '\x40\x00\x00\x00'; printf 'PE\0\0'; head -c 2000 /dev/zero; } \
  > "$mnt/Users/alice/Documents/report.txt:svchost.exe"
printf 'powershell -enc SQBFAFgA\r\n' > "$mnt/Users/alice/Documents/report.txt:run.bat"
printf '%%PDF-1.4\n%%hidden\n' > "$mnt/Users/alice/Documents:invoice.pdf"
printf 'PK\003\004payload' > "$mnt/Windows/Temp:cache.zip"
printf 'notes kept out of sight\n' > "$mnt/:root-note"
echo "plain" > "$mnt/Users/alice/readme.txt"
sync
