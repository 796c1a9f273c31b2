#!/usr/bin/env bash
# Smoke run of the real program: starts build/app/orvane-config under its own Xvfb with no device,
# finds the main window by its title, saves a screenshot under the build tree, closes the program
# through File > Exit and checks that it ended in bounded time with status 0. Repeats the start and
# close (ORVANE_SMOKE_CYCLES times, 20 by default) and checks that no process is left behind.
#
#   scripts/gui_smoke.sh [build-dir]      (default: build)
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

BUILD="$ROOT/${1:-build}"
APP="$BUILD/app/orvane-config"
CYCLES="${ORVANE_SMOKE_CYCLES:-20}"
SHOTS="$BUILD/screenshots"
TITLE="Orvane Display Controller Configuration Utility"

for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "gui smoke: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
done
[ -x "$APP" ] || { echo "gui smoke: $APP was not built"; exit 1; }
mkdir -p "$SHOTS"

work="$(mktemp -d)"
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number to the fd given with -displayfd.
Xvfb -displayfd 1 -nolisten tcp -screen 0 1280x1024x24 >"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "gui smoke: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"
# A private settings folder; no accessibility bus.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" NO_AT_BRIDGE=1
mkdir -p "$HOME"

# Waits up to $2 tenths of a second for the window titled $TITLE of process $1; prints its id.
find_window() {
  local pid="$1" tries="$2" id
  for _ in $(seq "$tries"); do
    id="$(xdotool search --onlyvisible --name "^${TITLE}\$" 2>/dev/null | head -n 1)"
    [ -n "$id" ] && { echo "$id"; return 0; }
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Waits up to $2 tenths of a second for process $1 to end; sets app_status.
wait_exit() {
  local pid="$1" tries="$2"
  for _ in $(seq "$tries"); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      app_status=$?
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# File > Exit through the keyboard: open the File menu, take its only item. The menu may take a
# moment to open, so the keys are sent again (three times at most) until the program ends.
exit_through_menu() {
  local window="$1" pid="$2"
  for _ in 1 2 3; do
    xdotool windowfocus --sync "$window" 2>/dev/null
    xdotool key --clearmodifiers alt+f
    sleep 0.5
    xdotool key --clearmodifiers Return
    wait_exit "$pid" 50 && return 0
  done
  return 1
}

status=0
pids=()
for cycle in $(seq "$CYCLES"); do
  "$APP" >"$work/app.log" 2>&1 &
  app_pid=$!
  started_ns=$(date +%s%N)
  pids+=("$app_pid")
  if ! window="$(find_window "$app_pid" 300)"; then
    echo "gui smoke: cycle $cycle: no window titled \"$TITLE\" within 30 s"
    cat "$work/app.log"
    status=1
    break
  fi
  if [ "$cycle" -eq 1 ]; then
    echo "gui smoke: main window shown $(( ($(date +%s%N) - started_ns) / 1000000 )) ms after launch"
    sleep 1 # let the first paint finish
    import -window root "$SHOTS/orvane-config-main.png"
    echo "gui smoke: screenshot $SHOTS/orvane-config-main.png"
  fi
  app_status=""
  if ! exit_through_menu "$window" "$app_pid"; then
    echo "gui smoke: cycle $cycle: File > Exit did not end the program within 15 s"
    cat "$work/app.log"
    status=1
    break
  fi
  app_pid=""
  if [ "$app_status" != 0 ]; then
    echo "gui smoke: cycle $cycle: the program ended with status $app_status"
    cat "$work/app.log"
    status=1
    break
  fi
done

# Nothing of ours may be left running.
leftover=""
for pid in "${pids[@]}"; do
  kill -0 "$pid" 2>/dev/null && leftover+=" $pid"
done
if [ -n "$leftover" ]; then
  echo "gui smoke: processes left behind: $leftover"
  status=1
fi
[ "$status" -eq 0 ] && echo "gui smoke: $CYCLES start and exit cycles passed"
exit $status
