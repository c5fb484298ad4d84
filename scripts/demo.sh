#!/usr/bin/env bash
# Builds the project and runs the demo on the bundled sample.
set -euo pipefail
cd "$(dirname "$0")/.."
QEL_BUILD_DIR=build scripts/build.sh >/dev/null
exec build/bin/qelvane demo "$@"
