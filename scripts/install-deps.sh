#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that
# dpkg says are missing. Safe to run again and again.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev libgl-dev
  g++-mingw-w64-x86-64 wine64
  clang libclang-rt-14-dev
  xvfb xauth fonts-dejavu-core
  imagemagick python3-pil
  dpkg-dev
  nlohmann-json3-dev
  ser2net
  tio picocom
  liblua5.4-dev
  libsqlite3-dev sqlite3 libpq-dev postgresql
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg -s "$p" >/dev/null 2>&1; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
