#!/usr/bin/env bash
# Runs one 64-bit Windows program that opens windows under Wine, as scripts/wine-run.sh
# does, on an X server of its own: a fresh Xvfb on a free display number, ended with the
# program. Never the user's display.
#
#   scripts/wine-run-display.sh PROGRAM.exe [ARGUMENT...]
set -euo pipefail

unset DISPLAY
exec xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24 -nolisten tcp" \
    "$(dirname "$0")/wine-run.sh" "$@"
