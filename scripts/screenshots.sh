#!/usr/bin/env bash
# Takes pictures of the real patchers in a real X server, the way a player sees them:
#   <build>/screenshots/ready.png            the Qt dialog ready to patch
#   <build>/screenshots/refusal.png          its box shown when ../KVO.exe is missing
#   <build>/screenshots/windows-ready.png    the same two of the Windows patcher,
#   <build>/screenshots/windows-refusal.png  Lumvex.exe under Wine
# It runs each program under Xvfb with a window manager (for the title bars) and the CJK
# font, on a small installation made in a temporary folder, and drives it with xdotool:
# Escape closes the ready dialog, Enter closes the refusal box, and each time the program
# must then end by itself. Wine runs in the prefix of scripts/wine-env.sh, under its
# persistent wineserver when one runs, else under one started and stopped here.
#
# Usage: scripts/screenshots.sh [build-dir] [windows-bin-dir]
#   (after `make build` and `make windows`; windows-bin-dir is build-windows/lumvex/bin
#   by default)
set -euo pipefail

scripts_dir=$(cd "$(dirname "$0")" && pwd)
build_dir=$(cd "${1:-build}" && pwd)
windows_bin_dir=${2:-build-windows/lumvex/bin}
program="$build_dir/bin/Lumvex"
windows_program="$windows_bin_dir/Lumvex.exe"
out="$build_dir/screenshots"
[[ -x "$program" ]] || { echo "no $program: run 'make build' first" >&2; exit 1; }
[[ -f "$windows_program" ]] || { echo "no $windows_program: run 'make windows' first" >&2; exit 1; }
windows_program=$(cd "$(dirname "$windows_program")" && pwd)/Lumvex.exe
if ! fc-list :lang=zh-tw family | grep -q .; then
    echo "fontconfig finds no Traditional Chinese font (fonts-wqy-microhei)" >&2
    exit 1
fi

work=$(mktemp -d)
pids=()
own_wineserver=0
stop_screen() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    pids=()
}
cleanup() {
    if ((own_wineserver)); then
        "$scripts_dir/wine-server.sh" stop || true
    fi
    stop_screen
    rm -rf "$work"
}
trap cleanup EXIT

# start_screen SIZE: a real X server of SIZE (WIDTHxHEIGHT) on the first free display
# number, and a window manager on it that honours the buttons a window asks for (IceWM;
# its task bar is turned off).
start_screen() {
    rm -f "$work/display"
    exec 3>"$work/display"
    Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    exec 3>&-
    for _ in $(seq 100); do
        [[ -s "$work/display" ]] && break
        sleep 0.1
    done
    [[ -s "$work/display" ]] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
    DISPLAY=":$(head -n1 "$work/display")"
    export DISPLAY
    mkdir -p "$work/icewm"
    echo "ShowTaskBar=0" >"$work/icewm/preferences"
    ICEWM_PRIVCFG="$work/icewm" icewm >"$work/icewm.log" 2>&1 &
    pids+=($!)
    sleep 1
}

export LANG=C.UTF-8
unset QT_QPA_PLATFORM

# The installation: client 1.0.0, a package with one patch newer than it, and stand-ins
# for the two executables. Nothing is patched, so the patch file itself is not needed.
install="$work/install"
mkdir -p "$install/patch"
cat >"$install/CurrentPatchVer.XML" <<'XML'
<?xml version="1.0" encoding = "UTF-8"?>
<Version>
  <Client Ver="1.0.0" Date="2026/11/02"/>
  <Launcher Ver="1.0.0"/>
</Version>
XML
cat >"$install/patch/PatchVerList.XML" <<'XML'
<PatchList>
  <ClientFullRtPatch><Data Ver="1.0.0" PatchFile="client_1.0.0_full.lvp"/></ClientFullRtPatch>
  <LauncherFullRtPatch><Data Ver="1.0.0" PatchFile="launcher_1.0.0_full.lvp"/></LauncherFullRtPatch>
  <ClientDiffRtPatch>
    <Data Ver="1.0.1" PatchFile="client_1.0.1.lvp" Date="2026/11/16"/>
  </ClientDiffRtPatch>
</PatchList>
XML
echo "launcher" >"$install/KVOLauncher.exe"
mkdir -p "$out"

# press_qt WINDOW KEY: activates the window and types KEY at it.
press_qt() {
    xdotool windowactivate --sync "$1" key --clearmodifiers "$2"
}

# press_wine WINDOW KEY: the same for a window of Wine, whose focus rests on another X
# window than the one found by its title: waiting for the activation would fail, and a
# key typed at the focus would go astray, so the key is sent to the window itself. Wine
# may make the X window again as it is activated, and a key sent as a window appears can
# be lost: the visible "Lumvex" window is looked up afresh and pressed until none is left.
press_wine() {
    local window=$1
    for _ in $(seq 10); do
        xdotool windowactivate "$window" 2>/dev/null || true
        sleep 0.5
        window=$(xdotool search --onlyvisible --name '^Lumvex$' 2>/dev/null | head -n1) || true
        [[ -n "$window" ]] || return 0
        xdotool key --clearmodifiers --window "$window" "$2" 2>/dev/null || true
        sleep 1
        window=$(xdotool search --onlyvisible --name '^Lumvex$' 2>/dev/null | head -n1) || true
        [[ -n "$window" ]] || return 0
    done
}

# shoot NAME KEY WAIT PRESS PROGRAM...: starts PROGRAM (with its arguments) in the
# package folder, waits up to WAIT seconds for its "Lumvex" window, saves the screen as
# NAME.png, presses KEY in that window with PRESS (press_qt or press_wine), and checks
# that the program then ends.
shoot() {
    local name=$1 key=$2 wait=$3 press=$4 pid window
    shift 4
    (cd "$install/patch" && exec "$@") >"$work/$name.log" 2>&1 </dev/null &
    pid=$!
    if ! window=$(timeout "$wait" xdotool search --sync --onlyvisible --name '^Lumvex$' |
        head -n1) || [[ -z "$window" ]]; then
        echo "no Lumvex window appeared ($name):" >&2
        cat "$work/$name.log" >&2
        return 1
    fi
    sleep 1  # let the window manager and the program finish painting
    import -window root "$out/$name.png"
    "$press" "$window" "$key"
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill "$pid"
        echo "the patcher did not end after $key ($name)" >&2
        return 1
    fi
    wait "$pid" || true
    echo "$out/$name.png"
}

# shoot_both PREFIX SIZE WAIT PRESS PROGRAM...: the ready dialog and the refusal, on a
# screen of SIZE of their own.
shoot_both() {
    local prefix=$1 size=$2
    shift 2
    start_screen "$size"
    echo "game" >"$install/KVO.exe"
    shoot "${prefix}ready" Escape "$@"
    rm "$install/KVO.exe"
    shoot "${prefix}refusal" Return "$@"
    stop_screen
}

shoot_both "" 640x400 20 press_qt "$program"

# Wine places its windows on a screen of at least 1024 x 768, whatever the X server's.
if ! "$scripts_dir/wine-server.sh" status; then
    "$scripts_dir/wine-server.sh" start
    own_wineserver=1
fi
shoot_both windows- 1024x768 60 press_wine "$scripts_dir/wine-run.sh" "$windows_program"
