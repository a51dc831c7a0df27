#!/usr/bin/env bash
# Brings a Debian 12 machine to the point where Zelkora builds: installs the missing
# Debian packages, then fetches Dear ImGui 1.92, the KISS FFT sources and the icon font into the
# build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZK_BUILD_DIR:-$root/build}

packages=(
  # toolchain
  build-essential dpkg-dev cmake ninja-build pkg-config git python3 ca-certificates xz-utils
  # the fuzz targets (fuzz/) are built with clang and its libFuzzer runtime
  clang libclang-rt-dev
  # what the program links
  libsdl2-dev libgl1-mesa-dev librtaudio-dev libxrandr-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  libsndfile1-dev zlib1g-dev libcurl4-openssl-dev libstb-dev libgsf-1-dev libsystemd-dev
  fonts-roboto-unhinted
  # tests, benchmarks and their oracles
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev xvfb xauth
  libebur128-dev sndfile-programs mediainfo ffmpeg aubio-tools python3-olefile libgsf-bin libxml2-utils
  pulseaudio pulseaudio-utils dbus-daemon libxtst6
)
[ -n "${ZK_SETUP_EXTRA:-}" ] && packages+=($ZK_SETUP_EXTRA)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
command -v npm >/dev/null || missing+=(npm)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

"$root/scripts/fetch-imgui.sh" "$build/_deps/imgui"
"$root/scripts/fetch-fonts.sh" "$build/_deps/fonts"
# KISS FFT is compiled from Debian's source for speed; Debian's slower build only when that fails.
if ! "$root/scripts/fetch-kissfft.sh" "$build/_deps/kissfft"; then
  echo "setup: KISS FFT source unavailable: falling back to Debian's libkissfft-dev (slower, no 4-wide batches)"
  if ! dpkg-query -W -f='${Status}' libkissfft-dev 2>/dev/null | grep -q 'install ok installed'; then
    $sudo apt-get update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends libkissfft-dev
  fi
fi
