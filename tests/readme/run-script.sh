#!/usr/bin/env bash
# scripts/run as the README shows it, on a virtual screen, with its own data
# folder and a free port for its course server (UTO_SERVER_LISTEN). The program
# from the build folder must show its window with both modules mapped from
# build/bin, the demo account must sign in with the password the script prints,
# and closing the program must stop the server.
#   run-script.sh SOURCE_DIR
set -euo pipefail
src=$(cd "$1" && pwd -P)
source "$src/tests/support/desktop.sh"

# child PARENT NAME: the process id of PARENT's child called NAME.
child() {
  local stat pid comm parent
  for stat in /proc/[0-9]*/stat; do
    read -r pid comm _ parent _ <"$stat" 2>/dev/null || continue
    [ "$parent" = "$1" ] && [ "$comm" = "($2)" ] && echo "$pid" && return 0
  done
  return 1
}
# gone PID: true once the child PID has ended (it may wait to be reaped).
gone() { [ ! -e "/proc/$1" ] || grep -q '^[0-9]* ([^)]*) Z' "/proc/$1/stat"; }

work=$(mktemp -d)
screen_pid="" run_pid="" program_pid=""
# stop_run: closes the program, after which the script stops its server; kills
# both should the script not end by itself.
stop_run() {
  [ -n "$run_pid" ] || return 0
  program_pid=${program_pid:-$(child "$run_pid" UTOEncrypt || true)}
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
  wait_until 30 gone "$run_pid" || {
    kill "$(child "$run_pid" utoserver)" 2>/dev/null
    kill "$run_pid" 2>/dev/null
  }
  wait "$run_pid" 2>/dev/null || true
  run_pid="" program_pid=""
}
cleanup() {
  stop_run
  [ -n "$screen_pid" ] && kill "$screen_pid" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
private_home "$work/home"
start_screen "$work"
unset QT_QPA_PLATFORM

# A port nobody listens on; should another take it first, the script says so and
# the next one is tried.
port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
for attempt in 1 2 3; do
  # Below the ports the kernel gives outgoing connections (32768 and up).
  port=$((20000 + RANDOM % 12000))
  port_taken "$port" && continue
  UTO_SERVER_LISTEN=127.0.0.1:$port "$src/scripts/run" >"$work/run.out" 2>"$work/run.err" &
  run_pid=$!
  # It builds first: a long wait on a busy machine, cut short if the script ends.
  printed() { grep -q "密码:" "$work/run.out" || { ! gone "$run_pid" || fail "scripts/run ended: $(cat "$work/run.err")"; false; }; }
  wait_until 300 printed || fail "scripts/run printed no password"
  grep -q "did not start" "$work/run.err" || break
  wait_until 60 child "$run_pid" UTOEncrypt >/dev/null || true
  stop_run
done
[ -n "$run_pid" ] || fail "no free port for the course server"
grep -q "课程服务器 http://127.0.0.1:$port" "$work/run.out" || fail "scripts/run names another server: $(cat "$work/run.out")"

wait_until 60 child "$run_pid" UTOEncrypt >/dev/null || { cat "$work/run.err" >&2; fail "scripts/run started no program"; }
program_pid=$(child "$run_pid" UTOEncrypt)
modules=$src/build/bin
up() {
  mapped "$program_pid" "$modules/libNetWork.so" && mapped "$program_pid" "$modules/libUpLoad.so" &&
    top_window UTOEncrypt "UTO视频加密"
}
wait_until 120 up || fail "no window with both modules from build/bin (windows: $(window_titles))"
# The program is told where this server listens (its profile moves there).
grep -qx "UTO_COURSE_SERVER=http://127.0.0.1:$port" <<<"$(tr '\0' '\n' <"/proc/$program_pid/environ")" ||
  fail "the program was not pointed at the server on port $port"

# The demo account signs in with what the script printed.
user=$(sed -n 's/^ *用户名: *//p' "$work/run.out")
password=$(sed -n 's/^ *密码: *//p' "$work/run.out")
digest=$(printf %s "$password" | md5sum | cut -d' ' -f1)
reply=$(curl -sS --max-time 30 -H 'Content-Type: application/json' \
  -d "{\"account\":\"$user\",\"password\":\"$digest\"}" "http://127.0.0.1:$port/api/login" | tr -d ' \n')
[[ $reply == *'"token":"'?* ]] || fail "the printed account does not sign in: $reply"

# Closing the program ends the script and the server with it.
kill "$program_pid"
program_pid=""
wait_until 60 gone "$run_pid" || fail "scripts/run goes on after the program closed"
wait "$run_pid" 2>/dev/null || true
run_pid=""
wait_until 30 bash -c "! (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null" || fail "the server outlived the program"
echo "run-script: scripts/run served on port $port and stopped with the program"
