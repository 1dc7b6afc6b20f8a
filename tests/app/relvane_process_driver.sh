#!/usr/bin/env bash
# Runs inside xvfb-run: starts relvane on the virtual CAN bus and works it from the keyboard like a
# user: waits until the panel is talking, Device > Read (F8), File > Save (F3) to OUT, File > Exit
# (F7). Exits with relvane's exit code, or 3 when a step did not happen in time.
# usage: relvane_process_driver.sh RELVANE SETTINGS DEVICE OUT LOG
set -u
relvane=$1 settings=$2 device=$3 out=$4 log=$5
# The test programs run offscreen; relvane must show real windows on the virtual display.
export QT_QPA_PLATFORM=xcb

RELVANE_DEBUG=1 "$relvane" --settings "$settings" --adapter "SocketCAN Adapter" --device "$device" >"$log" 2>&1 &
pid=$!

fail() {
  echo "driver: $*" >&2
  xdotool search --onlyvisible --name '.' getwindowname %@ >&2 2>/dev/null
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  exit 3
}

# Prints the id of the visible window whose title is exactly $1, waiting up to $2 seconds.
wait_window() {
  local title=$1 limit=$2 w i
  for ((i = 0; i < limit * 10; i++)); do
    w=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -1)
    if [ -n "$w" ]; then echo "$w"; return 0; fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Gives the window the keyboard and presses the keys.
keys() {
  local w=$1; shift
  xdotool windowfocus --sync "$w" 2>/dev/null || xdotool windowfocus "$w"
  sleep 0.2
  xdotool key --clearmodifiers "$@"
}

main=$(wait_window "VKT PXU Configuration Utility" 30) || fail "the main window did not appear"

# The panel is talking once a valid status frame has come through the adapter that start-up's
# adapter and speed choice opened (the second "Interface Speed" line of the debug log).
for ((i = 0; i < 300; i++)); do
  awk '/Interface Speed/ { n++; seen = 0 } /ValidProduct = 1/ { if (n >= 2) seen = 1 } END { exit !seen }' "$log" && break
  kill -0 "$pid" 2>/dev/null || fail "relvane ended early"
  sleep 0.1
done
[ "$i" -lt 300 ] || fail "the panel did not answer"

keys "$main" F8
box=$(wait_window "Data transfer complete" 30) || fail "the read did not complete"
keys "$box" Return

keys "$main" F3
dialog=$(wait_window "Save As" 20) || fail "no save dialog"
xdotool windowfocus --sync "$dialog" 2>/dev/null
sleep 0.3
xdotool type --delay 5 "$out"
xdotool key --clearmodifiers Return
# On a busy machine the file name's completion list can still be open when Return comes; it takes
# that Return and closes, and the dialog is still waiting for its own. Press it again then.
box=
for ((try = 0; try < 5; try++)); do
  box=$(wait_window "File write complete" 4) && break
  dialog=$(xdotool search --onlyvisible --name '^Save As$' 2>/dev/null | head -1)
  [ -n "$dialog" ] || break
  keys "$dialog" Return
done
[ -n "$box" ] || box=$(wait_window "File write complete" 20) || fail "the file was not saved"
keys "$box" Return

keys "$main" F7
box=$(wait_window "Confirmation required" 20) || fail "no exit confirmation"
keys "$box" Return   # Yes is the default button

for ((i = 0; i < 150; i++)); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "relvane did not end after the confirmation"
wait "$pid"
