#!/usr/bin/env bash
# Builds the Windows x64 forms (qelcore_64.dll, QEL_Sierra_64.dll, qelvane.exe and their tests)
# with mingw-w64 into build-win64/ (or $QEL_WIN_BUILD_DIR) and packs
# build-win64/qelvane-<version>-win64.zip. Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
QEL_WITH_WINDOWS=1 scripts/install-deps.sh
dir=${QEL_WIN_BUILD_DIR:-build-win64}
# -O2 without debug information: the code the Linux build runs, in small files.
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DQEL_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build "$dir" -j "${QEL_JOBS:-$(nproc)}"
ls "$dir"/qelvane-*-win64.zip
