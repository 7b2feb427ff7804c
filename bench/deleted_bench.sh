#!/usr/bin/env bash
# Times `scan --deleted` against the plain scan of the same image: the benchmark volume with
# DELETED of its files removed through ntfs-3g (every n-th file, those with named streams among
# them), built once into bench/.cache. Also times fls -r -p -d, which lists deleted files too.
# usage: bench/deleted_bench.sh [DELETED] [FILES] [FOLDERS] [STREAM_SHARE]   (root and /dev/fuse)
set -euo pipefail
deleted=${1:-10000}
shift || true
source "$(dirname "$0")/volume_setup.sh"

pruned="$cache/$(basename "$image" .img)-deleted$deleted.img"
if [[ ! -f "$pruned" ]]; then
  echo "building $pruned ..." >&2
  cp --sparse=always "$image" "$pruned.tmp"
  mnt=$(mktemp -d "$cache/prune-mnt.XXXXXX")
  trap 'mountpoint -q "$mnt" && umount "$mnt"; rmdir "$mnt"' EXIT
  ntfs-3g -o streams_interface=windows "$pruned.tmp" "$mnt"
  python3 - "$mnt" "$files" "$folders" "$deleted" <<'PY'
import os, sys
mount, files, folders, deleted = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
step = max(1, files // deleted)
dirs = {}
for root, subdirs, names in os.walk(mount):
    for d in subdirs:
        dirs[d] = os.path.join(root, d)
gone = 0
for i in range(0, files, step):
    if gone == deleted:
        break
    os.remove(os.path.join(dirs[f"dir{i % folders:05d}"], f"file{i:06d}.dat"))
    gone += 1
print(f"{gone} files deleted")
PY
  umount "$mnt"
  mv "$pruned.tmp" "$pruned"
fi

hyperfine --warmup 1 --runs "${RUNS:-10}" -N -i --export-markdown "$cache/deleted.md" \
  "$cli scan --json $pruned" \
  "$cli scan --json --deleted $pruned" \
  "fls -r -p -d $pruned"

for cmd in "$cli scan --json $pruned" "$cli scan --json --deleted $pruned"; do
  /usr/bin/time -f "%M KiB peak, %e s: $cmd" $cmd > /dev/null 2> >(tail -1 >&2) || true
done
