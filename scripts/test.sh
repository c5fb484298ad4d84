#!/usr/bin/env bash
# Builds and runs every test. Under CI it also runs the suite once more with
# AddressSanitizer and UndefinedBehaviorSanitizer, in a build folder of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
werror=OFF
[ "${CI:-}" = true ] && werror=ON
QEL_BUILD_DIR=build scripts/build.sh -DQEL_WERROR=$werror
ctest --test-dir build --output-on-failure -j "$(nproc)"
if [ "${CI:-}" = true ] || [ "${QEL_WINDOWS:-0}" = 1 ]; then
  # The Windows forms, cross-built with mingw-w64 and tested under Wine.
  QEL_LINUX_QELVANE=$PWD/build/bin/qelvane scripts/test-windows.sh
fi
if [ "${CI:-}" = true ] || [ "${QEL_SANITIZERS:-0}" = 1 ]; then
  QEL_BUILD_DIR=build-asan QEL_BUILD_TYPE=Debug scripts/build.sh -DQEL_WERROR=$werror \
    -DQEL_SANITIZE=address,undefined -DQEL_BUILD_BENCH=OFF
  # The differential replays check bits, which the plain build does over every recorded bar;
  # here they look for memory faults, for which the first 500 of each series go through every path.
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 QEL_DIFF_BARS=500 \
    ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
fi
if [ "${CI:-}" = true ]; then
  scripts/tsan.sh
fi
if [ "${CI:-}" = true ]; then
  scripts/fuzz.sh 60
  scripts/stress.sh
  scripts/resources.sh
fi
