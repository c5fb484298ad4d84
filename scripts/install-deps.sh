#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, only where missing.
set -euo pipefail
pkgs=(g++ cmake make pkg-config libcairo2-dev libcli11-dev fonts-dejavu-core
      libgtest-dev libgmock-dev libbenchmark-dev python3 python3-pandas
      python3-dask python3-distributed python3-venv)
pkgs+=(libcurl4-openssl-dev)  # watch --webhook
pkgs+=(chromium)  # the report page's browser test
# The report page's charting library and the browser test's driver come from the npm registry;
# a Node.js that brings its own npm needs no Debian one (the two do not install side by side).
command -v npm >/dev/null || pkgs+=(npm)
if [ "${QEL_WITH_CLANG:-0}" = 1 ]; then pkgs+=(clang-14 libclang-rt-14-dev); fi
# The Windows forms: the mingw-w64 cross compiler, Wine to test them, Wine's fonts, GoogleTest
# sources to build for Windows.
if [ "${QEL_WITH_WINDOWS:-0}" = 1 ] || [ "${CI:-}" = true ]; then
  pkgs+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 fonts-wine googletest)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}" >&2
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
