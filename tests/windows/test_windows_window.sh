#!/usr/bin/env bash
# Both programs of dist/ with their real Windows platform plugin, not the offscreen one the other
# Wine tests use: each builds its window (a tab of emoji-labelled buttons measures its text
# through the platform's font engine) and is still running after it, with no crash on the way;
# a second launcher hands over to the first through its named pipe and ends.
# In a Wine prefix of its own, so that the launcher's config.db and lock stay out of the others'.
#   test_windows_window.sh DIST PREFIX   (VELMORA_WINE and VELMORA_WINESERVER set by CTest)
set -euo pipefail
dist=$1
export WINEPREFIX=$2
wine=${VELMORA_WINE:-wine}
wineserver=${VELMORA_WINESERVER:-wineserver}
# The programs choose their platform themselves, as on Windows; no display is needed (Wine draws
# into memory without one).
unset WINEQT_QPA_PLATFORM WINEPATH DISPLAY WAYLAND_DISPLAY
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$WINEPREFIX"
"$wineserver" -p </dev/null >/dev/null 2>&1 || true
trap '"$wineserver" -k </dev/null >/dev/null 2>&1 || true' EXIT
"$wine" cmd /c exit </dev/null >/dev/null 2>&1
# A crash ends the program at once, with its line on standard error, instead of a dialog.
"$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
# A lock left by a launcher an earlier run ended names a process id Wine may have given again.
rm -f "$WINEPREFIX"/drive_c/users/*/Temp/velmora-launcher-*.lock

# Starts a program; `pid` and `log` name it and its output.
start() {
  log=$(mktemp)
  "$wine" "$dist/$1" </dev/null >"$log" 2>&1 &
  pid=$!
}

# Waits for `text` in the output of the program started last, which must not end meanwhile.
wait_for() {
  local program=$1 text=$2 waited=0
  while ! grep -qF "$text" "$log"; do
    kill -0 "$pid" 2>/dev/null || fail "$program ended before \"$text\": $(cat "$log")"
    ((waited++ < 120)) || fail "$program did not say \"$text\" in 120 s: $(cat "$log")"
    sleep 1
  done
}

# The program started last still runs `settle` seconds on, with no crash said; then it is ended.
still_runs() {
  local program=$1 settle=$2
  sleep "$settle"
  kill -0 "$pid" 2>/dev/null || fail "$program ended with its window open: $(cat "$log")"
  ! grep -qiE 'unhandled|page fault|exception' "$log" || fail "$program: $(cat "$log")"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -f "$log"
  echo "PASS: $program built its window and runs"
}

start velmora-launcher.exe
wait_for velmora-launcher.exe "Velmora Launcher started"
# A second start finds the first through its named pipe, hands over and ends.
second=$("$wine" "$dist/velmora-launcher.exe" </dev/null 2>&1 | tr -d '\r') || fail "a second launcher failed: $second"
[[ "$second" == *"velmora-launcher: already running (process "*"); its window is brought to the front"* ]] ||
  fail "a second launcher said: $second"
wait_for velmora-launcher.exe "Another start of the launcher brought this window to the front"
still_runs velmora-launcher.exe 5
# The installer's window logs nothing of its own; it measures its texts within its first seconds.
start velmora-installer.exe
still_runs velmora-installer.exe 20
