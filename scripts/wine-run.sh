#!/usr/bin/env bash
# Runs one 64-bit Windows program under Wine, with the given arguments, and exits with
# its exit status: the emulator the Windows build's CMake and CTest put in front of every
# program they run (CMAKE_CROSSCOMPILING_EMULATOR in cmake/mingw-w64-x86_64.cmake).
#
#   scripts/wine-run.sh PROGRAM.exe [ARGUMENT...]
#
# Console programs need no display. Start a persistent wineserver first with
# `scripts/wine-server.sh start` when running many programs: without one, each run starts
# a short-lived server of its own (a few seconds more), detached from this program's
# output.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=wine-env.sh
source "$(dirname "$0")/wine-env.sh"

if (($# == 0)); then
    echo "usage: $0 PROGRAM.exe [ARGUMENT...]" >&2
    exit 64
fi

lumvex_wine_prepare_prefix
if ! lumvex_wineserver_running; then
    # A server and services of our own, that end a few seconds after the program, and
    # that do not hold its output (see lumvex_wine_start_services).
    "$lumvex_wineserver" </dev/null >/dev/null 2>&1 || true
    if ! lumvex_wine_start_services; then
        echo "error: Wine's services did not start; see $WINEPREFIX.log" >&2
        exit 1
    fi
fi
exec "$lumvex_wine64" "$@"
