#!/usr/bin/env bash
# Fails when a source includes a header of a part it must not know. Includes name their folder
# from the project's root, so the folder of each quoted include says which part it reaches.
# The build runs this; docs/architecture.md explains the order.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

# part: the parts its sources may include (besides its own). "include" is the public C header.
declare -A allowed=(
  [model]="include"
  [rules]="model"
  [engine]="rules model include"
  [oscillators]="model engine include"
  [sdk]=""
  [platform]=""
  [plugin]="sdk platform model include"
  [studies]="plugin sdk platform include"
  [host/io]="platform"
  [host/runtime]="host/io sdk platform model"
  [host/scan]="host/io platform model include"
  [host/render]="host/runtime host/io sdk platform model include"
  [host/commands]="host/render host/scan host/runtime host/io sdk platform model include"
  [host/main.cpp]="host/commands host/io"
)

part_of() {  # the part a path belongs to
  case $1 in
    host/main.cpp) echo host/main.cpp ;;
    host/*/*) echo "${1%%/*}/$(cut -d/ -f2 <<<"$1")" ;;
    */*) echo "${1%%/*}" ;;
    qelcore.h|qelcore_exports.h) echo include ;;
    *) echo "" ;;
  esac
}

status=0
while IFS= read -r file; do
  from=$(part_of "$file")
  [ -n "${allowed[$from]+x}" ] || continue
  while IFS= read -r inc; do
    to=$(part_of "$inc")
    [ -z "$to" ] || [ "$to" = "$from" ] && continue
    if [[ " ${allowed[$from]} " != *" $to "* ]]; then
      echo "$file includes \"$inc\": $from must not know $to" >&2
      status=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files -- model engine rules oscillators sdk platform plugin studies host \
           2>/dev/null | grep -E '\.(h|cpp)$' || find model engine rules oscillators sdk platform \
           plugin studies host -name '*.h' -o -name '*.cpp' 2>/dev/null)
exit $status
