# Course servers for the benchmarks, sourced by them: a PostgreSQL cluster of
# the run's own, instances of utoserver and HAProxy in front of two, all on free
# loopback ports under a work folder. The caller sets `work` and `server` and
# calls bench_servers_stop on its way out.
#   bench_free_port FROM         the first port from FROM that nobody listens on
#   bench_postgres_start         initdb and start; sets PG_BIN, PG_PORT, PGPASSWORD
#   bench_postgres_database NAME a new database; its URL in DB_URL
#   bench_instance_start DB STORAGE LABEL [CONNECTIONS [OPTIONS...]]
#                                an instance sealing content keys under the run's key;
#                                its port in `port`, its pid joins `pids`
#   bench_haproxy_start PORT...  HAProxy in turn over the instances; its port in `proxy_port`
#   bench_server_side_pids       the instances, HAProxy, the postmaster and its backends
#   bench_servers_stop
PG_BIN=/usr/lib/postgresql/15/bin
pids=()
bench_as_owner=()
[ "$(id -u)" -eq 0 ] && bench_as_owner=(runuser -u postgres --)

bench_free_port() {
  local port=$1
  while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
  echo "$port"
}

bench_postgres_start() {
  local db_password
  db_password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  chmod 711 "$work"
  mkdir -m 700 "$work/pgdata"
  printf '%s\n' "$db_password" >"$work/pgpw"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$work/pgdata" "$work/pgpw"
  "${bench_as_owner[@]}" "$PG_BIN/initdb" -D "$work/pgdata" -U utoserver -E UTF8 --no-locale \
    --auth=scram-sha-256 --pwfile="$work/pgpw" >/dev/null
  PG_PORT=$(bench_free_port 17790)
  # Settings an operator would give a small dedicated database; durability stays on.
  "${bench_as_owner[@]}" "$PG_BIN/pg_ctl" -D "$work/pgdata" -l "$work/pgdata/server.log" -w \
    -o "-c listen_addresses=127.0.0.1 -p $PG_PORT -c unix_socket_directories='' -c shared_buffers=128MB" \
    start >/dev/null
  export PGPASSWORD="$db_password"
}

bench_postgres_database() {
  "$PG_BIN/createdb" -h 127.0.0.1 -p "$PG_PORT" -U utoserver "$1"
  DB_URL="postgresql://utoserver@127.0.0.1:$PG_PORT/$1"
}

bench_instance_start() {
  local db=$1 storage=$2 label=$3 connections=${4:-16}
  shift $(($# < 4 ? $# : 4))
  local out="$work/$label.out"
  # The key every instance seals content keys under, kept outside the database.
  [ -f "$work/server.key" ] || "$server" make-key --key-file "$work/server.key"
  "$server" serve --db "$db" --storage "$storage" --listen 127.0.0.1:0 --instance "$label" \
    --db-connections "$connections" --key-file "$work/server.key" "$@" >"$out" 2>"$work/$label.err" &
  pids+=($!)
  for _ in $(seq 100); do grep -q "listening on" "$out" 2>/dev/null && break; sleep 0.1; done
  port=$(sed -n 's/.*listening on http:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$out")
  [ -n "$port" ] || { echo "$label did not start" >&2; cat "$work/$label.err" >&2; exit 1; }
}

bench_haproxy_start() {
  local i=0 instance
  proxy_port=$(bench_free_port 17800)
  {
    echo "global"
    echo "  maxconn 4000"
    echo "defaults"
    echo "  mode http"
    echo "  timeout connect 2s"
    echo "  timeout client 300s"
    echo "  timeout server 300s"
    echo "listen course"
    echo "  bind 127.0.0.1:$proxy_port"
    echo "  balance roundrobin"
    for instance in "$@"; do
      i=$((i + 1))
      echo "  server i$i 127.0.0.1:$instance"
    done
  } >"$work/haproxy.cfg"
  haproxy -db -f "$work/haproxy.cfg" >"$work/haproxy.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$proxy_port") 2>/dev/null && break; sleep 0.1; done
}

bench_server_side_pids() {
  local pids_now=("${pids[@]}")
  if [ -f "$work/pgdata/postmaster.pid" ]; then
    local master
    master=$(head -1 "$work/pgdata/postmaster.pid")
    pids_now+=("$master" $(pgrep -P "$master" || true))
  fi
  echo "${pids_now[@]}"
}

# The postmaster, whose children are the database's backends.
bench_postmaster_pid() {
  [ -f "$work/pgdata/postmaster.pid" ] && head -1 "$work/pgdata/postmaster.pid"
}

bench_servers_stop() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
  [ -f "$work/pgdata/postmaster.pid" ] &&
    "${bench_as_owner[@]}" "$PG_BIN/pg_ctl" -D "$work/pgdata" -m fast -w stop >/dev/null 2>&1
  return 0
}
