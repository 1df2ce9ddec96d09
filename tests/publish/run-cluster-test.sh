#!/usr/bin/env bash
# scripts/run-cluster as an operator runs it, with its files in the shared folder,
# then (--s3) in a bucket of Ceph's RADOS Gateway, then (--tls) behind HAProxy
# on https with a local authority, which utopublish trusts when told to and
# refuses otherwise, as it refuses another authority's: it must print the demo
# sign-in, utopublish must publish a video through HAProxy with that sign-in,
# the stored file must be the protected file byte for byte, a second run must
# find nothing to do, and Ctrl-C must stop everything the script started.
# With the folder also: every port lies just above the front address and one
# taken there is passed over; PostgreSQL takes every instance's pool; the
# printed way to add an account works; an instance killed is said and started
# again; an instance whose port another program took is taken out by the
# proxy's health check. With the bucket: the gateway, stopped until the proxy
# has no instance left to send requests to and then killed, is started again,
# and the front serves when run-cluster says so. In every mode the front
# serves as soon as run-cluster prints its sign-in.
# With --ha: the primary's postmaster killed after the publish, the standby
# takes over, and another file is published through the same instances.
# A start that fails keeps its folder and says where.
#   run-cluster-test.sh SOURCE_DIR
set -euo pipefail
src=$(cd "$1" && pwd -P)
source "$src/tests/support/desktop.sh"

work=$(mktemp -d)
# Job control: the script runs in a process group of its own, which gets
# SIGINT as a terminal's foreground group does on Ctrl-C (without it, a
# background job would ignore SIGINT).
set -m
cluster_pid="" cluster_dir="" holder_pid="" kept_dir=""
stop_cluster() {
  [ -n "$cluster_pid" ] || return 0
  kill -INT -- "-$cluster_pid" 2>/dev/null || true
  if ! wait_until 30 gone "$cluster_pid"; then
    kill -KILL -- "-$cluster_pid" 2>/dev/null || true
    [ -n "$cluster_dir" ] && pkill -KILL -f -- "$cluster_dir" || true
  fi
  wait "$cluster_pid" 2>/dev/null || true
  cluster_pid=""
}
release() {
  [ -n "$holder_pid" ] || return 0
  kill "$holder_pid" 2>/dev/null || true
  wait "$holder_pid" 2>/dev/null || true
  holder_pid=""
}
gone() { ! kill -0 "$1" 2>/dev/null; }
cleanup() {
  stop_cluster
  release
  [ -z "$kept_dir" ] || rm -rf "$kept_dir"
  rm -rf "$work"
}
trap cleanup EXIT
private_home "$work/home"

