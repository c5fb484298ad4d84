#!/usr/bin/env bash
# The Windows program's scan output, run under Wine, is byte for byte the Linux program's: every
# bundled series, with default settings and with --every-bar.
#   scan_matches_linux.sh LINUX_QELVANE WINDOWS_QELVANE_EXE WINE64 FILE...
# Run from the source folder, so both programs get the same relative file names.
set -euo pipefail
linux=$1 windows=$2 wine=$3
shift 3
[ -x "$linux" ] || { echo "no Linux program at $linux"; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail=0 n=0
for f in "$@"; do
  for mode in default --every-bar; do
    args=(scan)
    [ "$mode" = default ] || args+=("$mode")
    "$linux" "${args[@]}" "$f" >"$out/linux" 2>"$out/linux.err"
    "$wine" "$windows" "${args[@]}" "$f" >"$out/windows" 2>"$out/windows.err"
    n=$((n + 1))
    if ! cmp -s "$out/linux" "$out/windows" || [ ! -s "$out/linux" ]; then
      echo "DIFFERS: scan $mode $f ($(wc -c <"$out/linux") bytes on Linux, $(wc -c <"$out/windows") on Windows)"
      cmp "$out/linux" "$out/windows" | head -1 || true
      head -c 300 "$out/windows.err"
      fail=1
    fi
  done
done
[ $n -gt 0 ] || { echo "no files given"; exit 1; }
[ $fail -eq 0 ] && echo "$n scans byte-identical"
exit $fail
