# Shared by run.sh and test.sh: the repository root and the configure+build step.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="$(nproc 2>/dev/null || echo 4)"

# build_tree DIR [cmake options...]: configures (once) and builds one build folder.
build_tree() {
  local dir="$1"
  shift
  cmake -S "$ROOT" -B "$ROOT/$dir" -G Ninja "$@" >/dev/null || return 1
  cmake --build "$ROOT/$dir" -j "$JOBS" || return 1
}
