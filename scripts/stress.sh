#!/usr/bin/env bash
# Builds the reliability tests with ThreadSanitizer in a build folder of its own and runs the
# eight-thread stress test on own and on shared handles. Fails on any race or wrong result.
#   QEL_STRESS_CALLS   calls per thread (default 10000)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
dir=${QEL_STRESS_DIR:-build-tsan-stress}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_SANITIZE=thread \
  -DQEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" --target test_reliability -j "$(nproc)"
QEL_STRESS_CALLS=${QEL_STRESS_CALLS:-10000} \
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 report_signal_unsafe=0" \
  "$dir/test_reliability" --gtest_filter='StressTest.*'
