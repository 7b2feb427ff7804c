#!/usr/bin/env bash
# Makes a small NTFS image with planted streams, without mounting it (no root needed):
# scripts/make-demo-volume.sh IMAGE
set -euo pipefail
image=$1
src=$(mktemp -d /tmp/tessivar-demo-src.XXXXXX)
trap 'rm -rf "$src"' EXIT

rm -f "$image"
truncate -s 16M "$image"
mkntfs -F -q -Q -L DEMO "$image" >/dev/null 2>&1

# put FILE-IN-VOLUME [STREAM] CONTENT-FILE
put() {
  if [[ $# -eq 3 ]]; then ntfscp -q -N "$2" "$image" "$3" "$1"; else ntfscp -q "$image" "$2" "$1"; fi
}

printf 'Quarterly figures\n' > "$src/report"
printf 'plain\n' > "$src/plain"
printf 'MZ downloaded installer\n' > "$src/setup"
printf '[ZoneTransfer]\r\nZoneId=3\r\n' > "$src/zone"
# A small PE image: DOS header pointing at a PE header, padded to a full head.
{ printf 'MZ'; head -c 58 /dev/zero; printf '\x40\x00\x00\x00'; printf 'PE\0\0'; head -c 2000 /dev/zero; } > "$src/pe"
printf 'powershell -enc SQBFAFgA\r\n' > "$src/script"
printf '%%PDF-1.4\n%%hidden\n' > "$src/pdf"
printf 'PK\003\004payload' > "$src/zip"
printf 'notes kept out of sight\n' > "$src/note"

put report.txt "$src/report"
put report.txt svchost.exe "$src/pe"
put report.txt run.bat "$src/script"
put setup.exe "$src/setup"
put setup.exe Zone.Identifier "$src/zone"
put invoice.txt "$src/plain"
put invoice.txt invoice.pdf "$src/pdf"
put cache.dat "$src/plain"
put cache.dat cache.zip "$src/zip"
put readme.txt "$src/plain"
# The root folder's own stream (record 5 is the root folder).
ntfscp -q -i -N root-note "$image" "$src/note" 5
