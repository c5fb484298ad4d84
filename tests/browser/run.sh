#!/usr/bin/env bash
# The report page in a real browser: writes a report of the real series in tests/data (and one
# file that cannot be read), then drives Debian's Chromium headless through puppeteer-core.
# Usage: tests/browser/run.sh BIN_DIR WORK_DIR
# Exit 77 (skipped) only when no Chromium is installed and none can be.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=${1:?usage: run.sh BIN_DIR WORK_DIR}
work=${2:?usage: run.sh BIN_DIR WORK_DIR}

chromium=""
find_chromium() {
  for c in /usr/bin/chromium /usr/bin/chromium-browser; do
    if [ -x "$c" ]; then chromium=$c; return 0; fi
  done
  return 1
}
if ! find_chromium; then
  "$root/scripts/install-deps.sh" >&2 || true
  if ! find_chromium; then
    echo "chromium is not installed and cannot be installed here: skipped" >&2
    exit 77
  fi
fi
"$root/scripts/install-browser-test-deps.sh" "$work/npm"

run=$(mktemp -d "$work/run.XXXXXX")
trap 'rm -rf "$run"' EXIT
mkdir -p "$run/watch"
cp "$root"/tests/data/*.csv "$run/watch/"
printf 'not,a,price,file\n1,2\n' > "$run/watch/broken.csv"
status=0
"$bin/qelvane" report "$run/watch" --per-file 3 -o "$run/report.html" >"$run/out.txt" 2>&1 || status=$?
if [ "$status" != 1 ]; then  # 1: the page is written and names the file that failed
  cat "$run/out.txt" >&2
  echo "qelvane report ended with $status" >&2
  exit 1
fi
grep -q "broken.csv" "$run/report.html" || { echo "the page does not name the file that failed" >&2; exit 1; }
grep -q "from 4 files" "$run/report.html" || { echo "the heading does not count the 4 files read" >&2; exit 1; }
for theme in light dark; do
  page="$run/report.html"
  if [ "$theme" = dark ]; then
    "$bin/qelvane" report "$run/watch" --per-file 2 --no-outcomes --theme dark -o "$run/dark.html" >/dev/null 2>&1 || true
    page="$run/dark.html"
  fi
  echo "-- $theme"
  NODE_PATH="$work/npm/node_modules" node "$here/report_page.js" "$page" "$chromium" "$run/profile-$theme" \
    "${QEL_REPORT_SHOT:+$QEL_REPORT_SHOT-$theme.png}"
done
