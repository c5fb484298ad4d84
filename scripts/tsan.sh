#!/usr/bin/env bash
# Builds the engine tests with ThreadSanitizer in a build folder of its own and runs the
# test that drives engines from several threads at once.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${QEL_TSAN_DIR:-build-tsan}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_SANITIZE=thread \
  -DQEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" --target test_engine -j "$(nproc)"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  "$dir/test_engine" --gtest_filter='*Thread*'
