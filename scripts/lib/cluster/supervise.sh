# Keeps the parts of a cluster running: says when one ends and starts it
# again, each with its own command. Sourced after processes.sh.
#   part_add NAME PID LOG RESTART [STOP]
#                                    RESTART: a command of the script's own
#                                    (evaluated) that starts the part anew and
#                                    sets started_pid (empty: it cannot be
#                                    started again alone); STOP ends it (else
#                                    SIGTERM)
#   part_pid NAME                    its process now
#   parts_serving                    a command, given the part's name, true once
#                                    the cluster serves again after that part's
#                                    restart; empty: at once
#   supervise [PID]                  until PID ends, or for ever; a part whose
#                                    start fails is tried again every round; a
#                                    part started again is said to run again
#                                    once parts_serving holds (or it has been
#                                    tried for a while)
#   parts_stop                       ends them all, the last added first, and
#                                    one whose start a signal cut short
#                                    (its start function sets starting_pid)
declare -a part_names=()
# part_back: when a part started again stops waiting for the cluster to serve (in $SECONDS).
declare -A part_pids=() part_logs=() part_restarts=() part_stops=() part_down=() part_back=()
parts_serving=""
parts_serving_wait=30

part_serves() { [ -z "$parts_serving" ] || "$parts_serving" "$1"; }

part_add() {
  part_names+=("$1")
  part_pids[$1]=$2
  part_logs[$1]=$3
  part_restarts[$1]=$4
  part_stops[$1]=${5:-}
}

part_pid() { echo "${part_pids[$1]:-}"; }

supervise() {
  local watched=${1:-} name
  while [ -z "$watched" ] || alive "$watched"; do
    for name in "${part_names[@]}"; do
      if alive "${part_pids[$name]}"; then
        [ -n "${part_back[$name]:-}" ] || continue
        if part_serves "$name"; then
          echo "run-cluster: $name runs again (pid ${part_pids[$name]})" >&2
          unset "part_back[$name]"
        elif [ "$SECONDS" -ge "${part_back[$name]}" ]; then
          echo "run-cluster: $name runs again (pid ${part_pids[$name]}), but the cluster does not serve yet" >&2
          unset "part_back[$name]"
        fi
        continue
      fi
      unset "part_back[$name]"
      if [ -z "${part_restarts[$name]}" ]; then
        [ -n "${part_down[$name]:-}" ] ||
          echo "run-cluster: $name (pid ${part_pids[$name]}) has ended and cannot be started again alone; its log: ${part_logs[$name]}" >&2
        part_down[$name]=3
        continue
      fi
      if [ -z "${part_down[$name]:-}" ]; then
        echo "run-cluster: $name (pid ${part_pids[$name]}) has ended; its log: ${part_logs[$name]}; starting it again" >&2
        part_down[$name]=1
      fi
      started_pid=""
      if eval "${part_restarts[$name]}" && [ -n "$started_pid" ]; then
        part_pids[$name]=$started_pid
        unset "part_down[$name]"
        if part_serves "$name"; then
          echo "run-cluster: $name runs again (pid $started_pid)" >&2
        else
          part_back[$name]=$((SECONDS + parts_serving_wait))
        fi
      elif [ "${part_down[$name]}" = 1 ]; then
        echo "run-cluster: $name did not start again; trying once a second (see ${part_logs[$name]})" >&2
        part_down[$name]=2
      fi
    done
    # Looked at more often while a part started again waits to be said.
    if [ ${#part_back[@]} -gt 0 ]; then sleep 0.2; else sleep 1; fi
  done
}

starting_pid=""

parts_stop() {
  local i name pid
  if alive "$starting_pid"; then
    kill "$starting_pid" 2>/dev/null || true
  fi
  for ((i = ${#part_names[@]} - 1; i >= 0; i--)); do
    name=${part_names[$i]}
    pid=${part_pids[$name]}
    alive "$pid" || continue
    if [ -n "${part_stops[$name]:-}" ]; then
      eval "${part_stops[$name]}"
    else
      kill "$pid" 2>/dev/null || true
      wait_for 20 not_alive "$pid" || kill -KILL "$pid" 2>/dev/null || true
    fi
  done
}
