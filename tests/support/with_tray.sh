#!/usr/bin/env bash
# Runs a command on a private Xvfb display with a system tray (trayer) and the xcb platform.
set -u
# Xvfb picks a display number with no live server and writes it to descriptor 3: leftovers of
# a killed server never block a run, and runs started together never share a display.
answer=$(mktemp)
exec 3>"$answer"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 200); do [[ -s "$answer" ]] && break; sleep 0.05; done
display=$(tr -dc '0-9' < "$answer")
rm -f "$answer"
[[ -n "$display" ]] || { echo "with_tray: Xvfb did not start" >&2; kill "$xvfb" 2>/dev/null; exit 1; }
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
trayer --edge top --align right --widthtype pixel --width 200 --height 32 >/dev/null 2>&1 &
tray=$!
export VELMORA_TRAYER_PID=$tray  # a test may end the tray host to see the launcher cope
sleep 0.5
"$@"
status=$?
kill "$tray" "$xvfb" 2>/dev/null
wait 2>/dev/null
exit $status
