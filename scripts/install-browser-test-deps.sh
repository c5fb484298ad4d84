#!/usr/bin/env bash
# Installs the browser test's npm packages (puppeteer-core, which drives the installed Chromium
# and downloads no browser) into OUT_DIR/node_modules, exactly as tests/browser/package-lock.json
# pins them, each checked against its integrity hash by npm. Kept when already there.
# Usage: scripts/install-browser-test-deps.sh OUT_DIR
set -euo pipefail
src=$(cd "$(dirname "$0")/../tests/browser" && pwd)
out=${1:?usage: install-browser-test-deps.sh OUT_DIR}
mkdir -p "$out"
if [ -f "$out/node_modules/.qel-lock" ] && cmp -s "$out/node_modules/.qel-lock" "$src/package-lock.json"; then
  exit 0
fi
command -v npm >/dev/null || { echo "install-browser-test-deps: npm is needed (scripts/install-deps.sh installs it)" >&2; exit 1; }
cp "$src/package.json" "$src/package-lock.json" "$out/"
# No install scripts run: nothing is fetched beyond the pinned packages.
(cd "$out" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
cp "$src/package-lock.json" "$out/node_modules/.qel-lock"
