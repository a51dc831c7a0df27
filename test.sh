#!/usr/bin/env bash
# Sets up a Debian 12 machine (packages, Dear ImGui, icon font), builds Zelkora with its tests
# and benchmarks, and runs the whole test suite. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
build=${ZK_BUILD_DIR:-$root/build}
export ZK_BUILD_DIR=$build
jobs=${ZK_JOBS:-$(nproc)}
services=$root/scripts/with-test-services.sh

# Each step says how long it took and the CPU seconds its processes used, to show where a run's
# time goes and what it would take on a machine of fewer cores (a background process's CPU counts
# in the step during which it ends: the shell collects it then). times runs in this shell itself:
# in a subshell it would not see this shell's children.
cpu_times=$(mktemp)
trap 'rm -f "$cpu_times"' EXIT
cpu_now() {
  times >"$cpu_times"
  cpu=$(awk 'NR == 2 { t = 0; for (i = 1; i <= 2; i++) { split($i, a, /[ms]/); t += a[1] * 60 + a[2] } printf "%d", t }' "$cpu_times")
}
cpu=0
step_start=$SECONDS
step_cpu=0
step_done() {
  cpu_now
  echo "test.sh: $1: $((SECONDS - step_start)) s, $((cpu - step_cpu)) s of CPU (${SECONDS} s, ${cpu} s of CPU in all)"
  step_start=$SECONDS
  step_cpu=$cpu
}

"$root/scripts/setup.sh"
step_done "set-up"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${ZK_CMAKE_ARGS:-}
cmake --build "$build" -j "$jobs"
step_done "build"

# A sanitizer needs the kernel's help: ThreadSanitizer a memory layout that a strong randomisation
# of mappings breaks, the leak check ptrace. Each is tried on a tiny program first; this prints
# how its programs run here (as they are, or with the randomisation off for them) and fails when
# they cannot run at all, so that the run is skipped with its reason instead of failing CI.
sanitizer_prefix() {
  local probe rc=1
  probe=$(mktemp -d)
  printf 'int main(void) { return 0; }\n' >"$probe/p.c"
  if cc $1 "$probe/p.c" -o "$probe/p" 2>"$probe/log"; then
    if "$probe/p" >"$probe/log" 2>&1; then
      rc=0
    elif setarch "$(uname -m)" -R "$probe/p" >>"$probe/log" 2>&1; then
      echo "setarch $(uname -m) -R"; rc=0
    fi
  fi
  [ "$rc" -eq 0 ] || sed 's/^/  /' "$probe/log" >&2
  rm -rf "$probe"
  return $rc
}

# Sanitizer reports go to files in one folder (ZK_SANITIZER_LOGS, by default beside the build), a
# child process's too, never to the error output: the program sends that to its session log as it
# starts, and a test's session log goes with its scratch folder. Each sanitizer step prints the
# files its run wrote and fails on a report in any of them.
sanitizer_logs=${ZK_SANITIZER_LOGS:-$build-sanitizer-logs}
mkdir -p "$sanitizer_logs"
sanitizer_logs() { echo " log_path=$sanitizer_logs/$1"; }
sanitizer_reports() {
  local f reported=0
  while IFS= read -r f; do
    echo "test.sh: $f:"
    cat "$f"
    if grep -qE 'ERROR: [A-Za-z]+Sanitizer|WARNING: ThreadSanitizer|runtime error' "$f"; then reported=1; fi
  done < <(find "$sanitizer_logs" -maxdepth 1 -type f -name "$1.*" -newer "$2" | sort)
  rm -f "$2"
  [ "$reported" -eq 0 ] || echo "test.sh: the $1 run reported the faults above" >&2
  return "$reported"
}
# Runs a sanitizer step's command, then prints its reports; fails when either failed.
run_sanitized() {
  local name=$1 since rc=0
  shift
  since=$(mktemp "$sanitizer_logs/.since.XXXXXX")
  "$@" || rc=$?
  sanitizer_reports "$name" "$since" || [ "$rc" -ne 0 ] || rc=1
  return "$rc"
}

