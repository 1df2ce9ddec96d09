#!/usr/bin/env bash
# scripts/run-cluster as an operator runs it, with its files in the shared folder,
# then (--s3) in a bucket of Ceph's RADOS Gateway, then (--tls) behind HAProxy
# on https with a local authority, which utopublish trusts when told to and
# refuses otherwise, as it refuses another authority's: it must print the demo
# sign-in, utopublish must publish a video through HAProxy with that sign-in,
# the stored file must be the protected file byte for byte, a second run must
# find nothing to do, and Ctrl-C must stop everything the script started.
#   run-cluster-test.sh SOURCE_DIR
set -euo pipefail
src=$(cd "$1" && pwd -P)
source "$src/tests/support/desktop.sh"

work=$(mktemp -d)
# Job control: the script runs in a process group of its own, which gets
# SIGINT as a terminal's foreground group does on Ctrl-C (without it, a
# background job would ignore SIGINT).
set -m
cluster_pid="" cluster_dir=""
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
gone() { ! kill -0 "$1" 2>/dev/null; }
cleanup() {
  stop_cluster
  rm -rf "$work"
}
trap cleanup EXIT
private_home "$work/home"

ffmpeg -v error -f lavfi -i testsrc=duration=2:size=160x120:rate=25 -c:v mpeg4 "$work/lesson.mp4"
port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

for mode in folder bucket tls; do
  flag=()
  [ "$mode" = bucket ] && flag=(--s3)
  [ "$mode" = tls ] && flag=(--tls)
  # Below the ports the kernel gives outgoing connections (32768 and up).
  port=$((20000 + RANDOM % 12000))
  while port_taken "$port"; do port=$((port + 1)); done
  UTO_CLUSTER_NO_PROGRAM=1 UTO_SERVER_LISTEN=127.0.0.1:$port \
    "$src/scripts/run-cluster" "${flag[@]}" 2 >"$work/$mode.out" 2>"$work/$mode.err" &
  cluster_pid=$!
  printed() { grep -q "密码:" "$work/$mode.out" || { ! gone "$cluster_pid" || fail "run-cluster ended: $(cat "$work/$mode.err")"; false; }; }
  wait_until 600 printed || fail "$mode: run-cluster printed no password"
  grep -q "2 个实例" "$work/$mode.out" || fail "$mode: $(head -n 1 "$work/$mode.out")"
  cluster_dir=$(sed -n 's|^logs: \(.*\)/logs;.*|\1|p' "$work/$mode.out")
  [ -d "$cluster_dir" ] || fail "$mode: no cluster folder in: $(cat "$work/$mode.out")"
  sed -n 's/^  密码: *//p' "$work/$mode.out" >"$work/password"

  scheme=http authority=()
  if [ "$mode" = tls ]; then
    scheme=https
    ca=$(sed -n 's/^  证书颁发机构 (CA): *//p' "$work/$mode.out")
    [ -s "$ca" ] || fail "tls: no authority in: $(cat "$work/$mode.out")"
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
    digest=$(printf '%s' "$(cat "$work/password")" | md5sum | cut -d' ' -f1)
    signed=$(curl -sS --cacert "$ca" -H "Origin: https://127.0.0.1:$port" \
      --data "{\"account\":\"demo\",\"password\":\"$digest\"}" "https://127.0.0.1:$port/api/login")
    [[ "$signed" == *'"token"'* ]] || fail "tls: the console's sign-in over https: $signed"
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
echo "run-cluster: folder, bucket and https published, stored bytes equal, stopped cleanly"
