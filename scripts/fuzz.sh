#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# and runs each for SECONDS (default 60). Fails on any finding; prints executions and coverage.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     targets: api csv json (default all)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
secs=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(api csv json)
QEL_WITH_CLANG=1 scripts/install-deps.sh
dir=${QEL_FUZZ_DIR:-build-fuzz}
mkdir -p "$dir/obj"
dir=$(cd "$dir" && pwd)
cxx=${QEL_FUZZ_CXX:-clang++-14}
flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -ffp-contract=off
       -fsanitize=address,undefined -fno-sanitize-recover=undefined
       -Iinclude -Iengine -Irules -Ioscillators -Ihost -Ifuzz
       -DQEL_DATA_DIR="\"$root/tests/data\"")

# The library and the price-file reader, instrumented for coverage but without libFuzzer's main.
srcs=(engine/*.cpp rules/*.cpp oscillators/*.cpp host/qelCsv.cpp)
stale() {  # object older than its source or than any header
  [ ! -f "$2" ] || [ "$1" -nt "$2" ] ||
    [ -n "$(find include engine rules oscillators host -name '*.h' -newer "$2" -print -quit)" ]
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
csv_obj="$dir/obj/host_qelCsv.cpp.o"

for t in "${targets[@]}"; do
  case $t in
    api) objs=("${core_objs[@]}") ;;
    json) objs=("${core_objs[@]}" "$csv_obj") ;;
    csv) objs=("$csv_obj") ;;
    *) echo "unknown target $t" >&2; exit 2 ;;
  esac
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "fuzz/fuzz_$t.cpp" "${objs[@]}" -lpthread -o "$dir/fuzz_$t"
done

status=0
summary=()
for t in "${targets[@]}"; do
  work="$dir/corpus/$t"
  mkdir -p "$work" "$dir/artifacts/$t"
  log="$dir/fuzz_$t.log"
  echo "== fuzz_$t for ${secs}s" >&2
  set +e
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$dir/fuzz_$t" "$work" "fuzz/corpus/$t" -max_total_time="$secs" -timeout=25 \
    -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/$t/" >"$log" 2>&1
  rc=$?
  set -e
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{print $2}' | tail -1)
  cov=$(grep -E '^#[0-9]+' "$log" | grep -o 'cov: [0-9]* ft: [0-9]*' | tail -1)
  line="fuzz_$t: ${runs:-?} executions in ${secs}s, ${cov:-no coverage line}"
  if [ $rc -ne 0 ]; then
    status=1
    line="$line -- FINDING (exit $rc), see $log and $dir/artifacts/$t/"
    grep -E 'FINDING|ERROR|runtime error|SUMMARY' "$log" | head -20 >&2 || true
  fi
  summary+=("$line")
done
printf '%s\n' "${summary[@]}"
exit $status
