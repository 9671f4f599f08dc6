#!/usr/bin/env bash
# start: makes the Wine prefix if needed and keeps one Wine server running for the tests, its
# output sent nowhere so that it holds no test's output open. stop: ends that server.
set -euo pipefail
wine=${VELMORA_WINE:-wine}
wineserver=${VELMORA_WINESERVER:-wineserver}
case "${1:-}" in
start)
  mkdir -p "$WINEPREFIX"
  # A server already running for this prefix serves as well.
  "$wineserver" -p </dev/null >/dev/null 2>&1 || true
  # The first start of a new prefix writes it (about ten seconds on an idle machine).
  "$wine" cmd /c exit </dev/null >/dev/null 2>&1
  # Wine's desktop process, which the first program with a window (every Qt program has one)
  # would otherwise start, inheriting that test's output and holding it open after the test ends
  # (ctest then waits for it until the time-out). Started here it holds nothing of ctest's.
  # One that already runs for this prefix serves, and a second one ends at once.
  "$wine" explorer.exe /desktop </dev/null >/dev/null 2>&1 &
  sleep 3
  echo "Wine prefix ready: $WINEPREFIX"
  ;;
stop)
  "$wineserver" -k </dev/null >/dev/null 2>&1 || true
  ;;
*)
  echo "usage: $0 start|stop" >&2
  exit 2
  ;;
esac
