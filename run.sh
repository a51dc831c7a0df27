#!/usr/bin/env bash
# Sets up a Debian 12 machine (packages, Dear ImGui, icon font), builds Zelkora and starts it.
# Arguments are passed to the program (for example a project file to open).
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
build=${ZK_BUILD_DIR:-$root/build}
export ZK_BUILD_DIR=$build

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${ZK_CMAKE_ARGS:-}
cmake --build "$build" -j "${ZK_JOBS:-$(nproc)}" --target zelkora
exec "$build/bin/zelkora" "$@"
