#!/usr/bin/env bash
# Installs a fresh build into a temporary prefix, builds examples/scan_csv.c against the
# installed tree with find_package(qelcore) and with pkg-config, runs both on a real price file
# and checks what they print against the installed qelvane and the Python binding.
#   scripts/test-install.sh [FILE.csv]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
data=${QELVANE_DATA_DIR:-$repo/tests/data}
file=${1:-$data/aapl_daily_2013.csv}
[ -f "$file" ] || { echo "test-install: no price file $file" >&2; exit 1; }
file=$(cd "$(dirname "$file")" && pwd)/$(basename "$file")

work=$(mktemp -d -t qelvane-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
jobs=$(nproc 2>/dev/null || echo 2)
fail() { echo "test-install: FAIL: $*" >&2; exit 1; }

echo "== configure, build and install into $prefix"
cmake -S "$repo" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=OFF \
  -DQEL_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >"$work/configure.log" ||
  { cat "$work/configure.log"; fail "configure"; }
cmake --build "$work/build" -j "$jobs" >"$work/build.log" 2>&1 || { tail -50 "$work/build.log"; fail "build"; }
cmake --install "$work/build" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }

for f in lib/libqelcore_64.so lib/libQEL_Sierra_64.so include/qelcore.h bin/qelvane \
         lib/cmake/qelcore/qelcoreConfig.cmake lib/cmake/qelcore/qelcoreConfigVersion.cmake \
         lib/pkgconfig/qelcore.pc share/qelvane/data/spx_daily.csv share/qelvane/data/README.md \
         lib/python3/site-packages/qelvane/__init__.py; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
# Nothing may still point into the build tree.
if readelf -d "$prefix/bin/qelvane" | grep -q "$work/build"; then fail "qelvane keeps the build's RPATH"; fi

echo "== example with find_package(qelcore)"
cmake -S "$repo/examples" -B "$work/example-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS=-Werror >"$work/example.log" ||
  { cat "$work/example.log"; fail "configure the example"; }
cmake --build "$work/example-cmake" >>"$work/example.log" 2>&1 || { cat "$work/example.log"; fail "build the example"; }

echo "== example with pkg-config"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
[ "$(pkg-config --modversion qelcore)" = "$(grep -m1 '^project' "$repo/CMakeLists.txt" | sed 's/.*VERSION \([0-9.]*\).*/\1/')" ] ||
  fail "pkg-config gives version $(pkg-config --modversion qelcore)"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror -o "$work/scan_csv_pc" "$repo/examples/scan_csv.c" \
  $(pkg-config --cflags --libs qelcore) -Wl,-rpath,"$prefix/lib" || fail "pkg-config build"

echo "== run on $file"
"$work/example-cmake/scan_csv" "$file" >"$work/out-cmake.txt" || fail "scan_csv (find_package) failed"
"$work/scan_csv_pc" "$file" >"$work/out-pc.txt" || fail "scan_csv (pkg-config) failed"
cmp -s "$work/out-cmake.txt" "$work/out-pc.txt" || fail "the two builds of the example disagree"
cat "$work/out-cmake.txt"

# The example's counts and pattern lines must agree with the installed program's JSON Lines.
"$prefix/bin/qelvane" scan "$file" >"$work/program.jsonl" || fail "installed qelvane scan failed"
read -r _ confirmed _ pending _ potential < <(sed -n 2p "$work/out-cmake.txt")
for kind in confirmed pending potential; do
  want=$(grep -c "\"list\":\"$kind\"" "$work/program.jsonl" || true)
  got=${!kind}
  [ "$got" = "$want" ] || fail "$kind: the example counts $got, qelvane scan $want"
done
lines=$(($(wc -l <"$work/out-cmake.txt") - 2))
[ "$lines" = $((confirmed + pending + potential)) ] || fail "the example printed $lines patterns"
[ $((confirmed + pending + potential)) -gt 0 ] || fail "no patterns in $file"
# Every pattern line names a type and carries finite prices.
if grep -vE '^(bars|confirmed [0-9])' "$work/out-cmake.txt" | grep -E ' \? |nan|inf' >/dev/null; then
  fail "a pattern line has an unknown type or a non-finite price"
fi

echo "== installed program finds its plug-in and the sample"
(cd "$work" && "$prefix/bin/qelvane" studies >"$work/studies.txt" 2>&1) ||
  { cat "$work/studies.txt"; fail "installed qelvane cannot load its plug-in"; }
(cd "$work" && "$prefix/bin/qelvane" demo --out "$work/demo" >"$work/demo.txt" 2>&1) ||
  { cat "$work/demo.txt"; fail "installed qelvane demo failed"; }
[ -s "$work/demo/spx_daily_chart.png" ] || fail "the demo wrote no chart"

if command -v python3 >/dev/null; then
  echo "== installed Python binding"
  (cd "$work" && env -u QELVANE_LIBRARY PYTHONPATH="$prefix/lib/python3/site-packages" python3 - "$file" "$prefix" <<'PY'
import os, sys
import qelvane
prefix = os.path.realpath(sys.argv[2])
assert os.path.realpath(qelvane.library_path()) == os.path.join(prefix, "lib", qelvane.LIBRARY_FILE), qelvane.library_path()
found = qelvane.scan(qelvane.read_csv(sys.argv[1]))
print("python scan:", len(found), "patterns")
PY
  ) || fail "the installed Python binding"
fi
echo "test-install: OK"
