# Helpers for tests that start the real program on a virtual screen; sourced.
# Every wait has an upper bound far above what a loaded machine needs, so a
# slow run waits longer instead of failing; the ctest time-out ends a hang.

# fail TEXT: ends the test with a message.
fail() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

# start_screen WORK [XVFB OPTION...]: starts Xvfb on a display it picks itself (no
# race with other screens started at the same time) and exports DISPLAY; the
# caller stops $screen_pid.
start_screen() {
  local work=$1
  shift
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp "$@" 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  screen_pid=$!
  for _ in $(seq 200); do
    [ -s "$work/display" ] && break
    kill -0 "$screen_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
  export DISPLAY=":$(cat "$work/display")"
}

# private_home DIR: per-user folders of the run, never the user's own.
private_home() {
  local home=$1
  mkdir -p "$home/data" "$home/config" "$home/cache" "$home/run"
  chmod 700 "$home/run"
  export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache
  export XDG_RUNTIME_DIR=$home/run DBUS_SESSION_BUS_ADDRESS=disabled:
}

# top_window CLASS NAME: true when a viewable top-level window of that X class
# and title is on the screen.
top_window() {
  local class=$1 name=$2 id
  for id in $(xwininfo -root -children 2>/dev/null | awk '/^ +0x/ { print $1 }'); do
    grep -q "Map State: IsViewable" <<<"$(xwininfo -id "$id" 2>/dev/null)" || continue
    grep -qF ", \"$class\"" <<<"$(xprop -id "$id" WM_CLASS 2>/dev/null)" || continue
    grep -qF "= \"$name\"" <<<"$(xprop -id "$id" _NET_WM_NAME 2>/dev/null)" && return 0
  done
  return 1
}

# window_titles: the titles of the viewable top-level windows, for messages.
window_titles() {
  local id
  for id in $(xwininfo -root -children 2>/dev/null | awk '/^ +0x/ { print $1 }'); do
    grep -q "Map State: IsViewable" <<<"$(xwininfo -id "$id" 2>/dev/null)" || continue
    xprop -id "$id" _NET_WM_NAME 2>/dev/null | sed -n 's/^[^=]*= //p'
  done | paste -sd' '
}

# mapped PID FILE: true when process PID has FILE mapped. The scripts run with
# pipefail, so no "… | grep -q" here: grep leaving at the first match ends the
# writer with SIGPIPE, and the pipeline fails although the line was there.
mapped() {
  awk -v file="$2" '$6 == file { found = 1 } END { exit !found }' "/proc/$1/maps" 2>/dev/null
}

# wait_until SECONDS COMMAND...: runs COMMAND every 0.2 s until it succeeds.
wait_until() {
  local tries=$(($1 * 5))
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}
