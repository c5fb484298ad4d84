#!/usr/bin/env bash
# Builds the benchmarks (release build with debug info, in build-bench/ or $QEL_BENCH_DIR) and
# runs them all on the real data, printing each figure beside its target.
#   scripts/bench.sh            every benchmark
#   scripts/bench.sh --quick    memory run with a scan every 10th bar instead of every bar
#   scripts/bench.sh --diff     also the long differential run (every bar of every series)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
dir=${QEL_BENCH_DIR:-build-bench}
quick=0; diff=0
for a in "$@"; do
  case "$a" in
    --quick) quick=1 ;;
    --diff) diff=1 ;;
    *) echo "usage: $0 [--quick] [--diff]" >&2; exit 2 ;;
  esac
done
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_BUILD_BENCH=ON >/dev/null
cmake --build "$dir" -j "$(nproc)" >/dev/null
out=$(mktemp -d -t qelbench.XXXXXX)
trap 'rm -rf "$out"' EXIT

run() {  # name, then NAME=VALUE settings, then -- and benchmark options
  local name=$1; shift
  local vars=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do vars+=("$1"); shift; done
  [ "${1:-}" = -- ] && shift
  echo "== $name" >&2
  env "${vars[@]}" "$dir/bench/$name" --benchmark_out="$out/$name.json" \
    --benchmark_out_format=json "$@" >&2
}
run bench_engine
# Short runs on a busy machine scatter: the median of five.
run bench_oscillators -- --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
run bench_host
run bench_reading
if [ "$quick" = 1 ]; then run bench_memory QEL_BENCH_SCAN_EVERY=10; else run bench_memory; fi

# qelvane scan over a market of 224 files of 2,000 bars (windows of the bundled series at eight
# price scales): 8 jobs against 1. The runs alternate between the two (a busy moment of the
# machine hits both alike) and each figure is the median of many whole-process wall times. Both
# run on the same cores, all but the first two where there are enough.
echo "== qelvane scan" >&2
python3 scripts/make-universe.py "$out/universe" >/dev/null
read -r s1 s8 < <(python3 - "$dir/bin/qelvane" "$out/universe" <<'PY'
import os, statistics, subprocess, sys, time
program, files = sys.argv[1], sys.argv[2:]
cores = os.cpu_count() or 1
if cores >= 11 and hasattr(os, "sched_setaffinity"):
    os.sched_setaffinity(0, range(2, cores))  # the scans inherit it
times = {"1": [], "8": []}
for _ in range(31):
    for jobs in times:
        t = time.perf_counter()
        subprocess.run([program, "scan", *files, "--jobs", jobs],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        times[jobs].append(time.perf_counter() - t)
print(statistics.median(times["1"]), statistics.median(times["8"]))
PY
)
[ -n "${s8:-}" ] || { echo "bench.sh: timing qelvane scan failed" >&2; exit 1; }

python3 - "$out" "$s1" "$s8" <<'PY'
import json, os, sys
out, s1, s8 = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
rows = []
def load(name):
    with open(os.path.join(out, name + ".json")) as f:
        rows = json.load(f)["benchmarks"]
    # Repeated benchmarks: take the median aggregate under the plain name.
    return {b["name"].split("/")[0].removesuffix("_median"): b for b in rows
            if b.get("run_type") != "aggregate" or b.get("aggregate_name") == "median"}
def ok(v, limit, above=False):
    return "met" if (v >= limit if above else v <= limit) else "NOT MET"
e = load("bench_engine")
for key, label, med, p95 in [("BM_NewBar_1000", "new bar, 1,000 bars (btcusd_h4)", 2.0, None),
                             ("BM_NewBar_10000", "new bar, 10,000 bars (btcusd_h4)", 20.0, 40.0),
                             ("BM_NewBar_10000_minute", "new bar, 10,000 bars (generated minute series)", 20.0, 40.0),
                             ("BM_IntrabarTick_10000", "intrabar tick, 10,000 bars", 1.0, None)]:
    b = e[key]
    rows.append((label + " median", f'{b["median_ms"]:.2f} ms', f"<= {med:g} ms", ok(b["median_ms"], med)))
    if p95:
        rows.append((label + " p95", f'{b["p95_ms"]:.2f} ms', f"<= {p95:g} ms", ok(b["p95_ms"], p95)))
o = load("bench_oscillators")
for key, label in [("BM_Kirrane", "Kirrane"), ("BM_RSITolm", "RSI Tolm"), ("BM_DornRSI", "Dorn RSI")]:
    v = o[key]["calls/s"] / 1e6
    rows.append((label + " add/update calls", f"{v:.2f} M/s", ">= 7 M/s", ok(v, 7.0, True)))
h = load("bench_host")
for key, label, limit in [("BM_HostFullCalculation_10000", "host full calculation, 10,000 bars, 6 studies", 1000),
                          ("BM_RenderPng_1600x900", "render 1600x900 PNG", 300)]:
    v = h[key]["real_time"]
    rows.append((label, f"{v:.0f} ms", f"<= {limit} ms", ok(v, limit)))
r = load("bench_reading")
for key, label, limit in [("BM_Resample_1_5M_MinuteBarsTo1h", "resample 1.5 M one-minute bars to 1h", 1000),
                          ("BM_ReadAndResample_1_5M_MinuteBarsTo1h", "  (with parsing their text)", None)]:
    v = r[key]["real_time"]
    rows.append((label, f"{v:.0f} ms", f"<= {limit} ms" if limit else "", ok(v, limit) if limit else ""))
m = load("bench_memory")["BM_Memory_10000BarsScanEveryBar"]
rows.append(("engine resident memory, 10,000 bars", f'{m["engine_rss_MiB"]:.1f} MiB', "< 50 MiB", ok(m["engine_rss_MiB"], 50)))
rows.append(("  (process peak RSS)", f'{m["rss_peak_MiB"]:.1f} MiB', "", ""))
speedup = s1 / s8 if s8 > 0 else 0
# 6x on 8 cores or more; 0.75x the cores below that.
want = 6.0 if (os.cpu_count() or 1) >= 8 else 0.75 * (os.cpu_count() or 1)
rows.append(("qelvane scan, 224 files: 1 job / 8 jobs", f"{s1 * 1000:.0f} ms / {s8 * 1000:.0f} ms = {speedup:.1f}x", f">= {want:g}x", ok(speedup, want, True)))
w = max(len(r[0]) for r in rows)
print(f'{"figure".ljust(w)}  {"measured":>24}  {"target":>10}  result')
for r in rows:
    print(f"{r[0].ljust(w)}  {r[1]:>24}  {r[2]:>10}  {r[3]}")
PY

if [ "$diff" = 1 ]; then
  echo "== differential run over every bar of every series" >&2
  QEL_DIFF_BARS=0 "$dir/test_differential" --gtest_filter='Replay/Traces.*'
fi
