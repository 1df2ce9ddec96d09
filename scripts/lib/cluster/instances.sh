# Course server instances. Sourced after processes.sh.
#   instance_args                the serve options every instance gets
#   instance_start_on NAME LOG PORT
#       utoserver serve with them, --listen 127.0.0.1:PORT --instance NAME, its
#       output added to LOG; waits until it listens. Sets started_pid; 98 when
#       the port was taken.
instance_args=()

instance_start_on() {
  local name=$1 log=$2 port=$3 before pid
  before=$(file_size "$log")
  build/bin/utoserver serve "${instance_args[@]}" --listen "127.0.0.1:$port" --instance "$name" >>"$log" 2>&1 &
  pid=$!
  starting_pid=$pid
  disown "$pid"
  wait_for 60 said_or_ended "$log" "$before" "listening on" "$pid" || true
  if log_has "$log" "$before" "listening on" && alive "$pid"; then
    started_pid=$pid
    return 0
  fi
  kill "$pid" 2>/dev/null || true
  log_has "$log" "$before" "cannot listen" && return 98
  return 1
}
