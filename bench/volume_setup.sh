# Sourced by the benchmarks that scan the benchmark volume, with their arguments FILES FOLDERS
# STREAM_SHARE: sets root, files, folders, share, cli, cache and image, building the volume once
# when it is missing (bench/make_volume.sh: root and /dev/fuse) and the command line when it is.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
files=${1:-100000}
folders=${2:-2000}
share=${3:-0.02}
cli="$root/build/tessivar-cli"
cache="$root/bench/.cache"
image=$("$root/bench/make_volume.sh" "$files" "$folders" "$share")
[[ -x "$cli" ]] || "$root/scripts/build.sh" "$root/build"
