#!/usr/bin/env bash
# Both programs of dist/ with their real Windows platform plugin, not the offscreen one the other
# Wine tests use: each builds its window (a tab of emoji-labelled buttons measures its text
# through the platform's font engine) and is still running after it, with no crash on the way.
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

# Runs a program, waits for `expected` in its output (empty: none) and for it to keep running
# for `settle` seconds after, then ends it.
check() {
  local program=$1 expected=$2 settle=$3 log
  log=$(mktemp)
  "$wine" "$dist/$program" </dev/null >"$log" 2>&1 &
  local pid=$! waited=0
  while [[ -n "$expected" ]] && ! grep -qF "$expected" "$log"; do
    kill -0 "$pid" 2>/dev/null || fail "$program ended before \"$expected\": $(cat "$log")"
    ((waited++ < 120)) || fail "$program did not say \"$expected\" in 120 s: $(cat "$log")"
    sleep 1
  done
  sleep "$settle"
  kill -0 "$pid" 2>/dev/null || fail "$program ended with its window open: $(cat "$log")"
  ! grep -qiE 'unhandled|page fault|exception' "$log" || fail "$program: $(cat "$log")"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -f "$log"
  echo "PASS: $program built its window and runs"
}

check velmora-launcher.exe "Velmora Launcher started" 5
# The installer's window logs nothing of its own; it measures its texts within its first seconds.
check velmora-installer.exe "" 20
