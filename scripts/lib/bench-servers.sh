# Course servers for the benchmarks, sourced by them: a PostgreSQL cluster of
# the run's own, instances of utoserver and HAProxy in front of two, all on free
# loopback ports under a work folder. The caller sets `work` and `server` and
# calls bench_servers_stop on its way out. The database is started as
# run-cluster starts it (scripts/lib/cluster).
#   bench_free_port FROM         the first port from FROM that nobody listens on
#   bench_postgres_start         initdb and start; sets PG_BIN, PG_PORT, PGPASSWORD
#   bench_postgres_database NAME a new database; its URL in DB_URL
#   bench_instance_start DB STORAGE LABEL [CONNECTIONS [OPTIONS...]]
#                                an instance sealing content keys under the run's key;
#                                its port in `port`, its pid joins `pids`
#   bench_haproxy_start PORT...  HAProxy in turn over the instances; its port in `proxy_port`
#   bench_server_side_pids       the instances, HAProxy, the postmaster and its backends
#   bench_servers_stop
for part in processes ports postgresql; do
  source "$(dirname "${BASH_SOURCE[0]}")/cluster/$part.sh"
done
PG_BIN=$pg_bin
pids=()

bench_free_port() {
  cluster_ports_from "$1"
  cluster_take_port
  echo "$port"
}

bench_postgres_start() {
  local db_password
  db_password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  chmod 711 "$work"
  pg_init "$work" "$db_password" || { cat "$work/initdb.log" >&2; exit 1; }
  cluster_ports_from 17790
  start_on_a_port postgresql pg_start_on "$work" "$work/pgdata/server.log" 100 ||
    { echo "PostgreSQL did not start" >&2; cat "$work/pgdata/server.log" >&2; exit 1; }
  PG_PORT=$pg_port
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
  pg_stop "$work"
  return 0
}
