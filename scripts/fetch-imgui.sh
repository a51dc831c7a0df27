#!/usr/bin/env bash
# Fetches the Dear ImGui 1.92 sources from Debian's unstable suite into the build folder.
# The machine's own apt state is left untouched: a private sources list, list and cache folder.
set -euo pipefail
dest=${1:?usage: fetch-imgui.sh DEST_DIR}
if [ -f "$dest/imgui.h" ] && grep -q 'IMGUI_VERSION *"1\.92' "$dest/imgui.h"; then exit 0; fi

. "$(dirname "$0")/debian-source.sh"
debian_mirrors || { echo "fetch-imgui: no Debian mirror found in the apt configuration" >&2; exit 1; }
mirror=$debian_mirror

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
private_apt_state "$work"
# sid first; the later suites keep a 1.92 release for a while after sid moves on.
for suite in sid forky testing; do echo "deb-src $mirror $suite main"; done > "$work/sources.list"
apt-get "${apt_opts[@]}" -qq update
want=$(apt-cache "${apt_opts[@]}" showsrc imgui 2>/dev/null | sed -n 's/^Version: *//p' | grep -E '^1\.92' | sort -V | tail -n 1)
[ -n "$want" ] || { echo "fetch-imgui: no Dear ImGui 1.92.x source package in Debian sid, forky or testing" >&2; exit 1; }
(cd "$work/src" && apt-get "${apt_opts[@]}" -qq source --download-only "imgui=$want")
tarball=$(ls "$work"/src/imgui_*.orig.tar.* 2>/dev/null | head -n 1)
[ -n "$tarball" ] || { echo "fetch-imgui: apt-get source gave no imgui orig tarball" >&2; exit 1; }
mkdir -p "$work/unpack"
tar -xf "$tarball" -C "$work/unpack"
top=$(dirname "$(find "$work/unpack" -maxdepth 2 -name imgui.h | head -n 1)")
ver=$(sed -n 's/^#define IMGUI_VERSION *"\([^"]*\)".*/\1/p' "$top/imgui.h")
case "$ver" in
  1.92*) ;;
  *) echo "fetch-imgui: Debian's imgui is version '$ver'; Zelkora needs the 1.92 series" >&2; exit 1 ;;
esac
rm -rf "$dest"; mkdir -p "$(dirname "$dest")"
mv "$top" "$dest"
echo "fetch-imgui: Dear ImGui $ver in $dest"
