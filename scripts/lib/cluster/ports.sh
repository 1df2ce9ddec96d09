# Ports of a cluster on this machine, handed out upward from a first one, so
# that every part lies just above the front address and none takes a port
# that something already listens on. Sourced.
#   cluster_ports_from PORT      the first port to hand out
#   cluster_take_port            sets `port` to the next one nobody listens on
#   cluster_take_ports COUNT     sets `port` to the first of COUNT such ports in a row
#   port_listening PORT [HOST]   true when something accepts connections there
#   start_on_a_port NAME CMD...  runs CMD ... PORT with the next free port until
#                                it starts; CMD returns 98 when its port was taken
#                                between the look and its bind
port_listening() { (exec 3<>"/dev/tcp/${2:-127.0.0.1}/$1") 2>/dev/null; }

cluster_ports_from() { cluster_next_port=$1; }

cluster_take_port() {
  while port_listening "$cluster_next_port"; do cluster_next_port=$((cluster_next_port + 1)); done
  if [ "$cluster_next_port" -gt 65535 ]; then
    echo "run-cluster: no free port left above the front address" >&2
    return 1
  fi
  port=$cluster_next_port
  cluster_next_port=$((cluster_next_port + 1))
}

cluster_take_ports() {
  local first taken
  cluster_take_port || return 1
  first=$port taken=1
  while [ "$taken" -lt "$1" ]; do
    cluster_take_port || return 1
    if [ "$port" -ne $((first + taken)) ]; then
      first=$port taken=0
    fi
    taken=$((taken + 1))
  done
  port=$first
}

start_on_a_port() {
  local name=$1 try status
  shift
  for try in 1 2 3 4 5 6 7 8; do
    cluster_take_port || return 1
    status=0
    "$@" "$port" || status=$?
    [ "$status" -eq 98 ] || return "$status"
    echo "run-cluster: $name: port $port was taken meanwhile, trying the next" >&2
  done
  return 1
}
