#!/usr/bin/env bash
# Repeats the GUI tests (and, with --e2e, the end-to-end suite) beside busy loops, to shake out
# tests that only pass on an idle machine. Every run counts: nothing is retried. A developer's
# tool, not part of scripts/test.sh.
#
#   scripts/stress.sh [--runs N] [--loops-per-core K] [--e2e M] [--build DIR]
#
# N runs of `ctest -L gui` (default 5), K busy loops per core (default 1), M runs of the
# end-to-end suite (default 0; it needs root), against the build tree DIR (default build, built
# if needed). Each failing run's log is kept in DIR/stress/<date-time>/. Ends with
# "stress: N passed, N failed", non-zero when a run failed.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ROOT"

runs=5
loops_per_core=1
e2e_runs=0
build=build

usage() {
  sed -n '2,11p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
  exit "${1:-0}"
}

count() {
  [[ "$2" =~ ^[0-9]+$ ]] || { echo "stress: $1 takes a whole number, not '$2'" >&2; exit 2; }
}

while [ $# -gt 0 ]; do
  case "$1" in
    --runs) count "$1" "${2-}"; runs="$2"; shift 2 ;;
    --loops-per-core) count "$1" "${2-}"; loops_per_core="$2"; shift 2 ;;
    --e2e) count "$1" "${2-}"; e2e_runs="$2"; shift 2 ;;
    --build) [ -n "${2-}" ] || usage 2; build="$2"; shift 2 ;;
    -h|--help) usage 0 ;;
    *) echo "stress: unknown argument '$1'" >&2; usage 2 ;;
  esac
done

if [ "$e2e_runs" -gt 0 ] && [ "$(id -u)" -ne 0 ]; then
  echo "stress: the end-to-end suite needs root (its private network namespace)" >&2
  exit 2
fi

# DIR relative to the repository (as build_tree takes it) or absolute.
case "$build" in
  /*) dir="$build" ;;
  *) dir="$ROOT/$build" ;;
esac
build="$(realpath -m --relative-to="$ROOT" "$dir")"

if [ ! -f "$dir/CMakeCache.txt" ]; then
  build_tree "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo || { echo "stress: the build of $build failed"; exit 1; }
else
  cmake --build "$dir" -j "$JOBS" >/dev/null || { echo "stress: the build of $build failed"; exit 1; }
fi

# One folder per stress run, so that a later run keeps an earlier one's logs.
logs="$dir/stress/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$logs"

# The busy loops: each ends by itself after a bound that outlasts the whole stress run, and all are
# killed when this script ends, however it ends.
loops=$((JOBS * loops_per_core))
# Bound: generous for each run (the GUI tests take minutes, the end-to-end suite up to ~25 minutes
# on a loaded machine), so that a loop never outlives a stress run that hung.
loop_seconds=$(( (runs * 20 + e2e_runs * 40 + 10) * 60 ))
loop_pids=()
current=""  # the run under way, ended with the loops when this script is stopped
stop_loops() {
  local pid
  # The run under way leads its own process group: its tests go with it.
  [ -n "$current" ] && kill -TERM -- "-$current" 2>/dev/null
  for pid in "${loop_pids[@]}"; do
    kill "$pid" 2>/dev/null
  done
  for pid in $current "${loop_pids[@]}"; do
    wait "$pid" 2>/dev/null
  done
  loop_pids=()
  current=""
}
finish() {
  stop_loops
  # Logs are kept for failed runs only: a stress run that kept none leaves no empty folder.
  rmdir "$logs" "$dir/stress" 2>/dev/null
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
for ((i = 0; i < loops; i++)); do
  timeout "$loop_seconds" sh -c 'while :; do :; done' &
  loop_pids+=("$!")
done
echo "stress: $loops busy loop(s) ($loops_per_core per core on $JOBS), each ended after ${loop_seconds} s at most"

passed=0
failed=0

# one LABEL LOG COMMAND...: runs one repetition; its log is kept only when it failed.
one() {
  local label="$1" log="$2"
  shift 2
  local t0=$SECONDS
  # In the background, so that a TERM to this script is served at once (and ends the run too).
  setsid "$@" >"$log" 2>&1 &
  current=$!
  wait "$current"
  local rc=$?
  current=""
  if [ "$rc" -eq 0 ]; then
    passed=$((passed + 1))
    rm -f "$log"
    echo "stress: $label PASS ($((SECONDS - t0)) s)"
  else
    failed=$((failed + 1))
    echo "stress: $label FAIL (exit $rc, $((SECONDS - t0)) s), log $log"
    grep -E '^[0-9]+% tests passed|\*\*\*Failed|\*\*\*Timeout|\(Failed\)|\(Timeout\)|^road .* FAIL|^e2e: ' "$log" | head -n 20 | sed 's/^/    /'
  fi
}

for ((run = 1; run <= runs; run++)); do
  one "gui run $run of $runs" "$logs/gui-run$run.log" \
    ctest --test-dir "$dir" -L gui -j "$JOBS" --output-on-failure --no-tests=error
done

for ((run = 1; run <= e2e_runs; run++)); do
  log="$logs/e2e-run$run.log"
  one "e2e run $run of $e2e_runs" "$log" /usr/bin/python3 "$ROOT/tests/e2e/run_e2e.py" --build "$dir"
  if [ -f "$log" ]; then
    # The next run empties DIR/e2e: keep this one's program and simulator logs and screenshots.
    mkdir -p "$logs/e2e-run$run"
    cp -r "$dir"/e2e/*.log "$dir"/e2e/results.json "$dir"/e2e/screens "$logs/e2e-run$run/" 2>/dev/null
  fi
done

echo "stress: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
