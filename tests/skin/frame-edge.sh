#!/usr/bin/env bash
# A dialog's edge over another window on a real X server: on a bare server and
# with a compositing manager (xcompmgr), at 100 % and at 200 % (192 dpi).
# Usage: frame-edge.sh SOURCE_DIR TEST_BINARY
set -euo pipefail
src=$1
binary=$2
source "$src/tests/support/desktop.sh"
work=$(mktemp -d)
manager=""
screen_pid=""
# Everything it started ends, whatever failed: a process killed here reports
# its signal to wait, which must not end the clean-up under set -e.
stop() {
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  stop "$manager"
  stop "$screen_pid"
  rm -rf "$work"
}
trap cleanup EXIT
private_home "$work/home"
export QT_QPA_PLATFORM=xcb
for dpi in 96 192; do
  for desktop in plain composited; do
    # A size whose millimetres come out at exactly that density.
    start_screen "$work" -screen 0 1920x1200x24 -dpi "$dpi"
    if [ "$desktop" = composited ]; then
      xcompmgr -c >"$work/xcompmgr.log" 2>&1 &
      manager=$!
    fi
    UTO_EXPECT_COMPOSITOR=$([ "$desktop" = composited ] && echo 1 || echo 0) \
      UTO_EXPECT_SCALE=$((dpi / 96)) "$binary" || fail "the edge on a $desktop desktop at $dpi dpi"
    stop "$manager"
    manager=""
    stop "$screen_pid"
    screen_pid=""
    rm -f "$work/display"
  done
done
echo "frame-edge: plain and composited, 96 and 192 dpi"