ffmpeg -v error -f lavfi -i testsrc=duration=2:size=160x120:rate=25 -c:v mpeg4 "$work/lesson.mp4"
port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# hold PORT: another program on PORT, a web server that has no page for any
# request; sets holder_pid. False when PORT is taken.
hold() {
  python3 -c '
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind(("127.0.0.1", int(sys.argv[1])))
except OSError:
    sys.exit(1)
s.listen(16)
print("held", flush=True)
while True:
    c = s.accept()[0]
    c.settimeout(5)
    try:
        c.recv(65536)
        c.sendall(b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
    except OSError:
        pass
    c.close()
' "$1" >"$work/holder.out" &
  holder_pid=$!
  wait_until 60 held_or_refused
  grep -q held "$work/holder.out" && return 0
  # Not held in time: a holder still starting would be waited for for ever.
  kill "$holder_pid" 2>/dev/null || true
  wait "$holder_pid" 2>/dev/null || true
  holder_pid=""
  return 1
}
held_or_refused() { grep -q held "$work/holder.out" || gone "$holder_pid"; }
# A front port below the ports the kernel gives outgoing connections (32768 and
# up), which another program's connection may take at any moment, with room
# above it for the cluster's parts.
pick_front() {
  port=$((20000 + RANDOM % 12000))
  while port_taken "$port" || port_taken $((port + 1)) || port_taken $((port + 2)); do port=$((port + 3)); done
}
# start_cluster MODE [FLAGS...]: starts run-cluster on a fresh front port and
# waits for its sign-in; sets port, cluster_pid and cluster_dir. With
# HOLD_NEXT=1 another program holds the port above the front meanwhile.
start_cluster() {
  local mode=$1 try
  shift
  for try in 1 2 3; do
    pick_front
    [ "${HOLD_NEXT:-0}" = 0 ] || hold $((port + 1)) || continue
    UTO_CLUSTER_NO_PROGRAM=1 UTO_SERVER_LISTEN=127.0.0.1:$port \
      "$src/scripts/run-cluster" "$@" 2 >"$work/$mode.out" 2>"$work/$mode.err" &
    cluster_pid=$!
    printed() { grep -q "密码:" "$work/$mode.out" || gone "$cluster_pid"; }
    wait_until 600 printed || fail "$mode: run-cluster printed no password"
    if ! grep -q "密码:" "$work/$mode.out"; then
      # Another program took the front address after the look: another one.
      if grep -q "front address .* is taken\|HAProxy did not start" "$work/$mode.err"; then
        stop_cluster
        release
        rm -rf "$(sed -n 's/.*its folder stays for a look: \([^ ]*\) .*/\1/p' "$work/$mode.err")"
        continue
      fi
      fail "$mode: run-cluster ended: $(cat "$work/$mode.err")"
    fi
    grep -q "2 个实例" "$work/$mode.out" || fail "$mode: $(head -n 1 "$work/$mode.out")"
    cluster_dir=$(sed -n 's|^logs: \(.*\)/logs;.*|\1|p' "$work/$mode.out")
    [ -d "$cluster_dir" ] || fail "$mode: no cluster folder in: $(cat "$work/$mode.out")"
    return 0
  done
  fail "$mode: no free front address in three tries"
}
# instance_pid NAME: the pid of the cluster's instance NAME.
instance_pid() { pgrep -f -- "--key-file $cluster_dir/server.key --listen .* --instance $1\$"; }
proxy_says() { grep -q "$1" "$cluster_dir/logs/haproxy.log"; }
said() { grep -q "$1" "$work/$mode.err"; }
sign_in() {
  curl -sS --max-time 30 ${ca:+--cacert "$ca"} -d "{\"account\":\"$1\",\"password\":\"$2\"}" \
    "$scheme://127.0.0.1:$port/api/login" | grep -q '"token"'
}

# A start that fails keeps its folder and says where its logs are.
pick_front
hold "$port" || fail "cannot hold a port for the failing start"
status=0
UTO_CLUSTER_NO_PROGRAM=1 UTO_SERVER_LISTEN=127.0.0.1:$port "$src/scripts/run-cluster" 2 \
  >"$work/failed.out" 2>"$work/failed.err" || status=$?
release
[ "$status" -eq 1 ] || fail "a start on a taken front address ended with $status: $(cat "$work/failed.err")"
grep -q "front address 127.0.0.1:$port is taken" "$work/failed.err" || fail "failed start: $(cat "$work/failed.err")"
kept_dir=$(sed -n 's/.*its folder stays for a look: \([^ ]*\) (logs in [^)]*).*/\1/p' "$work/failed.err")
[ -n "$kept_dir" ] && [ -d "$kept_dir/logs" ] || fail "the failed start's folder is gone: $(cat "$work/failed.err")"
rm -rf "$kept_dir"
kept_dir=""

for mode in folder bucket tls ha; do
  flag=()
  [ "$mode" = bucket ] && flag=(--s3)
  [ "$mode" = tls ] && flag=(--tls)
  [ "$mode" = ha ] && flag=(--ha)
  if [ "$mode" = folder ]; then
    HOLD_NEXT=1 start_cluster "$mode"
    release
  else
    start_cluster "$mode" "${flag[@]}"
  fi
  sed -n 's/^  密码: *//p' "$work/$mode.out" >"$work/password"
  digest=$(printf '%s' "$(cat "$work/password")" | md5sum | cut -d' ' -f1)
  scheme=http ca=""
  if [ "$mode" = tls ]; then
    scheme=https
    ca=$(sed -n 's/^  证书颁发机构 (CA): *//p' "$work/$mode.out")
    [ -s "$ca" ] || fail "tls: no authority in: $(cat "$work/$mode.out")"
  fi
  # Said ready: the front serves at once.
  sign_in demo "$digest" || fail "$mode: the front did not serve a sign-in when run-cluster said it was ready"

  if [ "$mode" = folder ]; then
    # Every part just above the front, the port another program held passed over.
    pg_port=$(sed -n 's/.*PostgreSQL 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/$mode.out")
    parts=("$pg_port" $(sed -n 's/^ *server i[0-9]* 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$cluster_dir/haproxy.cfg"))
    [ "${#parts[@]}" = 3 ] || fail "ports: ${parts[*]}"
    for part in "${parts[@]}"; do
      [ "$part" -gt $((port + 1)) ] && [ "$part" -le $((port + 10)) ] || fail "a part on $part, the front on $port: ${parts[*]}"
    done
    # PostgreSQL serves both instances' pools (16 and a lock connection each) and a few more.
    max=$(PGPASSFILE="$cluster_dir/pgpass" psql -h 127.0.0.1 -p "$pg_port" -U utoserver -d courses -Atc "SHOW max_connections")
    [ "$max" = 44 ] || fail "max_connections is $max"
    # The printed way to add an account, with a name and a password file of the operator's.
    (umask 077; echo "t-$RANDOM-pass" >"$work/teacher.pw")
    add=$(sed -n 's/^add an account: //p' "$work/$mode.out")
    [ -n "$add" ] || fail "no way to add an account printed: $(cat "$work/$mode.out")"
    add=${add/NAME/teacher}
    (cd "$src" && eval "${add/<password-file/<\"\$work/teacher.pw\"}" >/dev/null) 2>"$work/add.err" ||
      fail "adding an account as printed failed: $(cat "$work/add.err")"
    digest=$(head -n 1 "$work/teacher.pw" | tr -d '\n' | md5sum | cut -d' ' -f1)
    sign_in teacher "$digest" || fail "the added account cannot sign in through the proxy"
  fi

  authority=()
  if [ "$mode" = tls ]; then
    authority=(env SSL_CERT_FILE="$ca")
    # Not trusted: the system's authorities, and another one.
    mkdir -p "$work/refused"
    for refused in "" "$(dirname "$ca")/other-ca.pem"; do
      if env ${refused:+SSL_CERT_FILE="$refused"} "$src/build/bin/utopublish" --server "https://127.0.0.1:$port" \
        --account demo --password-file "$work/password" --to "集群课程/第一章/第一节" --create \
        --save-dir "$work/refused" "$work/lesson.mp4" </dev/null >"$work/refused.out" 2>&1; then
        fail "tls: utopublish trusted an unknown authority: ${refused:-the system store}"
      fi
      grep -q "证书" "$work/refused.out" || fail "tls: no certificate message: $(tail -n 3 "$work/refused.out")"
    done
    # The console's sign-in from its own https page passes the Origin check behind the proxy.
    signed=$(curl -sS --cacert "$ca" -H "Origin: https://127.0.0.1:$port" \
      --data "{\"account\":\"demo\",\"password\":\"$digest\"}" "https://127.0.0.1:$port/api/login")
    [[ "$signed" == *'"token"'* ]] || fail "tls: the console's sign-in over https: $signed"
  fi
  if [ "$mode" = bucket ]; then
    # The gateway stopped answering until the proxy takes every instance out (their health
    # check asks the bucket), then killed: said, and started again on its port with its
    # objects; once run-cluster says so, the front serves again.
    gateway=$(cat "$cluster_dir/ceph/run/rgw.pid")
    kill -STOP "$gateway"
    wait_until 60 proxy_says "has no server available" ||
      fail "the proxy kept instances whose bucket does not answer: $(cat "$cluster_dir/logs/haproxy.log")"
    kill -KILL "$gateway"
    wait_until 30 said "radosgw (pid $gateway) has ended" || fail "the gateway's end was not said: $(cat "$work/$mode.err")"
    wait_until 90 said "radosgw runs again" || fail "the gateway was not started again: $(cat "$work/$mode.err")"
    sign_in demo "$digest" || fail "the front did not serve when run-cluster said the gateway runs again: $(
      tail -n 3 "$cluster_dir/logs/haproxy.log")"
  fi
  publish() {
    "${authority[@]}" "$src/build/bin/utopublish" --server "$scheme://127.0.0.1:$port" --account demo \
      --password-file "$work/password" --to "集群课程/第一章/第一节" --create \
      --save-dir "$work/out-$mode" "$work/lesson.mp4" </dev/null
  }
  mkdir -p "$work/out-$mode"
  publish >"$work/publish.out" 2>&1 || fail "$mode: utopublish failed: $(tail -n 5 "$work/publish.out")"
  protected=$(find "$work/out-$mode" -name '*.uto6' -type f)
  [ "$(echo "$protected" | wc -l)" = 1 ] && [ -s "$protected" ] || fail "$mode: protected files: $protected"
  if [ "$mode" != bucket ]; then
    stored=$(find "$cluster_dir/storage" -type f -size "$(stat -c %s "$protected")c")
  else
    # The one object under the files' prefix, read back with the run's key.
    ceph=$cluster_dir/ceph
    endpoint=$(sed -n 's/^S3_ENDPOINT=//p' "$ceph/s3.env")
    keys=$(curl -sf -K "$ceph/curl.conf" "$endpoint/uto-cluster?prefix=files%2Fupload%2F" |
      grep -o '<Key>[^<]*</Key>' | sed 's/<[^>]*>//g')
    [ "$(echo "$keys" | wc -w)" = 1 ] || fail "$mode: objects in the bucket: $keys"
    stored=$work/stored
    curl -sf -K "$ceph/curl.conf" -o "$stored" "$endpoint/uto-cluster/$keys" || fail "$mode: cannot read $keys"
  fi
  [ -n "$stored" ] && cmp -s "$protected" "$stored" || fail "$mode: the stored file is not the protected file ($stored)"
  publish >"$work/again.out" 2>&1 || fail "$mode: second utopublish failed: $(tail -n 5 "$work/again.out")"
  [ "$(find "$work/out-$mode" -name '*.uto6' -type f | wc -l)" = 1 ] || fail "$mode: the second run published again"

  if [ "$mode" = ha ]; then
    ha=$cluster_dir/ha
    old=$("$src/scripts/patroni-cluster" primary "$ha")
    kill -KILL "$("$src/scripts/patroni-cluster" postmaster "$ha" "$old")"
    taken_over() { now=$("$src/scripts/patroni-cluster" primary "$ha") && [ "$now" != "$old" ]; }
    wait_until 60 taken_over || fail "ha: the standby did not take over from $old"
    # The same instances serve again, without a restart.
    wait_until 30 sign_in demo "$digest" || fail "ha: no sign-in after the failover"
    cp "$work/lesson.mp4" "$work/lesson-2.mp4"
    "$src/build/bin/utopublish" --server "http://127.0.0.1:$port" --account demo --password-file "$work/password" \
      --to "集群课程/第一章/第一节" --save-dir "$work/out-$mode" "$work/lesson-2.mp4" </dev/null >"$work/after.out" 2>&1 ||
      fail "ha: utopublish after the failover: $(tail -n 5 "$work/after.out")"
  fi
  if [ "$mode" = folder ]; then
    # An instance killed: said, and started again.
    i1=$(instance_pid i1)
    kill -KILL "$i1"
    wait_until 30 said "i1 (pid $i1) has ended" || fail "the end of i1 was not said: $(cat "$work/$mode.err")"
    wait_until 60 said "i1 runs again" || fail "i1 was not started again: $(cat "$work/$mode.err")"
    # An instance killed and its port taken at once by another program, a web
    # server: the health check takes the instance out, and requests go to
    # the other one until it is back.
    i2_port=$(sed -n 's/^ *server i2 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$cluster_dir/haproxy.cfg")
    while [ -z "$holder_pid" ]; do
      kill -KILL "$(instance_pid i2)"
      wait_until 10 hold "$i2_port" || true  # the restart came first: again
    done
    wait_until 30 proxy_says "i2 is DOWN, reason: Layer7 wrong status" ||
      fail "the proxy kept i2 with another program on its port: $(cat "$cluster_dir/logs/haproxy.log")"
    for _ in $(seq 10); do
      sign_in teacher "$digest" || fail "a request failed while i2's port was another program's"
    done
    release
    wait_until 30 said "i2 runs again" || fail "i2 was not started again: $(cat "$work/$mode.err")"
    wait_until 30 proxy_says "i2 is UP" || fail "the proxy did not take i2 back: $(cat "$cluster_dir/logs/haproxy.log")"
  fi

  # Ctrl-C: every process the script started ends (PostgreSQL, which pg_ctl
  # puts in a session of its own, too), and its folder is removed.
  started=$(pgrep -f -- "$cluster_dir" || true)
  [ -n "$started" ] || fail "$mode: no process runs from $cluster_dir"
  stop_cluster
  for pid in $started; do
    wait_until 10 gone "$pid" || fail "$mode: process $pid ($(tr '\0' ' ' <"/proc/$pid/cmdline")) outlived Ctrl-C"
  done
  [ ! -e "$cluster_dir" ] || fail "$mode: $cluster_dir is left behind"
done
echo "run-cluster: folder, bucket, https and Patroni published, stored bytes equal, parts restarted, failed over, stopped cleanly"
