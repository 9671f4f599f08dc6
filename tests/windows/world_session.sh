#!/usr/bin/env bash
# The local world (tests/fixtures/world/world.py) for the Windows tests under Wine: it runs on
# Linux, and Wine's programs reach Linux's 127.0.0.1.
#   start DIR [world.py switches]...   starts it and waits for its ready line, in DIR/ready.json
#   stop DIR                           ends it
# The world gets its own session and no output of the caller's, so ctest never waits on it;
# should the stop never come, it ends by itself after an hour.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
action=${1:-}
dir=${2:-}
[[ -n "$dir" ]] || { echo "usage: $0 start|stop DIR [switches]..." >&2; exit 2; }
shift 2

stop() {
  if [[ -f "$dir/world.pid" ]]; then
    kill -TERM "$(cat "$dir/world.pid")" 2>/dev/null || true
    rm -f "$dir/world.pid"
  fi
}

case "$action" in
start)
  stop
  rm -rf "$dir"
  mkdir -p "$dir"
  setsid timeout 3600 "${VELMORA_PYTHON:-python3}" "$source_dir/tests/fixtures/world/world.py" \
    --dir "$dir/world" "$@" </dev/null >"$dir/ready.part" 2>"$dir/world.log" &
  pid=$!
  echo "$pid" >"$dir/world.pid"
  for ((i = 0; i < 1200; i++)); do
    if grep -q '}$' "$dir/ready.part" 2>/dev/null; then
      mv "$dir/ready.part" "$dir/ready.json"
      echo "local world ready: $dir/ready.json"
      exit 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "world.py ended before it was ready:" >&2
      cat "$dir/world.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  echo "world.py gave no ready line in 120 s" >&2
  stop
  exit 1
  ;;
stop) stop ;;
*) echo "usage: $0 start|stop DIR [switches]..." >&2; exit 2 ;;
esac
