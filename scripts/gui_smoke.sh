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

# Xvfb picks a free display and writes its number to the fd given with -displayfd once it takes
# connections. -noreset: without it the server resets when its last client leaves (the program
# between two cycles) and refuses whoever connects during the reset.
Xvfb -displayfd 1 -nolisten tcp -noreset -screen 0 1280x1024x24 >"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 600); do
  grep -q '^[0-9][0-9]*$' "$work/display" 2>/dev/null && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q '^[0-9][0-9]*$' "$work/display" 2>/dev/null \
  || { echo "gui smoke: Xvfb did not report a display within 60 s"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"
# The server must still be there for every cycle: a smoke that lost it would blame the program.
xvfb_alive() {
  kill -0 "$xvfb_pid" 2>/dev/null && return 0
  echo "gui smoke: the X server ended during the run"
  cat "$work/xvfb.log"
  return 1
}
# A private settings folder; no accessibility bus.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" NO_AT_BRIDGE=1
mkdir -p "$HOME"

# Waits up to $2 tenths of a second for the window titled $TITLE of process $1; prints its id.
# Returns 1 on the time-out and 2 when the process ended first.
find_window() {
  local pid="$1" tries="$2" id
  for _ in $(seq "$tries"); do
    id="$(xdotool search --onlyvisible --name "^${TITLE}\$" 2>/dev/null | head -n 1)"
    [ -n "$id" ] && { echo "$id"; return 0; }
    kill -0 "$pid" 2>/dev/null || return 2
    sleep 0.1
  done
  return 1
}

# How process $1 ended (it has ended): "with status N" or "by signal NAME".
ended_how() {
  local rc
  wait "$1"
  rc=$?
  if [ "$rc" -gt 128 ]; then
    echo "by signal $(kill -l $((rc - 128)) 2>/dev/null || echo $((rc - 128)))"
  else
    echo "with status $rc"
  fi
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

# Whether process $1 shows an open menu (GTK gives its popup window the popup-menu type).
menu_open() {
  local id
  for id in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
    xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_POPUP_MENU && return 0
  done
  return 1
}

# File > Exit through the keyboard: open the File menu and, once it shows (a Return before that
# would go to the page list), take its only item. Tried three times at most.
exit_through_menu() {
  local window="$1" pid="$2" opened
  for _ in 1 2 3; do
    xdotool windowfocus --sync "$window" 2>/dev/null
    xdotool key --clearmodifiers alt+f
    opened=""
    for _ in $(seq 100); do
      menu_open "$pid" && { opened=1; break; }
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if [ -z "$opened" ]; then
      kill -0 "$pid" 2>/dev/null || { wait_exit "$pid" 1; return 0; }
      echo "gui smoke: the File menu did not open within 10 s; trying again"
      xdotool key --clearmodifiers Escape
      continue
    fi
    xdotool key --clearmodifiers Return
    wait_exit "$pid" 150 && return 0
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
  xvfb_alive || { status=1; break; }
  window="$(find_window "$app_pid" 300)"
  found=$?
  if [ "$found" -eq 2 ]; then
    echo "gui smoke: cycle $cycle: the program ended $(ended_how "$app_pid") before its window appeared; its output:"
    cat "$work/app.log"
    app_pid=""
    status=1
    break
  elif [ "$found" -ne 0 ]; then
    echo "gui smoke: cycle $cycle: no window titled \"$TITLE\" within 30 s (the program is still running); its output:"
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
    echo "gui smoke: cycle $cycle: File > Exit did not end the program"
    cat "$work/app.log"
    status=1
    break
  fi
  app_pid=""
  if [ "$app_status" != 0 ]; then
    if [ "$app_status" -gt 128 ]; then
      echo "gui smoke: cycle $cycle: the program ended by signal $(kill -l $((app_status - 128)) 2>/dev/null)"
    else
      echo "gui smoke: cycle $cycle: the program ended with status $app_status"
    fi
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
