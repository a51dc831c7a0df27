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

# The race tests (test suites named *Race) again in a ThreadSanitizer build.
if [ -z "${ZK_SKIP_TSAN:-}" ]; then
  tsan_targets=(zk_test_audio zk_test_library zk_test_render zk_test_picture zk_test_ledger zk_test_build zk_test_ui_panels zk_test_ui_timeline zk_test_export zk_test_interchange zk_test_presets)
  cmake -S "$root" -B "$build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZK_TSAN=ON -DZK_BUILD_BENCH=OFF \
    -DZK_DEPS_DIR="$build/_deps"
  cmake --build "$build-tsan" -j "$jobs" --target "${tsan_targets[@]}"
  for t in "${tsan_targets[@]}"; do
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp" \
      "$root/scripts/with-test-services.sh" "$build-tsan/bin/$t" --gtest_filter='*Race.*'
  done
fi

# By hand (ZK_SANITIZE_ALL=1): the whole ThreadSanitizer tree, that is the race suites, the whole
# suites of the folders whose code runs on the worker threads and every real-window program, the
# soak among them; then the soak under AddressSanitizer and UndefinedBehaviorSanitizer with the
# leak check, its seeds in one process so that the check at its end covers every start of the
# program. The soak runs ZK_SOAK_SECONDS per seed (ZK_SOAK_SEED and a long ZK_SOAK_SECONDS for a
# long run). Reports of the sanitizers go to ZK_SANITIZER_LOGS when set (a child program's too).
if [ -n "${ZK_SANITIZE_ALL:-}" ]; then
  soak_seconds=${ZK_SOAK_SECONDS:-30}
  logs=${ZK_SANITIZER_LOGS:+ log_path=$ZK_SANITIZER_LOGS/tsan}
  cmake --build "$build-tsan" -j "$jobs"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp$logs" ZK_SOAK_SECONDS=$soak_seconds \
    "$root/scripts/with-test-services.sh" ctest --test-dir "$build-tsan" -j "$jobs" --output-on-failure --timeout 1800
  cmake -S "$root" -B "$build-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZK_ASAN=ON -DZK_BUILD_BENCH=OFF \
    -DZK_DEPS_DIR="$build/_deps"
  cmake --build "$build-asan" -j "$jobs" --target zk_test_app_window
  ASAN_OPTIONS="detect_leaks=1" LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
    UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1" ZK_SOAK_SECONDS=$soak_seconds \
    "$root/scripts/with-test-services.sh" "$build-asan/bin/zk_test_app_window" --gtest_filter='Seeds/SoakWindow.*'
fi