# The soak runs ZK_SOAK_SECONDS per seed: in CI 10 s under AddressSanitizer (four seeds) and 6 s
# under ThreadSanitizer (three seeds; the program's starts and settling take longer than that), 30 s
# by hand; ZK_SOAK_SEED and a long ZK_SOAK_SECONDS for a long run. The soak that overlaps each job
# kind takes the same seconds; by hand, ZK_SOAK_JOB_SEEDS (a comma list) and ZK_SOAK_JOB_KINDS
# (Export,Build,LoadRender,TraceRead,Reconform,LibraryScan,Variations; every kind when unset) run its
# SoakWithJobByHand test.
soak_seconds=${ZK_SOAK_SECONDS:-10}
tsan_soak_seconds=${ZK_SOAK_SECONDS:-6}
[ -n "${ZK_SANITIZE_ALL:-}" ] && soak_seconds=${ZK_SOAK_SECONDS:-30} && tsan_soak_seconds=$soak_seconds

# Which sanitizer runs can run here. ThreadSanitizer, in a tree of its own: the race suites (test
# suites named *Race) and the window programs that drive the program's threads, the first-session
# walk and the soak among them (the choice is in tests/CMakeLists.txt). By hand (ZK_SANITIZE_ALL=1)
# the tree holds every window program and the whole suites of the folders whose code runs on the
# worker threads, and every test runs in its full form. AddressSanitizer with UBSan: only the
# program that holds the soak, with the leak check where it can run (it needs ptrace).
run_tsan=0
if [ -z "${ZK_SKIP_TSAN:-}" ]; then
  if tsan_prefix=$(sanitizer_prefix -fsanitize=thread); then
    run_tsan=1
  else
    echo "test.sh: ThreadSanitizer programs cannot run on this machine: its runs are skipped" >&2
  fi
fi
run_asan=0
if [ -z "${ZK_SKIP_ASAN:-}" ]; then
  leaks=1
  if ! ASAN_OPTIONS=detect_leaks=1 sanitizer_prefix -fsanitize=address,undefined >/dev/null 2>&1; then
    leaks=0
    echo "test.sh: the leak check cannot run on this machine: the soak under AddressSanitizer runs without it" >&2
  fi
  if asan_prefix=$(ASAN_OPTIONS=detect_leaks=$leaks sanitizer_prefix -fsanitize=address,undefined); then
    run_asan=1
  else
    echo "test.sh: AddressSanitizer programs cannot run on this machine: the soak under them is skipped" >&2
  fi
fi

