# A PostgreSQL cluster of the run's own in a folder: made by initdb as the
# database's own user when run as root (PostgreSQL refuses root), password
# sign-in only, on the loopback address, no local socket. Sourced after
# processes.sh.
#   pg_init DIR PASSWORD        makes DIR/pgdata, its superuser "utoserver"
#   pg_start_on DIR LOG MAX_CONNECTIONS PORT
#                               starts it (98: the port was taken); sets pg_port
#   pg_pid DIR                  the postmaster's pid, empty when none runs
#   pg_stop DIR
pg_bin=/usr/lib/postgresql/15/bin
as_owner=()
[ "$(id -u)" -ne 0 ] || as_owner=(runuser -u postgres --)

pg_init() {
  local dir=$1
  mkdir -m 700 "$dir/pgdata"
  (umask 077; printf '%s\n' "$2" >"$dir/pgpw")
  [ "$(id -u)" -ne 0 ] || chown postgres: "$dir/pgdata" "$dir/pgpw"
  "${as_owner[@]}" "$pg_bin/initdb" -D "$dir/pgdata" -U utoserver -E UTF8 --no-locale \
    --auth=scram-sha-256 --pwfile="$dir/pgpw" >"$dir/initdb.log" 2>&1 || { rm -f "$dir/pgpw"; return 1; }
  rm -f "$dir/pgpw"
}

pg_start_on() {
  local dir=$1 log=$2 before
  before=$(file_size "$log")
  if "${as_owner[@]}" "$pg_bin/pg_ctl" -D "$dir/pgdata" -l "$log" -w -t 60 \
    -o "-c listen_addresses=127.0.0.1 -p $4 -c unix_socket_directories='' -c max_connections=$3" \
    start >/dev/null 2>&1; then
    pg_port=$4
    return 0
  fi
  log_has "$log" "$before" "Address already in use" && return 98
  return 1
}

pg_pid() {
  local pid
  pid=$(head -n 1 "$1/pgdata/postmaster.pid" 2>/dev/null) || return 0
  ! alive "$pid" || echo "$pid"
}

pg_stop() {
  [ -f "$1/pgdata/postmaster.pid" ] || return 0
  "${as_owner[@]}" "$pg_bin/pg_ctl" -D "$1/pgdata" -m fast -w stop >/dev/null 2>&1 || true
}
