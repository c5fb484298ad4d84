#!/usr/bin/env bash
# Resource checks: 10,000 create/feed/close cycles of each family must give back every byte
# (heap counts in a plain build, and the leak checker), one pattern engine fed 100,000 real bars
# must stay within its memory bound (peak RSS printed by /usr/bin/time), a scan holds a price
# file at most twice (peak RSS at most 2x the file and a fixed amount, on one job and on
# several), and three files on three jobs stay within --max-memory (the sum over the processes).
#   QEL_RESOURCE_CYCLES (10000)  QEL_LONGRUN_BARS (100000)  QEL_LONGRUN_DENSE (10000)
#   QEL_LONGRUN_SPARSE (20000): scans every 100 bars up to DENSE bars, every SPARSE after.
#   QEL_SCAN_FILE_MB (100): size of the files the scan memory checks read.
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
cmake --build "$plain" --target test_reliability qelvane -j "$(nproc)"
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
[ $status -ne 0 ] && exit $status

# The highest sum of the resident sizes (KiB) of a command and its children, sampled.
peak_of_tree() {
  "$@" >/dev/null 2>"$work/err" &
  local pid=$! peak=0 now
  while kill -0 "$pid" 2>/dev/null; do
    now=$(ps -o rss= -p "$pid" --ppid "$pid" 2>/dev/null | awk '{t += $1} END {print t + 0}')
    [ "$now" -gt "$peak" ] && peak=$now
    sleep 0.01
  done
  wait "$pid" || true
  echo "$peak"
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mb=${QEL_SCAN_FILE_MB:-100}
# Minute bars as an export writes them: epoch seconds, two decimals, volume; about 48 bytes a line.
awk -v bytes=$((mb * 1048576)) 'BEGIN {
  srand(7); print "Date,Open,High,Low,Close,Volume"; p = 3000; n = 32
  for (t = 1500000000; n < bytes; t += 60) {
    p += int(rand() * 3) - 1
    line = sprintf("%d,%.2f,%.2f,%.2f,%.2f,%d", t, p, p + 0.5, p - 0.5, p + 0.25, int(rand() * 999) + 1)
    print line; n += length(line) + 1
  }
}' >"$work/a.csv"
cp "$work/a.csv" "$work/b.csv"
cp "$work/a.csv" "$work/c.csv"
size_kib=$(($(stat -c %s "$work/a.csv") / 1024))
fixed_kib=$((48 * 1024))
qelvane="$plain/bin/qelvane"
for jobs in 1 4; do
  rss=$(/usr/bin/time -f %M "$qelvane" scan --jobs $jobs "$work/a.csv" 2>&1 >/dev/null | tail -1)
  echo "== scan of a $mb MB file on $jobs job(s): peak RSS $rss KiB (at most $((2 * size_kib + fixed_kib)))" >&2
  [ "$rss" -le $((2 * size_kib + fixed_kib)) ] || { echo "holds the file more than twice" >&2; exit 1; }
done
# Three files on three jobs, a budget that takes them: each job's share is 2.2 files.
budget_kib=$((3 * 22 * size_kib / 10))
peak=$(peak_of_tree "$qelvane" scan --jobs 3 --max-memory $((budget_kib * 1024)) "$work/a.csv" "$work/b.csv" "$work/c.csv")
echo "== three $mb MB files on 3 jobs: peak $peak KiB in all, --max-memory $budget_kib KiB" >&2
[ -s "$work/err" ] && { cat "$work/err" >&2; exit 1; }
[ "$peak" -le "$budget_kib" ] || { echo "over the budget" >&2; exit 1; }
# Three sparse files without a line end (read, then refused at line 1), within the same budget.
for f in s1 s2 s3; do truncate -s "${mb}M" "$work/$f.csv"; done
peak=$(peak_of_tree "$qelvane" scan --jobs 3 --max-memory $((budget_kib * 1024)) "$work/s1.csv" "$work/s2.csv" "$work/s3.csv")
echo "== three sparse $mb MB files on 3 jobs: peak $peak KiB in all" >&2
[ "$(grep -c 'a line longer than 65536 bytes' "$work/err")" = 3 ] || { cat "$work/err" >&2; exit 1; }
[ "$peak" -le "$budget_kib" ] || { echo "over the budget" >&2; exit 1; }
