#!/bin/bash
# One S3 gateway for all the S3 tests of a ctest run (each test runs as a process of its
# own): ctest runs "start" before them and "stop" after them. The tests find the gateway
# through VEXA_S3_GATEWAY_DIR. Where it cannot start (not root, no Ceph packages) the
# reason goes to DIR/unavailable and the tests skip with it; start never fails, so the
# other tests of the program still run.
#   s3-gateway.sh start DIR | stop DIR
set -uo pipefail
script=${VEXA_S3_FIXTURE:-$(dirname "$0")/../../../shared/fixtures/s3-rgw.sh}
cmd=${1:-}; dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }

stop() {
  [ -d "$dir/cluster/run" ] && bash "$script" stop "$dir/cluster" || true
  rm -rf "$dir"
}

case "$cmd" in
  start)
    stop
    mkdir -p "$dir"
    if [ "$(id -u)" != 0 ]; then
      echo "the S3 gateway (radosgw) needs root to start" >"$dir/unavailable"
    elif [ ! -r "$script" ]; then
      echo "the S3 gateway script $script is missing" >"$dir/unavailable"
    elif ! S3RGW_STORE=memstore bash "$script" start "$dir/cluster" >/dev/null 2>"$dir/start.log"; then
      { echo -n "the S3 gateway did not start: "; tail -n 3 "$dir/start.log"; } >"$dir/unavailable"
      bash "$script" stop "$dir/cluster" >/dev/null 2>&1 || true
    fi
    exit 0 ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
