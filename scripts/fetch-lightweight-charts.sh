#!/usr/bin/env bash
# Fetches the charting library the report page bundles, one pinned version from the npm
# registry, and checks it against the registry's integrity hash before anything uses it.
# Usage: scripts/fetch-lightweight-charts.sh OUT_DIR
# Writes OUT_DIR/lightweight-charts.standalone.production.js and OUT_DIR/LICENSE.
# A copy already in OUT_DIR (or in $QEL_LWC_DIR, for builds without the registry) is checked
# the same way and kept.
set -euo pipefail
version=5.4.0
integrity=sha512-DElrN5H4pUYve0///f+BlhfIZpR9jrBuFp/ti+sawcJZld/0Jy3ydlBg2iDExfYUKP7qyeAkrQtlDuhlMd8LKw==
# The bundle's own hash, so a kept copy is checked too.
js_sha256=c46c8cf0ece6dbb2c827220ac3c4f530b839766b3f87ec604c6e4a4587f48cbd
out=${1:?usage: fetch-lightweight-charts.sh OUT_DIR}
js=lightweight-charts.standalone.production.js
mkdir -p "$out"

sha256of() { sha256sum "$1" | cut -d' ' -f1; }
kept() { [ -f "$1/$js" ] && [ -f "$1/LICENSE" ] && [ "$(sha256of "$1/$js")" = "$js_sha256" ]; }

if kept "$out"; then exit 0; fi
if [ -n "${QEL_LWC_DIR:-}" ] && kept "$QEL_LWC_DIR"; then
  cp "$QEL_LWC_DIR/$js" "$QEL_LWC_DIR/LICENSE" "$out/"
  exit 0
fi
command -v npm >/dev/null || { echo "fetch-lightweight-charts: npm is needed (scripts/install-deps.sh installs it)" >&2; exit 1; }
work=$(mktemp -d -t qelvane-lwc.XXXXXX)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent "lightweight-charts@$version" >/dev/null)
tgz="$work/lightweight-charts-$version.tgz"
got=$(node -e 'const c = require("crypto"), f = require("fs");
process.stdout.write("sha512-" + c.createHash("sha512").update(f.readFileSync(process.argv[1])).digest("base64"));' "$tgz")
if [ "$got" != "$integrity" ]; then
  echo "fetch-lightweight-charts: lightweight-charts $version does not match its pinned integrity" >&2
  exit 1
fi
tar -xzf "$tgz" -C "$work" package/LICENSE "package/dist/$js"
if [ "$(sha256of "$work/package/dist/$js")" != "$js_sha256" ]; then
  echo "fetch-lightweight-charts: the bundle in lightweight-charts $version is not the one pinned" >&2
  exit 1
fi
cp "$work/package/dist/$js" "$work/package/LICENSE" "$out/"
