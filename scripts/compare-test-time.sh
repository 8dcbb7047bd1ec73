#!/usr/bin/env bash
# Times the test command (scripts/test.sh) of two commits from a clean
# checkout, one after the other in the same run, and prints both side by
# side: each stage's configure + build and ctest seconds, the whole run, and
# new / old.
#
#   scripts/compare-test-time.sh OLD_COMMIT [NEW_COMMIT]    (NEW: HEAD)
#
# Each commit is exported with git archive into a fresh temporary folder
# and its own scripts/test.sh runs there; cmake and ctest are reached
# through stand-ins that note when each call starts and ends, so that
# commits whose test.sh prints no times are measured the same way. Wall
# seconds count what a run waits for; CPU seconds (user + system of the
# compilers, linkers and tests) depend less on what else the machine is
# doing. Everything is removed at the end; COMPARE_KEEP=DIR keeps each
# run's output in DIR.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 OLD_COMMIT [NEW_COMMIT]" >&2
  exit 2
fi
old=$(git rev-parse --verify "$1^{commit}")
new=$(git rev-parse --verify "${2:-HEAD}^{commit}")

real_cmake=$(command -v cmake)
real_ctest=$(command -v ctest)
work=$(mktemp -d "${TMPDIR:-/tmp}/km7-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Stand-ins for cmake and ctest: one line per call in $KM7_TIMES:
# what (configure, build, test), build folder, wall and CPU seconds.
mkdir "$work/shim"
for tool in cmake ctest; do
  real=$real_cmake
  [ $tool = ctest ] && real=$real_ctest
  cat > "$work/shim/$tool" <<EOF
#!/usr/bin/env bash
what=$tool dir=\$(basename "\$PWD") prev=
for a in "\$@"; do
  case \$prev in -B) what=configure dir=\$(basename "\$a") ;; --build) what=build dir=\$(basename "\$a") ;; esac
  prev=\$a
done
# any other cmake call is not one of the test command's steps
[ "\$what" = cmake ] && exec "$real" "\$@"
[ "\$what" = ctest ] && what=test
t0=\$EPOCHREALTIME
rc=0
"$real" "\$@" || rc=\$?
t1=\$EPOCHREALTIME
# the children's user and system time (times in a pipe would not see them)
times > "\$KM7_TIMES.cpu"
cpu=(\$(tail -1 "\$KM7_TIMES.cpu"))
printf '%s %s %s %s %s\n' "\$what" "\$dir" "\$t0" "\$t1" "\${cpu[*]}" >> "\$KM7_TIMES"
exit \$rc
EOF
  chmod +x "$work/shim/$tool"
done

# Seconds from the "XmY.ZZZs" of bash's times.
secs() { awk -v t="$1" 'BEGIN { split(t, p, "m"); sub("s", "", p[2]); printf "%.1f", p[1] * 60 + p[2] }'; }

declare -A wall cpu
total_wall=() total_cpu=() status=() tests=()
measure() { # index, commit
  local i=$1 commit=$2 src=$work/src$1 log=$work/run$1.log
  mkdir "$src"
  git archive "$commit" | tar -x -C "$src"
  echo "--- $(git log -1 --format='%h %s' "$commit" | cut -c1-72)"
  local t0=$EPOCHREALTIME rc=0
  (
    export PATH=$work/shim:$PATH KM7_TIMES=$work/times$i
    cd "$src" && scripts/test.sh
  ) > "$log" 2>&1 || rc=$?
  total_wall[$i]=$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
  status[$i]=$rc
  tests[$i]=$(grep -E 'tests passed|tests failed out of' "$log" | paste -sd'|' | sed 's/|/ | /g' || true)
  local c=0
  while read -r what dir a b u s; do
    local w
    w=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.1f", b - a }')
    local k=$dir/$what
    [ "$what" = configure ] && k=$dir/build
    wall[$i,$k]=$(awk -v x="${wall[$i,$k]:-0}" -v y="$w" 'BEGIN { printf "%.1f", x + y }')
    local cs
    cs=$(awk -v x="$(secs "$u")" -v y="$(secs "$s")" 'BEGIN { printf "%.1f", x + y }')
    cpu[$i,$k]=$(awk -v x="${cpu[$i,$k]:-0}" -v y="$cs" 'BEGIN { printf "%.1f", x + y }')
    c=$(awk -v x="$c" -v y="$cs" 'BEGIN { printf "%.1f", x + y }')
  done < "$work/times$i"
  total_cpu[$i]=$c
  echo "    exit status $rc, ${total_wall[$i]} s"
  echo "    ${tests[$i]:-no test summary}"
  du -sh "$src"/build* 2>/dev/null | sed "s|$src/|    |" || true
  if [ -n "${COMPARE_KEEP:-}" ]; then
    mkdir -p "$COMPARE_KEEP"
    cp "$log" "$COMPARE_KEEP/$(git rev-parse --short "$commit").log"
  elif [ "$rc" -ne 0 ]; then
    tail -40 "$log"
  fi
  rm -rf "$src"
}

measure 0 "$old"
measure 1 "$new"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0 && b != "") printf "%.2f", b / a; else printf "-" }'; }
echo
printf '%-22s %9s %9s %7s   %9s %9s %7s\n' "" "old wall" "new wall" "new/old" "old CPU" "new CPU" "new/old"
for stage in build build-asan build-tsan; do
  for what in build test; do
    k=$stage/$what
    [ -z "${wall[0,$k]:-}${wall[1,$k]:-}" ] && continue
    printf '%-22s %9s %9s %7s   %9s %9s %7s\n' "$k" \
      "${wall[0,$k]:--}" "${wall[1,$k]:--}" "$(ratio "${wall[0,$k]:-0}" "${wall[1,$k]:-}")" \
      "${cpu[0,$k]:--}" "${cpu[1,$k]:--}" "$(ratio "${cpu[0,$k]:-0}" "${cpu[1,$k]:-}")"
  done
done
printf '%-22s %9s %9s %7s   %9s %9s %7s\n' "whole test command" \
  "${total_wall[0]}" "${total_wall[1]}" "$(ratio "${total_wall[0]}" "${total_wall[1]}")" \
  "${total_cpu[0]}" "${total_cpu[1]}" "$(ratio "${total_cpu[0]}" "${total_cpu[1]}")"
echo "old $(git rev-parse --short "$old"): exit status ${status[0]}; new $(git rev-parse --short "$new"): exit status ${status[1]}"
[ "${status[0]}" -eq 0 ] && [ "${status[1]}" -eq 0 ]