# The fuzz targets (fuzz/, libFuzzer) need clang: its tree builds beside the sanitizer trees, and
# each target runs for ZK_FUZZ_SECONDS (5 s in CI) after the tests, so that their build cannot rot
# unnoticed. They run under AddressSanitizer and UBSan, so only where those programs can run.
run_fuzz=0
fuzz_seconds=${ZK_FUZZ_SECONDS:-5}
fuzz_targets=()
if [ -z "${ZK_SKIP_FUZZ:-}" ]; then
  if ! command -v clang >/dev/null || ! command -v clang++ >/dev/null; then
    echo "test.sh: clang is missing: the fuzz targets are neither built nor run (scripts/setup.sh installs it)" >&2
  elif [ "$run_asan" -eq 0 ]; then
    echo "test.sh: AddressSanitizer programs cannot run on this machine: the fuzz targets are not run" >&2
  else
    run_fuzz=1
    for f in "$root"/fuzz/*_fuzz.cpp; do fuzz_targets+=("$(basename "$f" .cpp)"); done
  fi
fi

build_sanitizer_trees() {
  if [ "$run_tsan" -eq 1 ]; then
    local all=OFF
    [ -n "${ZK_SANITIZE_ALL:-}" ] && all=ON
    cmake -S "$root" -B "$build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZK_TSAN=ON \
      -DZK_TSAN_ALL=$all -DZK_BUILD_BENCH=OFF -DZK_DEPS_DIR="$build/_deps"
    cmake --build "$build-tsan" -j "$jobs"
  fi
  if [ "$run_asan" -eq 1 ]; then
    cmake -S "$root" -B "$build-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZK_ASAN=ON \
      -DZK_BUILD_BENCH=OFF -DZK_DEPS_DIR="$build/_deps"
    cmake --build "$build-asan" -j "$jobs" --target zk_test_app_window
  fi
  if [ "$run_fuzz" -eq 1 ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZK_FUZZ=ON \
      -DZK_BUILD_TESTS=OFF -DZK_BUILD_BENCH=OFF -DZK_DEPS_DIR="$build/_deps"
    cmake --build "$build-fuzz" -j "$jobs" --target "${fuzz_targets[@]}"
  fi
}

# The tests in one ctest run: the window tests one at a time (each holds the display), the others
# beside them. The window chain is the longest part of the run and leaves a core of a small machine
# mostly idle once the other tests are done, so the sanitizer trees build beside the tests, at the
# lowest priority: the tests keep the CPU they ask for, as they did when they shared it with each
# other alone. ZK_SANITIZERS_AFTER=1 builds them after the tests.
beside=0
if [ -z "${ZK_SANITIZERS_AFTER:-}" ] && [ $((run_tsan + run_asan + run_fuzz)) -gt 0 ]; then
  beside=1
  sanitizer_build_log=$(mktemp)
  (renice -n 19 -p "$BASHPID" >/dev/null; build_sanitizer_trees) >"$sanitizer_build_log" 2>&1 &
  sanitizer_build=$!
fi
# The seeded walks of the numbered clips take ZK_WALK_STEPS steps here (their whole walk by hand).
tests_rc=0
ZK_WALK_STEPS=${ZK_WALK_STEPS:-24} "$services" ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 900 \
  ${ZK_CTEST_ARGS:-} || tests_rc=$?
step_done "tests"
if [ "$beside" -eq 1 ]; then
  build_rc=0
  wait "$sanitizer_build" || build_rc=$?
  cat "$sanitizer_build_log"
  rm -f "$sanitizer_build_log"
  step_done "the sanitizer trees' build, after the tests ended"
  [ "$build_rc" -eq 0 ] || exit "$build_rc"
fi
[ "$tests_rc" -eq 0 ] || exit "$tests_rc"

# The quick test programs once more as whole programs: ctest runs every test in a process of its
# own, so a test that leaves global state behind for the next one shows only here. They run side by
# side, as ctest runs their tests; each one's lines are printed when it ends.
if [ -z "${ZK_SKIP_WHOLE_RUNS:-}" ]; then
  "$services" bash -c '
    out=$(mktemp -d) rc=0 pids=()
    for t in "$@"; do "$ZK_BUILD_DIR/bin/$t" --gtest_brief=1 >"$out/$t" 2>&1 & pids+=($!); done
    for t in "$@"; do
      wait "${pids[0]}" || { rc=1; echo "test.sh: $t failed"; }
      pids=("${pids[@]:1}")
      echo "test.sh: $t:"
      cat "$out/$t"
    done
    rm -rf "$out"
    exit $rc' whole-programs zk_test_model zk_test_presets zk_test_render zk_test_ui_panels
  step_done "whole test programs"
fi

if [ "$beside" -eq 0 ] && [ $((run_tsan + run_asan + run_fuzz)) -gt 0 ]; then
  build_sanitizer_trees
  step_done "the sanitizer trees' build"
fi

if [ "$run_tsan" -eq 1 ]; then
  # CI runs every test of the tree but a few, for time (each runs by hand with ZK_SANITIZE_ALL),
  # and the soak's seeds 1, 7 and 11 (the normal build walks all eleven) for tsan_soak_seconds each;
  # and the soak that overlaps each job kind (seed 3 of every kind).
  # Of the numbered clips, the one of reordered frames in a long GOP, with a short walk of the video
  # area (ZK_WALK_STEPS); the others, and the picture output's walks of them, drive the same
  # threads (about a minute and a half each under the sanitizer). Kept out for the same reason: the
  # ruler-and-playback video walk (about three minutes under the sanitizer on busy cores).
  tsan_ci_skip=(
    '^Clips/PlayheadFrameOnScreen\.PictureOutput'
    '^Clips/PlayheadFrameOnScreen\.VideoAreaShowsTheFrameUnderThePlayhead/(H264Gop50|Mpeg4BFramesAvi|LateStartMp4|VariableRateMkv|Film23976|Video2997) '
    '^Clips/PlayheadFrameOnScreen\.StopShowsTheFrameTheTransportReads/(H264Gop50|Mpeg4BFramesAvi|LateStartMp4|VariableRateMkv|Film23976|Video2997) '
    '^VideoWindow\.RulerClicksAndPlaybackEndShowThePlayheadFrame$'
    '^Seeds/SoakWindow\.RandomInputKeepsTheRecordsConsistent/(2|13|14|15|16|17|19|21)$'
  )
  skip=()
  if [ -z "${ZK_SANITIZE_ALL:-}" ]; then
    skip=(-E "$(IFS='|'; echo "${tsan_ci_skip[*]}")")
  fi
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp$(sanitizer_logs tsan)" \
    ZK_SOAK_SECONDS=$tsan_soak_seconds ZK_WALK_STEPS=${ZK_WALK_STEPS:-6} run_sanitized tsan $tsan_prefix "$services" \
    ctest --test-dir "$build-tsan" -j "$jobs" --output-on-failure --timeout 1800 "${skip[@]}"
  step_done "tests under ThreadSanitizer"
fi

# The soak under AddressSanitizer and UndefinedBehaviorSanitizer with the leak check: its seeds run
# in one process, so the leak check covers every start of the program. The test harness keeps the
# GL driver loaded to the end (what it keeps would read as leaked once it is unloaded); the sound
# server's client library is suppressed (tests/lsan.supp).
if [ "$run_asan" -eq 1 ]; then
  # CI walks the first four seeds (gtest numbers them in order: seeds 1, 2, 7 and 11), for time,
  # and the soak that overlaps each job kind; by hand, every seed.
  asan_soak_filter='Seeds/SoakWindow.*/0:Seeds/SoakWindow.*/1:Seeds/SoakWindow.*/2:Seeds/SoakWindow.*/3:Jobs/SoakWithJob.*'
  [ -n "${ZK_SANITIZE_ALL:-}" ] && asan_soak_filter='Seeds/SoakWindow.*:Jobs/SoakWithJob.*'
  ASAN_OPTIONS="detect_leaks=$leaks$(sanitizer_logs asan)" LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
    UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1$(sanitizer_logs asan)" ZK_SOAK_SECONDS=$soak_seconds \
    run_sanitized asan $asan_prefix "$services" "$build-asan/bin/zk_test_app_window" \
    --gtest_filter="SoakReports.*:$asan_soak_filter"
  step_done "the soak under AddressSanitizer and UBSan"
