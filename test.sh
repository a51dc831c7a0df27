#!/usr/bin/env bash
# Sets up a Debian 12 machine (packages, Dear ImGui, icon font), builds Zelkora with its tests
# and benchmarks, and runs the whole test suite. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
build=${ZK_BUILD_DIR:-$root/build}
export ZK_BUILD_DIR=$build
jobs=${ZK_JOBS:-$(nproc)}

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${ZK_CMAKE_ARGS:-}
cmake --build "$build" -j "$jobs"
"$root/scripts/with-test-services.sh" \
  ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 900 ${ZK_CTEST_ARGS:-}

# The quick test programs once more as whole programs: ctest runs every test in a process of its
# own, so a test that leaves global state behind for the next one shows only here.
if [ -z "${ZK_SKIP_WHOLE_RUNS:-}" ]; then
  for t in zk_test_model zk_test_presets zk_test_render zk_test_ui_panels; do
    "$root/scripts/with-test-services.sh" "$build/bin/$t" --gtest_brief=1
  done
fi

# The ThreadSanitizer build: the race suites (test suites named *Race), the whole suites of the
# folders whose code runs on the worker threads, and every real-window program with the soak among
# them (ZK_SOAK_SECONDS a seed, short here). The engine programs run as whole programs (one process
# each, which keeps the sanitizer's start-up cost to one per program); the window tests run through
# ctest, each on a display of its own.
tsan_options="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp"
if [ -z "${ZK_SKIP_TSAN:-}" ]; then
  cmake -S "$root" -B "$build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZK_TSAN=ON -DZK_BUILD_BENCH=OFF \
    -DZK_DEPS_DIR="$build/_deps"
  cmake --build "$build-tsan" -j "$jobs"
  for t in "$build-tsan"/bin/zk_test_*; do
    name=$(basename "$t")
    case "$name" in
      *_window) continue ;;
      # The folders tests/CMakeLists.txt builds whole in this tree (zk_tsan_whole_folders).
      zk_test_audio | zk_test_render | zk_test_build | zk_test_library | zk_test_picture | zk_test_export) filter='*' ;;
      *) filter='*Race.*' ;;
    esac
    TSAN_OPTIONS="$tsan_options" "$root/scripts/with-test-services.sh" "$t" --gtest_brief=1 --gtest_filter="$filter"
  done
  TSAN_OPTIONS="$tsan_options" ZK_SOAK_SECONDS=${ZK_SOAK_SECONDS:-15} \
    "$root/scripts/with-test-services.sh" ctest --test-dir "$build-tsan" -L window -j "$jobs" --output-on-failure --timeout 1800
fi

# The soak under AddressSanitizer and UndefinedBehaviorSanitizer, leaks included: only the program
# and its window tests are built (-O1 with line tables, see cmake/Sanitizers.cmake), and the soak's
# seeds run in one process, so that the leak check at its end covers every start of the program.
if [ -z "${ZK_SKIP_ASAN:-}" ]; then
  cmake -S "$root" -B "$build-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZK_ASAN=ON -DZK_BUILD_BENCH=OFF \
    -DZK_DEPS_DIR="$build/_deps"
  cmake --build "$build-asan" -j "$jobs" --target zk_test_app_window
  ASAN_OPTIONS="detect_leaks=1" LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
    UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1" ZK_SOAK_SECONDS=${ZK_SOAK_SECONDS:-15} \
    "$root/scripts/with-test-services.sh" "$build-asan/bin/zk_test_app_window" --gtest_filter='Seeds/SoakWindow.*'
fi
