# Sourced by the test scripts that need a display of their own.
#
# start_private_xvfb SCREEN: starts Xvfb on a display number it finds free itself (-displayfd),
# so leftovers of a killed server never block it and runs started together never share a
# display. Sets xvfb_pid and xvfb_display (":N"); fails when Xvfb gave no number within 10 s.
start_private_xvfb() {
  local answer
  answer=$(mktemp)
  exec 3>"$answer"
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 200); do [[ -s "$answer" ]] && break; sleep 0.05; done
  xvfb_display=":$(tr -dc '0-9' < "$answer")"
  rm -f "$answer"
  [[ "$xvfb_display" != ":" ]]
}
