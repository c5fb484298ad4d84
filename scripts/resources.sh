#!/usr/bin/env bash
# Resource checks: 10,000 create/feed/close cycles of each family must give back every byte
# (heap counts in a plain build, and the leak checker), and one pattern engine fed 100,000
# real bars must stay within its memory bound (peak RSS printed by /usr/bin/time).
#   QEL_RESOURCE_CYCLES (10000)  QEL_LONGRUN_BARS (100000)  QEL_LONGRUN_DENSE (10000)
#   QEL_LONGRUN_SPARSE (20000): scans every 100 bars up to DENSE bars, every SPARSE after.
#   QEL_RESOURCES_DIR, QEL_LSAN_DIR: build folders (plain, leak-checked).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export QEL_RESOURCE_CYCLES=${QEL_RESOURCE_CYCLES:-10000}
export QEL_LONGRUN_BARS=${QEL_LONGRUN_BARS:-100000}
export QEL_LONGRUN_DENSE=${QEL_LONGRUN_DENSE:-10000}
export QEL_LONGRUN_SPARSE=${QEL_LONGRUN_SPARSE:-20000}

# Reuse the test run's plain and AddressSanitizer builds when they are there (AddressSanitizer
# carries the leak checker); otherwise configure folders of our own.
plain=${QEL_RESOURCES_DIR:-}
if [ -z "$plain" ]; then
  if [ -f build/CMakeCache.txt ]; then plain=build; else plain=build-resources; fi
fi
leak=${QEL_LSAN_DIR:-}
if [ -z "$leak" ]; then
  if grep -qs 'QEL_SANITIZE:STRING=address' build-asan/CMakeCache.txt; then leak=build-asan; else leak=build-lsan; fi
fi
[ -f "$plain/CMakeCache.txt" ] ||
  cmake -S . -B "$plain" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$plain" --target test_reliability -j "$(nproc)"
[ -f "$leak/CMakeCache.txt" ] ||
  cmake -S . -B "$leak" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_SANITIZE=leak \
    -DQEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$leak" --target test_reliability -j "$(nproc)"

echo "== $QEL_RESOURCE_CYCLES cycles per family, heap counted ($plain)" >&2
"$plain/test_reliability" --gtest_filter='ResourceTest.Cycles*'
echo "== $QEL_RESOURCE_CYCLES cycles per family under the leak checker ($leak)" >&2
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=exitcode=23 "$leak/test_reliability" \
  --gtest_filter='ResourceTest.Cycles*'
echo "== one engine, $QEL_LONGRUN_BARS bars" >&2
log=$(mktemp)
status=0
/usr/bin/time -v "$plain/test_reliability" --gtest_filter='ResourceTest.LongRun*' 2>"$log" || status=$?
grep -E 'Maximum resident set size|Elapsed' "$log" >&2
[ $status -ne 0 ] && cat "$log" >&2
rm -f "$log"
exit $status
