#!/usr/bin/env bash
# Hunting on the benchmark volume's image: a scan with 100 YARA rules (99 on random strings, one on
# the "%PDF-1.4" that make_volume.py plants in a fifth of its streams) and a 10,000-line known-good
# list, against the plain scan, with peak memory; the same with whole-stream module rules (hash,
# math) added; and `yara -r` with the same rules over the same streams extracted to a folder, as
# the peer figure. Last, the peak memory of loading a 2,000,000-line sha256sum list.
# usage: sudo bench/hunting_bench.sh [FILES] [FOLDERS] [STREAM_SHARE]   (the volume of mount_bench.sh, built when missing)
# Needs root and /dev/fuse (the streams are extracted through a read-only ntfs-3g mount) and hyperfine.
set -euo pipefail
source "$(dirname "$0")/volume_setup.sh"

work="$cache/hunting"
mkdir -p "$work"
rules="$work/rules.yar"
good="$work/known-good.txt"
python3 - "$rules" "$good" <<'PY'
import hashlib, random, sys
rng = random.Random(7)
with open(sys.argv[1], "w") as f:
    for i in range(99):
        word = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz0123456789") for _ in range(12))
        f.write(f'rule Random{i:02d} {{ strings: $a = "{word}" condition: $a }}\n')
    f.write('rule PlantedMarker { meta: tessivar_level = "need analysis" strings: $a = "%PDF-1.4" condition: $a }\n')
with open(sys.argv[1].replace(".yar", "-modules.yar"), "w") as f:
    f.write('import "hash"\nimport "math"\n')  # imports come before any rule
    f.write(open(sys.argv[1]).read())
    for i in range(4):
        f.write(f'rule HashOf{i} {{ condition: hash.md5(0, filesize) == "{rng.getrandbits(128):032x}" }}\n')
    f.write('rule Packed { condition: filesize > 4096 and math.entropy(0, filesize) > 7.9 }\n')
with open(sys.argv[2], "w") as f:
    f.write("# 9,999 random SHA-256 and the MD5 of the plain notes make_volume.py writes\n")
    for _ in range(9999):
        f.write("%064x\n" % rng.getrandbits(256))
    f.write(hashlib.md5(b"plain text notes\n" * 20).hexdigest() + "\n")
PY

# The peer reads the same streams, each a file of its own.
streams="$work/streams"
if [[ ! -d "$streams" ]]; then
  mnt="$work/mnt"
  mkdir -p "$mnt" "$streams.tmp"
  ntfs-3g -o ro,streams_interface=windows "$image" "$mnt"
  trap 'mountpoint -q "$mnt" && umount "$mnt"' EXIT
  "$cli" scan --json --no-rating --via-mount "$mnt" |
    python3 -c '
import json, shutil, sys
rows = json.load(sys.stdin)["rows"]
for i, row in enumerate(rows):
    shutil.copyfile(row["stream_path"], "%s/%06d" % (sys.argv[1], i))
print(len(rows), "streams extracted")' "$streams.tmp"
  umount "$mnt"
  trap - EXIT
  mv "$streams.tmp" "$streams"
fi

hunt=(--yara "$rules" --known-good "$good")
modules="${rules%.yar}-modules.yar"
hunt_modules=(--yara "$modules" --known-good "$good")
hyperfine --warmup 1 --runs "${RUNS:-10}" -N -i --export-markdown "$cache/hunting.md" \
  "$cli scan --json $image" \
  "$cli scan --json ${hunt[*]} $image" \
  "$cli scan --json ${hunt_modules[*]} $image" \
  "yara -r -w $rules $streams" \
  "yara -r -w $modules $streams"

for cmd in "$cli scan --json $image" "$cli scan --json ${hunt[*]} $image" "yara -r -w $rules $streams"; do
  /usr/bin/time -f "%M KiB peak, %e s: $cmd" $cmd > /dev/null 2> >(tail -1 >&2) || true
done
"$cli" scan --json "${hunt[@]}" "$image" | python3 -c '
import json, sys
d = json.load(sys.stdin)
rows = d["rows"]
print(len(rows), "rows;", sum(1 for r in rows if r["yara"]), "matched a rule;",
      sum(1 for r in rows if r["threat_info"] == "Known Stream File"), "known")' || true

# A list in the form the checksum tools print, two million lines: the memory it holds.
big="$work/sha256sums.txt"
[[ -f "$big" ]] || python3 -c '
import random, sys
rng = random.Random(11)
with open(sys.argv[1], "w") as f:
    for i in range(2000000):
        f.write("%064x  file%07d.bin\n" % (rng.getrandbits(256), i))' "$big"
empty=$(mktemp -d)
/usr/bin/time -f "%M KiB peak, %e s: a scan of an empty folder with a 2,000,000-line sha256sum list" \
  "$cli" scan --json --known-bad "$big" "$empty" > /dev/null 2> >(tail -1 >&2) || true
rmdir "$empty"
