# Processes of a cluster. Sourced.
#   alive PID                 true while PID runs (a zombie does not: the
#                             sandbox's or the system's init may reap late)
#   not_alive PID
#   wait_for SECONDS CMD...   true once CMD succeeds, false after SECONDS
#   log_since FILE OFFSET     what FILE gained after byte OFFSET
#   log_has FILE OFFSET TEXT  true when that holds TEXT (no "| grep -q", which
#                             fails under pipefail when grep leaves early)
#   file_size FILE            its size in bytes, 0 when absent
#   said_or_ended LOG OFFSET TEXT PID
#                             true once LOG gained TEXT after OFFSET, or PID ended
#   listening_or_ended PORT HOST PID
#                             true once PORT at HOST accepts connections, or PID ended
#   healthy URL [CURL OPTION...]
#                             true when URL/healthz answers 200 now
alive() {
  local stat
  [ -n "${1:-}" ] && stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

not_alive() { ! alive "$1"; }

wait_for() {
  local tenths=$(($1 * 10))
  shift
  while ! "$@"; do
    tenths=$((tenths - 1))
    [ "$tenths" -gt 0 ] || return 1
    sleep 0.1
  done
}

file_size() { stat -c %s "$1" 2>/dev/null || echo 0; }
log_since() { tail -c +"$(($2 + 1))" "$1" 2>/dev/null || true; }
log_has() { [[ "$(log_since "$1" "$2")" == *"$3"* ]]; }

said_or_ended() { log_has "$1" "$2" "$3" || ! alive "$4"; }
listening_or_ended() { port_listening "$1" "$2" || ! alive "$3"; }

healthy() {
  local url=$1
  shift
  [ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 3 "$@" "$url/healthz" 2>/dev/null || true)" = 200 ]
}
