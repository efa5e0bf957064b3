#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, and only those that are missing.
# This list is the single source of truth for the project's system dependencies.
# With the argument "fuzz" it installs instead what the fuzz targets and `make clang-check` add:
# clang and its sanitizer and libFuzzer runtimes, which building and testing never need, and python3
# for the allocation check; with "bench", what
# `make bench` adds (valgrind, whose callgrind counts the instructions of the hottest calls).
set -euo pipefail

fuzz_packages=(
  clang-14
  libclang-rt-14-dev
  python3
)

bench_packages=(
  valgrind
)

packages=(
  build-essential
  cmake
  ninja-build
  lld
  pkg-config
  ccache
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  libsdl2-dev
  libx11-dev
  libepoxy-dev
  libbox2d-dev
  zlib1g-dev
  libvorbisidec-dev
  libogg-dev
  libpng-dev
  libjpeg62-turbo-dev
  libgif-dev
  libbz2-dev
  libssl-dev
  libvorbis-dev
  libjson-c-dev
  libzip-dev
  libcurl4-openssl-dev
  libegl1
  libegl-mesa0
  libgl1-mesa-dri
  libfreetype-dev
  fonts-dejavu-core
  libavformat-dev
  libavcodec-dev
  libswscale-dev
  libswresample-dev
  libavutil-dev
  patch
  libimgui-dev
  openssl
  xvfb
  xdotool
)

if [ "${1:-}" = "fuzz" ]; then
  packages=("${fuzz_packages[@]}")
elif [ "${1:-}" = "bench" ]; then
  packages=("${bench_packages[@]}")
elif ! command -v npm >/dev/null 2>&1; then
  # The first configure fetches the layout library with npm. An npm already on the PATH stays as it
  # is (a Node.js from elsewhere brings its own, which Debian's package would clash with).
  packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
