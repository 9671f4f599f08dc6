#!/usr/bin/env bash
# Runs a command on a private Xvfb display with a system tray (trayer) and the xcb platform.
set -u
display=""
for n in $(seq 150 199); do
  if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then display=$n; break; fi
done
[[ -n "$display" ]] || { echo "with_tray: no free display" >&2; exit 1; }
Xvfb ":$display" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.05; done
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
