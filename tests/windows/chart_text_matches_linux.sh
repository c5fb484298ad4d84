#!/usr/bin/env bash
# The Windows chart, drawn under Wine, shows its text as the Linux chart of the same file and
# view does: header, price axis, dates, point letters, ratios and zone labels (compared in the
# pixels of both pictures by chart_text_compare). The price file is made here, so neither
# program has seen it before: an hourly random walk with a swing, seeded.
#   chart_text_matches_linux.sh LINUX_QELVANE WINDOWS_QELVANE_EXE CHART_TEXT_COMPARE_EXE WINE64
set -euo pipefail
linux=$1 windows=$2 compare=$3 wine=$4
[ -x "$linux" ] || { echo "no Linux program at $linux"; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cd "$out"
# Debian's python, whichever python3 comes first on PATH.
/usr/bin/python3 - >walk.csv <<'EOF'
import datetime, math, random
r = random.Random(2)
t = datetime.datetime(2031, 3, 3)
p = 87.5
print("Date,Open,High,Low,Close,Volume")
for i in range(700):
    o = p
    c = max(1.0, o * (1 + r.gauss(0, 0.006) + 0.003 * math.sin(i / 23.0)))
    h = max(o, c) * (1 + abs(r.gauss(0, 0.002)))
    l = min(o, c) * (1 - abs(r.gauss(0, 0.002)))
    print(f"{t:%Y-%m-%d %H:%M},{o:.2f},{h:.2f},{l:.2f},{c:.2f},{r.randint(100, 9000)}")
    p = c
    t += datetime.timedelta(hours=1)
EOF
# The same chart with every label colour changed (leg letters, ratios, zone texts): the pixels
# that change are the labels.
recolour=()
for n in 37 38 39 41 42 43 48; do recolour+=(--input "$n=0,200,255"); done
fail=0 n=0
# The newest bars, where zone labels make room on the right; bars scrolled back, with an
# earlier pattern; the dark theme.
views=("" "--to 2031-03-18 --last 200" "--theme dark")
for view in "${views[@]}"; do
  read -ra args <<<"$view"
  n=$((n + 1))
  "$linux" chart walk.csv -o "l$n.png" "${args[@]}" >/dev/null
  "$linux" chart walk.csv -o "l${n}r.png" "${args[@]}" "${recolour[@]}" >/dev/null
  "$wine" "$windows" chart walk.csv -o "w$n.png" "${args[@]}" >/dev/null 2>"w$n.err"
  "$wine" "$windows" chart walk.csv -o "w${n}r.png" "${args[@]}" "${recolour[@]}" >/dev/null 2>>"w$n.err"
  echo "== chart ${view:-(newest bars)}"
  # Nothing said about fonts: the prefix has the ones the chart asks for.
  if grep -q '^qelvane:' "w$n.err"; then cat "w$n.err"; fail=1; fi
  "$wine" "$compare" "l$n.png" "l${n}r.png" "w$n.png" "w${n}r.png" || fail=1
done
# QEL_KEEP_CHARTS=DIR keeps the pictures to look at.
if [ -n "${QEL_KEEP_CHARTS:-}" ]; then
  mkdir -p "$QEL_KEEP_CHARTS" && cp ./*.png "$QEL_KEEP_CHARTS"/
  echo "charts kept in $QEL_KEEP_CHARTS"
fi
[ $fail -eq 0 ] && echo "$n charts: the Windows text matches the Linux text"
exit $fail
