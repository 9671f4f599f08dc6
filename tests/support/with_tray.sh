#!/usr/bin/env bash
# Runs a command on a private Xvfb display with a system tray (trayer) and the xcb platform.
set -u
source "$(dirname "$0")/private_xvfb.sh"
start_private_xvfb 1280x900x24 || { echo "with_tray: Xvfb did not start" >&2; kill "$xvfb_pid" 2>/dev/null; exit 1; }
export DISPLAY="$xvfb_display" QT_QPA_PLATFORM=xcb
trayer --edge top --align right --widthtype pixel --width 200 --height 32 >/dev/null 2>&1 &
tray=$!
export VELMORA_TRAYER_PID=$tray  # a test may end the tray host to see the launcher cope
sleep 0.5
"$@"
status=$?
kill "$tray" "$xvfb_pid" 2>/dev/null
wait 2>/dev/null
exit $status
