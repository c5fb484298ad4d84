#!/usr/bin/env bash
# Records the traces the differential tests hold the engines to (tests/data/traces): every call of
# the replays of the bundled series, made by the pattern engine with its full rebuild switched on
# (the plain scans) while the engine as it runs checks against it, and by the oscillator engines.
# Read tests/data/traces/README.md first: run it only when a change of behaviour is intended and
# has been reviewed, never to make a failing test pass.
#   scripts/make-traces.sh        then review `git diff tests/data/traces`
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
dir=${QEL_BUILD_DIR:-build-traces}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j 4 --target test_differential
QEL_TRACE_RECORD="$PWD/tests/data/traces" "$dir/test_differential" \
  --gtest_filter='Replay/Traces.*:OscillatorTraces.*:KirraneSequences.Unusual*' --gtest_brief=1
git --no-pager diff --stat -- tests/data/traces
