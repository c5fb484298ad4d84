#!/usr/bin/env bash
# The zip holds the program, both DLLs side by side, the header, the sample and the read-me,
# and the demo runs from the unpacked folder (under Wine), wherever the working folder is.
#   zip_demo.sh ZIP WINE64
set -euo pipefail
zip=$1 wine=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && cmake -E tar xf "$zip")
top=$(basename "$zip" .zip)
want="$top/QEL_Sierra_64.dll $top/README-Windows.txt $top/data/README.md $top/data/spx_daily.csv
$top/include/qelcore.h $top/qelcore_64.dll $top/qelvane.exe"
have=$(cd "$work" && find "$top" -type f | LC_ALL=C sort | tr '\n' ' ')
if [ "$(echo $have)" != "$(echo $want | tr ' ' '\n' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')" ]; then
  echo "zip holds: $have"
  echo "expected:  $want"
  exit 1
fi
mkdir "$work/elsewhere"
cd "$work/elsewhere"
"$wine" "$work/$top/qelvane.exe" demo --out out >"$work/demo.log" 2>&1 || { cat "$work/demo.log"; exit 1; }
for f in spx_daily_patterns.jsonl spx_daily_patterns.txt spx_daily_chart.png; do
  [ -s "out/$f" ] || { echo "demo wrote no $f"; cat "$work/demo.log"; exit 1; }
done
head -c 8 out/spx_daily_chart.png | od -An -tx1 | grep -q '89 50 4e 47 0d 0a 1a 0a' || { echo "not a PNG"; exit 1; }
grep -q '"list":"confirmed"' out/spx_daily_patterns.jsonl || { echo "no confirmed pattern in the demo's scan"; exit 1; }
echo "zip contents and demo as expected"
