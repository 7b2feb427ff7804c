#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) in build-fuzz/ and runs each for
# SECONDS (default 60): scripts/fuzz.sh [SECONDS] [TARGET...]
# Prints executions, coverage and findings per target; exits non-zero when any target found a
# crash, a hang or runaway memory. A finding is left in build-fuzz/findings/TARGET/: fix it, then
# copy it into tests/fuzz/corpus/TARGET/ so that ctest replays it from then on.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
build=$root/build-fuzz
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(mft_record mft_scan usn_journal backup_records pe_version content_type ini_reader update_answer mountinfo zone_identifier stream_layouts hash_list image evidence)
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSIVAR_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzz-targets -j "$(nproc)" >/dev/null

dictionary_of() {
  case $1 in
    mft_record | mft_scan | image) echo "$root/tests/fuzz/mft.dict" ;;
    *) [[ -f "$root/tests/fuzz/$1.dict" ]] && echo "$root/tests/fuzz/$1.dict" ;;
  esac
}

failed=0
printf '%-16s %12s %8s %8s %6s  %s\n' target executions cov ft secs findings
for t in "${targets[@]}"; do
  work=$build/corpus/$t findings=$build/findings/$t log=$build/logs/$t.log
  mkdir -p "$work" "$findings" "$(dirname "$log")"
  args=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=1024
        -print_final_stats=1 -artifact_prefix="$findings/")
  dict=$(dictionary_of "$t" || true)
  [[ -n "$dict" ]] && args+=(-dict="$dict")
  # New coverage goes to the build folder; the committed corpus is only read.
  status=0
  "$build/tests/fuzz/fuzz_$t" "${args[@]}" "$work" "$root/tests/fuzz/corpus/$t" >"$log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  secs=$(sed -n 's/^stat::.*time.*: *//p' "$log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 || true)
  found=$(find "$findings" -type f | wc -l)
  if ((status != 0)) && ((found == 0)); then found="exit $status"; fi
  printf '%-16s %12s %8s %8s %6s  %s\n' "$t" "${execs:-?}" "$(awk '{print $2}' <<<"$cov")" \
    "$(awk '{print $4}' <<<"$cov")" "$seconds" "$found"
  if ((status != 0)) || [[ "$found" != 0 ]]; then
    failed=1
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$log" | head -5 | sed 's/^/    /' || true
    echo "    log: $log; inputs: $findings/"
  fi
done
exit "$failed"
