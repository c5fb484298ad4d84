#!/usr/bin/env bash
# Builds the Windows forms and runs their tests under Wine, in a throwaway Wine prefix inside
# the build folder, made once per run. The scan comparison runs the Linux program too:
# build/bin/qelvane (or $QEL_LINUX_QELVANE), built here alone when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${QEL_WIN_BUILD_DIR:-build-win64}
jobs=${QEL_JOBS:-$(nproc)}
linux=${QEL_LINUX_QELVANE:-$PWD/build/bin/qelvane}
if [ ! -x "$linux" ]; then
  scripts/install-deps.sh
  cmake -S . -B build-linux-ref -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_BUILD_TESTS=OFF \
    -DQEL_BUILD_BENCH=OFF >/dev/null
  cmake --build build-linux-ref -j "$jobs" --target qelvane
  linux=$PWD/build-linux-ref/bin/qelvane
fi
werror=OFF
[ "${CI:-}" = true ] && werror=ON
QEL_JOBS=$jobs scripts/build-windows.sh -DQEL_LINUX_QELVANE="$linux" -DQEL_WERROR=$werror

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
export WINEPREFIX=$PWD/$dir/wineprefix WINEDEBUG=-all
rm -rf "$WINEPREFIX"
"$wine" wineboot -i >/dev/null 2>&1 || { echo "wineboot -i failed (is wine64 installed?)" >&2; exit 1; }
# The charts ask for Tahoma. Debian's fonts-wine has Wine's own (and Microsoft Sans Serif, GDI+'s
# generic sans-serif face), which this Wine does not find by itself: they go into the prefix's
# font folder. Wine finds the system's fontconfig fonts (fonts-dejavu-core) without help: the
# sun that marks a pattern's terminal bar, which Wine's Tahoma lacks, comes from DejaVu Sans.
fonts=/usr/share/wine/fonts
ls "$fonts"/tahoma.ttf "$fonts"/tahomabd.ttf >/dev/null || { echo "no Wine fonts in $fonts (fonts-wine)" >&2; exit 1; }
cp "$fonts"/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
status=0
ctest --test-dir "$dir" --output-on-failure -j "$jobs" || status=$?
"$(dirname "$wine")/wineserver" -k 2>/dev/null || true
exit $status
