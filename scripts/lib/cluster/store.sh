# The object store of `run-cluster --s3`: a single-node Ceph cluster of the
# run's own (scripts/ceph-store) whose RADOS Gateway is the bucket, on ten
# ports of the run's. Sourced after processes.sh.
#   store_bucket                   the bucket the instances use
#   store_start DIR FIRST_PORT     starts it on FIRST_PORT and the nine above;
#                                  sets store_endpoint and exports the key
#                                  made for the run (UTO_S3_ACCESS_KEY, UTO_S3_SECRET)
#   store_daemon_pid DIR NAME      the pid of mon, osd or rgw (the gateway)
#   store_start_gateway DIR        starts the gateway again; sets started_pid
#   store_stop DIR
store_bucket=uto-cluster

store_start() {
  store_endpoint=$(scripts/ceph-store start "$1" --bucket "$store_bucket" --first-port "$2") || return 1
  UTO_S3_ACCESS_KEY=$(sed -n 's/^S3_ACCESS_KEY=//p' "$1/s3.env")
  UTO_S3_SECRET=$(sed -n 's/^S3_SECRET=//p' "$1/s3.env")
  export UTO_S3_ACCESS_KEY UTO_S3_SECRET
}

store_daemon_pid() { cat "$1/run/$2.pid" 2>/dev/null || true; }

store_start_gateway() {
  scripts/ceph-store start-gateway "$1" >/dev/null || return 1
  started_pid=$(store_daemon_pid "$1" rgw)
}

store_stop() { [ ! -d "$1" ] || scripts/ceph-store stop "$1" || true; }
