# The database of `run-cluster --ha`: a primary and a synchronous standby under
# Patroni with etcd (scripts/patroni-cluster). Sourced after processes.sh.
#   ha_daemon_pid DIR NAME   the pid of etcd, node1 or node2
#   ha_restart DIR NAME      starts that daemon again; sets started_pid
ha_daemon_pid() { scripts/patroni-cluster pids "$1" | sed -n "s/^$2 //p"; }

ha_restart() {
  scripts/patroni-cluster start-node "$1" "$2" || return 1
  started_pid=$(ha_daemon_pid "$1" "$2")
}
