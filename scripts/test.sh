#!/usr/bin/env bash
# Builds everything and runs all tests (the GUI tests headless), then the
# whole suite again under AddressSanitizer + UndefinedBehaviorSanitizer
# (build-asan), and the core and km7ctl without the GUI under
# ThreadSanitizer (build-tsan: this build also proves that the core builds
# without Qt). KM7_SANITIZERS=0 skips the two sanitizer stages.
#
# A stage's tests run while the next stage builds, that build at the lowest
# priority: the tests mostly wait for the simulator and for their timers,
# and get the processor at once when they want it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
export QT_QPA_PLATFORM=offscreen

stages=()
declare -A built tested
seconds() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }'; }

build() { # build folder, then cmake options
  local dir=$1
  shift
  echo "=== $dir $*"
  [ -n "${built[$dir]:-}" ] || stages+=("$dir")
  local t0=$EPOCHREALTIME
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  local nice=0
  [ -n "$testing" ] && nice=19
  nice -n $nice cmake --build "$dir" -j2
  local took
  took=$(seconds "$t0")
  built[$dir]=$((${built[$dir]:-0} + took))
  echo "=== $dir built in $took s"
}

# The tests of one build folder at a time, in the background, their output
# in the folder's tests.log until they are done.
testing= tests_pid= tests_rc=0
start_tests() { # build folder
  testing=$1
  (
    t0=$EPOCHREALTIME
    rc=0
    # The tests mostly wait: four at a time keep two cores far from busy.
    (cd "$1" && ctest -j4 --output-on-failure --timeout 300) || rc=$?
    seconds "$t0" > "$1/tests.seconds"
    exit $rc
  ) > "$1/tests.log" 2>&1 &
  tests_pid=$!
}
wait_tests() {
  [ -n "$testing" ] || return 0
  tests_rc=0
  wait "$tests_pid" || tests_rc=$?
  tested[$testing]=$(cat "$testing/tests.seconds" 2>/dev/null || echo '?')
}
show_tests() { # a failure ends the script
  [ -n "$testing" ] || return 0
  local dir=$testing
  testing=
  echo "=== $dir tested in ${tested[$dir]} s"
  cat "$dir/tests.log"
  [ "$tests_rc" -eq 0 ] || exit "$tests_rc"
}
finish_tests() { wait_tests; show_tests; }
# A build that fails still shows the tests that ran beside it.
trap 'finish_tests' EXIT

# Line tables are debug information enough for the tests' stacks, and
# compile far faster than -g. The benchmarks and km7shot, which no test
# runs, are built last, beside the last stage's tests.
plain=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
build build "${plain[@]}" -DKM7_BUILD_TOOLS=OFF
start_tests build
if [ "${KM7_SANITIZERS:-1}" = 1 ]; then
  build build-asan -DKM7_SANITIZE=address -DKM7_BUILD_TOOLS=OFF
  finish_tests
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    start_tests build-asan
  build build-tsan -DKM7_SANITIZE=thread -DKM7_BUILD_GUI=OFF -DKM7_BUILD_TOOLS=OFF
  finish_tests
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    start_tests build-tsan
fi
build build "${plain[@]}" -DKM7_BUILD_TOOLS=ON
wait_tests
echo "=== seconds per stage (a stage's tests ran while the next one built)"
for dir in "${stages[@]}"; do
  printf '%-11s build %5s s   tests %4s s\n' "$dir" "${built[$dir]}" "${tested[$dir]:-?}"
done
show_tests
