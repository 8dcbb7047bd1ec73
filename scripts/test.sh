#!/usr/bin/env bash
# Builds everything and runs all tests (the GUI tests headless), then the
# whole suite again under AddressSanitizer + UndefinedBehaviorSanitizer
# (build-asan), and the core and km7ctl without the GUI under
# ThreadSanitizer (build-tsan: this build also proves that the core builds
# without Qt). KM7_SANITIZERS=0 skips the two sanitizer stages.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
export QT_QPA_PLATFORM=offscreen

stage_times=()
seconds() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }'; }
run() { # build folder, then cmake options
  local dir=$1
  shift
  echo "=== $dir $*"
  local t0=$EPOCHREALTIME
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j2
  local built
  built=$(seconds "$t0")
  t0=$EPOCHREALTIME
  # The tests mostly wait for the simulator and for their timers: four at
  # a time keep two cores far from busy.
  (cd "$dir" && ctest -j4 --output-on-failure --timeout 300)
  stage_times+=("$(printf '%-11s build %5s s   tests %4s s' "$dir" "$built" "$(seconds "$t0")")")
  echo "=== ${stage_times[-1]}"
}

# Line tables are debug information enough for the tests' stacks, and
# compile far faster than -g.
run build -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
if [ "${KM7_SANITIZERS:-1}" = 1 ]; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run build-asan -DKM7_SANITIZE=address -DKM7_BUILD_TOOLS=OFF
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    run build-tsan -DKM7_SANITIZE=thread -DKM7_BUILD_GUI=OFF -DKM7_BUILD_TOOLS=OFF
fi
echo "=== seconds per stage"
printf '%s\n' "${stage_times[@]}"
