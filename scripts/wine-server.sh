#!/usr/bin/env bash
# Starts or stops the persistent wineserver the Windows tests run under, so that each
# test program does not start (and wait for) a server of its own.
#
#   scripts/wine-server.sh start   makes the Wine prefix if needed, starts the server and
#                                  Wine's services
#   scripts/wine-server.sh stop    ends the server and every Wine process, and waits
#   scripts/wine-server.sh status  exits with 0 when a server runs for the prefix (one
#                                  that a single program started counts too), else 1
#
# Call stop however the tests ended: nothing of Wine may outlive the run.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=wine-env.sh
source "$(dirname "$0")/wine-env.sh"

stop_server() {
    if lumvex_wineserver_running; then
        "$lumvex_wineserver" -k >/dev/null 2>&1 || true
        "$lumvex_wineserver" -w
    fi
}

case "${1:-}" in
start)
    mkdir -p "$WINEPREFIX"
    # A server already running may be a short-lived one that a single program started:
    # replace it, so the one left is persistent.
    stop_server
    # -p: stays until stopped. It forks into the background; its output must not hold
    # the caller's pipes.
    "$lumvex_wineserver" -p </dev/null >/dev/null 2>&1
    lumvex_wine_prepare_prefix
    lumvex_wine_start_services
    ;;
stop)
    stop_server
    ;;
status)
    lumvex_wineserver_running
    ;;
*)
    echo "usage: $0 start|stop|status" >&2
    exit 64
    ;;
esac
