#!/bin/bash
# Runs inside dbus-run-session: an X server on a free display, the accessibility bus, the window
# on Qt's xcb platform with its accessibility bridge on, and the screen reader's script.
# Usage: session.sh WINDOW_PROGRAM RUN_DIR CATALOGUE ADDRESS READER [READER_ARGS...]
# Exit status: the reader's; 77 when the X server or the accessibility bus cannot start.
set -u
window=$1 run=$2 catalogue=$3 address=$4 reader=$5
shift 5
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
}
trap cleanup EXIT

# Waits up to 10 s for a command to succeed.
await() {
  for _ in $(seq 100); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# Xvfb picks a free display and writes its number once it accepts clients. Without -noreset it
# starts afresh whenever its last client leaves (the bus launcher is one that comes and goes), and
# a window connecting during that reset is turned away.
Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp -noreset 3>"$run/display" >"$run/xvfb.log" 2>&1 &
pids+=($!)
if ! await test -s "$run/display"; then
  echo "no X server: $(cat "$run/xvfb.log")"
  exit 77
fi
export DISPLAY=":$(head -n 1 "$run/display")"

# What the session bus starts on demand (the accessibility bus's registry among them) must find
# this X server: without DISPLAY the registry cannot send the script's key presses anywhere.
dbus-update-activation-environment DISPLAY
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$run/bus.log" 2>&1 &
pids+=($!)
# Asks whether the launcher owns its name yet; asking the bus for the address instead would have
# the session bus start a second launcher while the first is still coming up.
bus_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q 'boolean true'
}
if ! await bus_up; then
  echo "no accessibility bus: $(cat "$run/bus.log")"
  exit 77
fi

QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$window" "$run" "$catalogue" \
  >"$run/window.log" 2>&1 &
pids+=($!)

/usr/bin/python3 "$reader" "$(basename "$window")" "$address" "$@"
status=$?
if [ "$status" != 0 ]; then
  echo "--- window log"
  cat "$run/window.log"
  echo "--- X server log ($DISPLAY)"
  cat "$run/xvfb.log"
fi
exit "$status"
