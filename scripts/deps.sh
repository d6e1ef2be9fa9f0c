#!/bin/bash
# Installs the Debian packages the build needs, only those that are missing,
# so a second run is quick. With --tests also what only the tests need:
# GoogleTest, clang for the fuzz targets, and the browser the end-to-end
# tests drive (headless Chromium and its WebDriver).
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libxml2-dev libxslt1-dev libboost-dev libboost-thread-dev libboost-regex-dev libicu-dev
  xsltproc tzdata
  gettext locales
  libsqlite3-dev libssl-dev openssl
  libxmlsec1-dev libxmlsec1-openssl
  libcurl4-openssl-dev
  apache2 apache2-dev
  librsvg2-dev libcairo2-dev libpng-dev
  libmimalloc-dev
)
if [ "${1:-}" = "--tests" ]; then
  PACKAGES+=(googletest libgtest-dev clang libclang-rt-14-dev chromium chromium-driver)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" != "0" ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