fi

# Each fuzz target from an empty corpus for fuzz_seconds: a crash, a sanitizer report or a
# failed check stops its run and fails the step (its input is kept under the build's fuzz folder).
if [ "$run_fuzz" -eq 1 ]; then
  fuzz_work=$build-fuzz/runs
  rm -rf "$fuzz_work"
  fuzz_rc=0
  for t in "${fuzz_targets[@]}"; do
    mkdir -p "$fuzz_work/$t/corpus"
    ASAN_OPTIONS="detect_leaks=$leaks$(sanitizer_logs fuzz)" \
      UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1$(sanitizer_logs fuzz)" \
      run_sanitized fuzz $asan_prefix "$build-fuzz/bin/$t" -max_total_time="$fuzz_seconds" -timeout=20 \
      -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$fuzz_work/$t/" "$fuzz_work/$t/corpus" \
      >"$fuzz_work/$t/log" 2>&1 || { fuzz_rc=1; echo "test.sh: $t failed:"; tail -n 60 "$fuzz_work/$t/log"; }
    echo "test.sh: $t: $(grep -a -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$fuzz_work/$t/log" | grep -o '[0-9]*$') inputs run"
  done
  step_done "the fuzz targets, ${fuzz_seconds} s each"
  [ "$fuzz_rc" -eq 0 ] || exit "$fuzz_rc"
fi
