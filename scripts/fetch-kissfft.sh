#!/usr/bin/env bash
# Fetches the KISS FFT sources of the Debian release this machine runs (with Debian's patches
# applied) into the build folder, where cmake/Dependencies.cmake compiles them optimised.
# The machine's own apt state is left untouched: a private sources list, list and cache folder.
# apt checks the source package against the release's signed index before it is unpacked.
# Exits non-zero when the source cannot be had; scripts/setup.sh then falls back to the packaged library.
set -euo pipefail
dest=${1:?usage: fetch-kissfft.sh DEST_DIR}
if [ -f "$dest/kiss_fftr.h" ] && [ -f "$dest/kiss_fft.c" ] && [ -f "$dest/.zk-kissfft-version" ]; then exit 0; fi

codename=""
[ -f /etc/os-release ] && codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] || { echo "fetch-kissfft: the Debian release of this machine is unknown" >&2; exit 1; }

. "$(dirname "$0")/debian-source.sh"
debian_mirrors || { echo "fetch-kissfft: no Debian mirror found in the apt configuration" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
private_apt_state "$work"
{
  echo "deb-src $debian_mirror $codename main"
  echo "deb-src $debian_mirror $codename-updates main"
  [ -z "$debian_security_mirror" ] || echo "deb-src $debian_security_mirror $codename-security main"
} > "$work/sources.list"
apt-get "${apt_opts[@]}" -qq update
want=$(apt-cache "${apt_opts[@]}" showsrc kissfft 2>/dev/null | sed -n 's/^Version: *//p' | sort -V | tail -n 1)
[ -n "$want" ] || { echo "fetch-kissfft: no kissfft source package in Debian $codename" >&2; exit 1; }
# apt-get source unpacks with dpkg-source, which applies Debian's patches.
if ! (cd "$work/src" && apt-get "${apt_opts[@]}" -qq source "kissfft=$want" >"$work/source.log" 2>&1); then
  cat "$work/source.log" >&2
  echo "fetch-kissfft: apt-get source kissfft=$want failed" >&2
  exit 1
fi
top=$(dirname "$(find "$work/src" -mindepth 2 -maxdepth 2 -name kiss_fftr.c | head -n 1)")
if [ ! -f "$top/kiss_fft.c" ] || [ ! -f "$top/kiss_fftr.h" ]; then
  echo "fetch-kissfft: apt-get source gave no kissfft sources" >&2
  exit 1
fi
echo "$want" > "$top/.zk-kissfft-version"
rm -rf "$dest"; mkdir -p "$(dirname "$dest")"
mv "$top" "$dest"
echo "fetch-kissfft: KISS FFT $want (Debian $codename source) in $dest"
