#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the plain build, again under
# ASan+UBSan, the concurrency tests under TSan, each fuzz target for a bounded time, and the
# benchmarks once. Ends non-zero on any failure.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ROOT"
"$ROOT/scripts/setup.sh" || exit 1

FUZZ_SECONDS="${ORVANE_FUZZ_SECONDS:-20}"
status=0
passed=0
failed=0
summary=()

# run_ctest NAME DIR [ctest args...]: runs CTest and adds its counts to the totals.
run_ctest() {
  local name="$1" dir="$2"
  shift 2
  local log="$ROOT/$dir/ctest-summary.log"
  ctest --test-dir "$ROOT/$dir" -j "$JOBS" --output-on-failure --no-tests=error "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  if [ -n "$line" ]; then
    local total fails
    fails=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$((passed + total - fails))
    failed=$((failed + fails))
    summary+=("$name: $line")
  else
    summary+=("$name: no CTest summary (exit $rc)")
    failed=$((failed + 1))
  fi
  [ "$rc" -eq 0 ] || status=1
}

step() { printf '\n==== %s ====\n' "$*"; }

# run_e2e LABEL BUILD_DIR: the end-to-end suite against one build tree; adds its counts to the totals.
run_e2e() {
  local label="$1" dir="$2"
  local log="$ROOT/$dir/e2e-summary.log"
  /usr/bin/python3 "$ROOT/tests/e2e/run_e2e.py" --build "$ROOT/$dir" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local line
  line=$(grep -E '^e2e: ' "$log" | tail -n 1)
  if grep -qE '^e2e: [0-9]+ passed, [0-9]+ failed' <<<"$line"; then
    passed=$((passed + $(sed -E 's/^e2e: ([0-9]+) passed.*/\1/' <<<"$line")))
    failed=$((failed + $(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$line")))
  elif [ "$rc" -ne 0 ]; then
    failed=$((failed + 1))
  fi
  summary+=("$label ${line:-e2e: no result (exit $rc)}")
  [ "$rc" -eq 0 ] || status=1
}

step "Format check"
if command -v clang-format >/dev/null; then
  mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.hpp' '*.cc' 2>/dev/null)
  if [ ${#sources[@]} -gt 0 ] && ! clang-format --dry-run -Werror "${sources[@]}"; then
    echo "clang-format: the files above do not follow .clang-format (run clang-format -i)"
    status=1
    summary+=("format: FAILED")
  fi
fi

step "Plain build"
if build_tree build -DCMAKE_BUILD_TYPE=RelWithDebInfo; then
  run_ctest "plain" build
else
  status=1; failed=$((failed + 1)); summary+=("plain: BUILD FAILED")
fi

step "GUI smoke run (the real program under Xvfb)"
if "$ROOT/scripts/gui_smoke.sh" build; then
  passed=$((passed + 1))
else
  status=1; failed=$((failed + 1)); summary+=("gui smoke: FAILED")
fi

step "Installed layout"
install_root="$ROOT/build/install-check"
rm -rf "$install_root"
if DESTDIR="$install_root" cmake --install "$ROOT/build" --prefix /usr >/dev/null \
   && desktop-file-validate "$install_root"/usr/share/applications/*.desktop \
   && appstreamcli validate --no-net "$install_root"/usr/share/metainfo/*.metainfo.xml; then
  passed=$((passed + 1))
else
  status=1; failed=$((failed + 1)); summary+=("install: FAILED")
fi

step "End-to-end (the installed program, as root in a private network namespace)"
run_e2e "plain" build

step "ASan+UBSan build"
# handle_sigtrap: a GLib critical made fatal (G_DEBUG=fatal-criticals) prints its stack.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:handle_sigtrap=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
if build_tree build-asan -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZER=address -DORVANE_BENCH=OFF; then
  run_ctest "asan+ubsan" build-asan
  # The end-to-end roads once more with the sanitized program (GTK's own leaks are not ours).
  ASAN_OPTIONS="detect_leaks=0:abort_on_error=0:handle_sigtrap=1" run_e2e "asan+ubsan" build-asan
else
  status=1; failed=$((failed + 1)); summary+=("asan+ubsan: BUILD FAILED")
fi

step "TSan build (concurrency tests)"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
if build_tree build-tsan -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZER=thread -DORVANE_BENCH=OFF; then
  run_ctest "tsan" build-tsan -L tsan
else
  status=1; failed=$((failed + 1)); summary+=("tsan: BUILD FAILED")
fi

step "Fuzz targets (${FUZZ_SECONDS}s each)"
if build_tree build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_FUZZ=ON \
     -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++; then
  shopt -s nullglob
  for fuzzer in "$ROOT"/build-fuzz/fuzz/fuzz_*; do
    [ -x "$fuzzer" ] || continue
    name="$(basename "$fuzzer")"
    corpus="$ROOT/fuzz/corpus/$name"
    work="$ROOT/build-fuzz/corpus-$name"
    mkdir -p "$work"
    args=("$work")
    [ -d "$corpus" ] && args+=("$corpus")
    echo "-- $name"
    if "$fuzzer" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 \
         -artifact_prefix="$ROOT/build-fuzz/$name-" "${args[@]}" >"$ROOT/build-fuzz/$name.log" 2>&1; then
      passed=$((passed + 1))
    else
      tail -n 40 "$ROOT/build-fuzz/$name.log"
      failed=$((failed + 1)); status=1; summary+=("fuzz: $name FAILED")
    fi
  done
else
  status=1; failed=$((failed + 1)); summary+=("fuzz: BUILD FAILED")
fi

step "Benchmarks"
shopt -s nullglob
for bench in "$ROOT"/build/bench/bench_*; do
  [ -x "$bench" ] || continue
  echo "-- $(basename "$bench")"
  if ! "$bench" --benchmark_min_time=0.05; then
    failed=$((failed + 1)); status=1; summary+=("bench: $(basename "$bench") FAILED")
  fi
done

echo "-- end-to-end measures (the installed program)"
if [ -x "$ROOT/build/app/orvane-config" ] && [ "$(id -u)" -eq 0 ]; then
  if ! /usr/bin/python3 "$ROOT/tests/e2e/run_e2e.py" --build "$ROOT/build" --roads 1,2 --measure \
       | grep -E '^(measure: connect|measure: resident size over|e2e:)'; then
    failed=$((failed + 1)); status=1; summary+=("bench: end-to-end measures FAILED")
  fi
fi

step "Summary"
for line in "${summary[@]}"; do echo "$line"; done
echo "tests: $passed passed, $failed failed"
exit $status
