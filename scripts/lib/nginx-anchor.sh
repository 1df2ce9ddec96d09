# Debian's nginx as the reference server of the byte-path benchmarks, sourced by
# them: one worker on a free loopback port, with its own configuration and
# folders under a given directory, a WebDAV location that stores a PUT body in
# a file (/dav/) and a plain file location served with sendfile (/files/).
# Configured as its operators would for large bodies: a 1 MiB body buffer
# (the default 16 KiB costs a large PUT twice the time), sendfile, tcp_nopush.
#   nginx_anchor_start DIR   sets NGINX_URL and NGINX_PID (the master); files
#                            under DIR/files are served at $NGINX_URL/files/
#   nginx_anchor_stop
#   nginx_cpu_ms             user + system time of master and worker so far
nginx_anchor_start() {
  local dir=$1 port try
  mkdir -p "$dir/files" "$dir/dav" "$dir/temp"
  for try in 1 2 3 4 5; do
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    {
      echo "worker_processes 1;"
      echo "pid $dir/nginx.pid;"
      echo "error_log $dir/error.log;"
      # As root the workers would run as nobody, who may not write here.
      [ "$(id -u)" -ne 0 ] || echo "user root;"
      echo "events { worker_connections 64; }"
      echo "http {"
      echo "  access_log off;"
      for temp in client_body proxy fastcgi uwsgi scgi; do echo "  ${temp}_temp_path $dir/temp/$temp;"; done
      echo "  sendfile on;"
      echo "  tcp_nopush on;"
      echo "  server {"
      echo "    listen 127.0.0.1:$port;"
      echo "    client_max_body_size 0;"
      echo "    client_body_buffer_size 1m;"
      echo "    location /dav/ { root $dir; dav_methods PUT DELETE; create_full_put_path on; }"
      echo "    location /files/ { root $dir; }"
      echo "  }"
      echo "}"
    } >"$dir/nginx.conf"
    if /usr/sbin/nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" 2>>"$dir/start.err"; then
      for _ in $(seq 50); do [ -s "$dir/nginx.pid" ] && break; sleep 0.1; done
      NGINX_PID=$(cat "$dir/nginx.pid")
      NGINX_URL=http://127.0.0.1:$port
      NGINX_DIR=$dir
      return 0
    fi
  done
  echo "nginx did not start:" >&2
  cat "$dir/start.err" "$dir/error.log" >&2 2>/dev/null
  return 1
}

nginx_anchor_stop() {
  [ -z "${NGINX_PID:-}" ] || kill "$NGINX_PID" 2>/dev/null || true
  NGINX_PID=
}

nginx_cpu_ms() {
  local hz pid total=0
  hz=$(getconf CLK_TCK)
  for pid in "$NGINX_PID" $(cat "/proc/$NGINX_PID/task/$NGINX_PID/children" 2>/dev/null); do
    total=$((total + $(awk -v hz="$hz" '{ printf "%d", ($14 + $15) * 1000 / hz }' "/proc/$pid/stat")))
  done
  echo "$total"
}
