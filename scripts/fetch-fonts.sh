#!/usr/bin/env bash
# Fetches the icon font (fa-solid-900, 6.x) from the npm registry into the build folder.
set -euo pipefail
dest=${1:?usage: fetch-fonts.sh DEST_DIR}
if [ -f "$dest/fa-solid-900.ttf" ]; then exit 0; fi
command -v npm >/dev/null || { echo "fetch-fonts: npm is missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent @fortawesome/fontawesome-free@6.7.2 >/dev/null)
tar -xzf "$work"/fortawesome-fontawesome-free-*.tgz -C "$work" package/webfonts/fa-solid-900.ttf package/LICENSE.txt
mkdir -p "$dest"
cp "$work/package/webfonts/fa-solid-900.ttf" "$dest/fa-solid-900.ttf"
cp "$work/package/LICENSE.txt" "$dest/fa-LICENSE.txt"
echo "fetch-fonts: fa-solid-900.ttf in $dest"
