# HAProxy in front of the instances, on the front address. An instance gets
# requests only while its /healthz answers 200: a port that merely accepts
# connections may be another program's. Sourced after processes.sh.
#   proxy_config FILE FRONTENDS PORT...
#                                     writes the configuration; FRONTENDS: its
#                                     bind lines (and what goes with them)
#   proxy_start FILE LOG FRONT        starts it; sets started_pid
proxy_config() {
  local file=$1 frontends=$2 i=0 port
  shift 2
  # While no instance is up (the database away for all of them) the proxy
  # answers as an instance would: 503 in the operations' envelope, Retry-After.
  printf 'HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; charset=utf-8\r\nRetry-After: 2\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n{"code":503,"msg":"服务器暂时不可用，请稍后重试","data":{}}\n' \
    >"${file%.cfg}-503.http"
  {
    cat <<CFG
global
  maxconn 4000
defaults
  mode http
  timeout connect 2s
  timeout client 300s
  timeout server 300s
  timeout check 3s
  errorfile 503 ${file%.cfg}-503.http
  retries 3
  retry-on conn-failure empty-response
  option redispatch 1
  # The instances count sign-ins per client, which only the proxy knows.
  option forwardfor
listen course
$frontends
  balance roundrobin
  option httpchk
  # With a Host the instances answer for: they refuse a request without one.
  http-check send meth GET uri /healthz ver HTTP/1.1 hdr Host localhost
  http-check expect status 200
  # Out after two failed checks; back after one good one, checked more often meanwhile.
  default-server check inter 1s fastinter 250ms downinter 500ms fall 2 rise 1
CFG
    for port in "$@"; do
      i=$((i + 1))
      echo "  server i$i 127.0.0.1:$port"
    done
  } >"$file"
}

proxy_start() {
  local file=$1 log=$2 front=$3 before pid
  before=$(file_size "$log")
  haproxy -db -f "$file" >>"$log" 2>&1 &
  pid=$!
  starting_pid=$pid
  disown "$pid"
  wait_for 10 listening_or_ended "${front##*:}" "${front%:*}" "$pid" || true
  if alive "$pid" && port_listening "${front##*:}" "${front%:*}"; then
    started_pid=$pid
    return 0
  fi
  kill "$pid" 2>/dev/null || true
  return 1
}
