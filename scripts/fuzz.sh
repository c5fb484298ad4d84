#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# and runs each for SECONDS (default 60), as many at once as there are cores. Fails on any
# finding; prints each target's executions beside its coverage.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     targets: api csv json elf (default all)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
secs=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(api csv json elf)
QEL_WITH_CLANG=1 scripts/install-deps.sh
dir=${QEL_FUZZ_DIR:-build-fuzz}
mkdir -p "$dir/obj"
dir=$(cd "$dir" && pwd)
cxx=${QEL_FUZZ_CXX:-clang++-14}
flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -ffp-contract=off
       -fsanitize=address,undefined -fno-sanitize-recover=undefined
       -Iinclude -I.
       -DQEL_DATA_DIR="\"$root/tests/data\"")

# The library and the price-file reader, instrumented for coverage but without libFuzzer's main.
srcs=(engine/*.cpp rules/*.cpp oscillators/*.cpp host/io/qelCsv.cpp host/io/qelInputFile.cpp host/io/qelResample.cpp
      host/io/qelMemoryBudget.cpp host/io/qelJson.cpp platform/qelDynLib.cpp)
stale() {  # object older than its source or than any header
  [ ! -f "$2" ] || [ "$1" -nt "$2" ] ||
    [ -n "$(find include model engine rules oscillators host platform -name '*.h' -newer "$2" -print -quit)" ]
}
jobs_max=$(nproc)
for src in "${srcs[@]}"; do
  obj="$dir/obj/$(echo "$src" | tr / _).o"
  if stale "$src" "$obj"; then
    while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do wait -n; done
    "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$src" -o "$obj" &
  fi
done
while [ "$(jobs -rp | wc -l)" -gt 0 ]; do wait -n; done
core_objs=()
for s in engine/*.cpp rules/*.cpp oscillators/*.cpp; do core_objs+=("$dir/obj/$(echo "$s" | tr / _).o"); done
csv_obj="$dir/obj/host_io_qelCsv.cpp.o"
file_obj="$dir/obj/host_io_qelInputFile.cpp.o"
resample_obj="$dir/obj/host_io_qelResample.cpp.o"
budget_obj="$dir/obj/host_io_qelMemoryBudget.cpp.o"
json_obj="$dir/obj/host_io_qelJson.cpp.o"
elf_obj="$dir/obj/platform_qelDynLib.cpp.o"

for t in "${targets[@]}"; do
  case $t in
    api) objs=("${core_objs[@]}") ;;
    json) objs=("${core_objs[@]}" "$csv_obj" "$json_obj") ;;
    csv) objs=("$csv_obj" "$file_obj" "$resample_obj" "$budget_obj" "$json_obj") ;;
    elf) objs=("$elf_obj") ;;
    *) echo "unknown target $t" >&2; exit 2 ;;
  esac
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "fuzz/fuzz_$t.cpp" "${objs[@]}" -lpthread -o "$dir/fuzz_$t"
done

run_target() {  # runs one target; its exit code goes to $dir/fuzz_$1.rc
  local t=$1 work="$dir/corpus/$1"
  mkdir -p "$work" "$dir/artifacts/$t"
  set +e
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$dir/fuzz_$t" "$work" "fuzz/corpus/$t" -max_total_time="$secs" -timeout=25 \
    -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/$t/" >"$dir/fuzz_$t.log" 2>&1
  echo $? >"$dir/fuzz_$t.rc"
  set -e
}
# One target per core at a time: each still gets its SECONDS, and the run takes no longer than
# running three of them one after the other did.
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do wait -n; done
  echo "== fuzz_$t for ${secs}s" >&2
  run_target "$t" &
done
while [ "$(jobs -rp | wc -l)" -gt 0 ]; do wait -n; done

status=0
summary=()
for t in "${targets[@]}"; do
  log="$dir/fuzz_$t.log"
  rc=$(cat "$dir/fuzz_$t.rc" 2>/dev/null || echo 99)
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{print $2}' | tail -1)
  cov=$(grep -E '^#[0-9]+' "$log" | grep -o 'cov: [0-9]*' | awk '{print $2}' | tail -1)
  ft=$(grep -E '^#[0-9]+' "$log" | grep -o 'ft: [0-9]*' | awk '{print $2}' | tail -1)
  edges=$(grep -o 'Loaded [0-9]* modules *([0-9]* inline 8-bit counters' "$log" | grep -o '([0-9]*' | tr -d '(' | head -1)
  pct=$(awk -v c="${cov:-0}" -v e="${edges:-0}" 'BEGIN { if (e > 0) printf "%.1f%%", 100 * c / e; else print "?" }')
  line="fuzz_$t: ${runs:-?} executions in ${secs}s, coverage ${cov:-?} of ${edges:-?} edges ($pct), ${ft:-?} features"
  if [ "$rc" -ne 0 ]; then
    status=1
    line="$line -- FINDING (exit $rc), see $log and $dir/artifacts/$t/"
    grep -E 'FINDING|ERROR|runtime error|SUMMARY' "$log" | head -20 >&2 || true
  fi
  summary+=("$line")
done
printf '%s\n' "${summary[@]}"
exit $status
