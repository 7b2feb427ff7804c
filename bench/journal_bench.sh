#!/usr/bin/env bash
# Times `tessivar-cli journal` on a 32 MiB change journal ($J, version 2 records after a 64 MiB
# sparse start) in an NTFS image, and on the same bytes as a copied $J file, against The Sleuth
# Kit's `usnjls`; prints MB/s of journal read. The journal is written from the documented record
# layout and placed with libntfs-3g's API (the test helper, compiled here once).
# usage: bench/journal_bench.sh            (RUNS=N for more hyperfine runs; kept in bench/.cache/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cli="${TESSIVAR_CLI:-$root/build/tessivar-cli}"
cache="$root/bench/.cache/journal"
mkdir -p "$cache"
image="$cache/journal.img" journal="$cache/J" placer="$cache/place_journal"
# The sparse start stays below the volume's size: usnjls refuses a run longer than the volume.
journal_bytes=$((32 << 20)) sparse=$((64 << 20))

if [ ! -f "$image" ] || [ ! -f "$journal" ]; then
  # Version 2 records of files 64-8255 in the root folder; every third touches a named stream.
  python3 - "$journal" "$journal_bytes" "$sparse" <<'PY'
import struct, sys
path, size, base = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
reasons = [0x20, 0x100, 0x80000002, 0x200000, 0x8000, 0x80000000]
out = bytearray()
i = 0
while len(out) < size:
    name = ("file-%06d.txt" % i).encode("utf-16-le")
    length = (60 + len(name) + 7) // 8 * 8
    if len(out) % 4096 + length > 4096:
        out += b"\0" * (4096 - len(out) % 4096)
        continue
    usn = base + len(out)
    record = struct.pack("<IHHQQqqIIIIHH", length, 2, 0, (1 << 48) | (64 + i % 8192), (5 << 48) | 5, usn,
                         133000000000000000 + i * 10000, reasons[i % len(reasons)], 0, 0, 0x20, len(name), 60) + name
    out += record + b"\0" * (length - len(record))
    i += 1
open(path, "wb").write(out[:size])
PY
  g++ -std=c++20 -O2 -I "$root/tests" -I "$root" -x c++ - -o "$placer" $(pkg-config --cflags --libs libntfs-3g) <<'CPP'
#include <fstream>
#include <iostream>
#include <sstream>
#include "support/usn_journal_builder.h"
int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::string error;
  if (!tessivar::test::PlaceUsnJournal(argv[1], bytes.str(), std::stoull(argv[3]), &error)) {
    std::cerr << error << "\n";
    return 1;
  }
  return 0;
}
CPP
  rm -f "$image"
  truncate -s 128M "$image"
  mkntfs -F -q -Q "$image" > /dev/null 2>&1
  "$placer" "$image" "$journal" "$sparse"
fi
inode="$(ifind -n '/$Extend/$UsnJrnl' "$image")"
echo "journal: $(stat -c %s "$journal") bytes after a $sparse-byte sparse start; \$UsnJrnl is record $inode"

hyperfine --warmup 1 --runs "${RUNS:-5}" -N -i --export-json "$cache/journal.json" \
  --export-markdown "$cache/journal.md" \
  "$cli journal $image" \
  "$cli journal --all-events --json $image" \
  "$cli journal --all-events --jsonl --usn-journal $journal" \
  "usnjls $image $inode" \
  "usnjls -m $image $inode"

python3 - "$cache/journal.json" "$journal_bytes" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
for r in results:
    print("%-70s %7.3f s  %6.0f MB/s" % (r["command"][-70:], r["mean"], int(sys.argv[2]) / r["mean"] / 1e6))
PY
for cmd in "$cli journal --all-events --json $image" "usnjls $image $inode"; do
  /usr/bin/time -f "%M KiB peak, %e s: $cmd" $cmd > /dev/null 2> >(tail -1 >&2) || true
done
