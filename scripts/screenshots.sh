#!/usr/bin/env bash
# Takes pictures of the real patcher in a real X server, the way a player sees it:
#   <build>/screenshots/ready.png    the dialog ready to patch
#   <build>/screenshots/refusal.png  the box shown when ../KVO.exe is missing
# It runs build/bin/Lumvex under Xvfb with a window manager (for the title bars) and the
# CJK font, on a small installation made in a temporary folder, and drives it with
# xdotool: Escape closes the ready dialog, Enter closes the refusal box, and each time
# the program must then end by itself.
#
# Usage: scripts/screenshots.sh [build-dir]     (after `make build`)
set -euo pipefail

build_dir=$(cd "${1:-build}" && pwd)
program="$build_dir/bin/Lumvex"
out="$build_dir/screenshots"
[[ -x "$program" ]] || { echo "no $program: run 'make build' first" >&2; exit 1; }
if ! fc-list :lang=zh-tw family | grep -q .; then
    echo "fontconfig finds no Traditional Chinese font (fonts-wqy-microhei)" >&2
    exit 1
fi

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A real X server on the first free display number, and a window manager on it that
# honours the buttons a window asks for (IceWM; its task bar is turned off).
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 640x400x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do
    [[ -s "$work/display" ]] && break
    sleep 0.1
done
[[ -s "$work/display" ]] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
mkdir -p "$work/icewm"
echo "ShowTaskBar=0" >"$work/icewm/preferences"
ICEWM_PRIVCFG="$work/icewm" icewm >"$work/icewm.log" 2>&1 &
pids+=($!)
sleep 1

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
echo "game" >"$install/KVO.exe"
echo "launcher" >"$install/KVOLauncher.exe"
mkdir -p "$out"

# shoot NAME KEY: starts the patcher, waits for its "Lumvex" window, saves the screen as
# NAME.png, presses KEY in that window, and checks that the program then ends.
shoot() {
    local name=$1 key=$2 pid window
    (cd "$install/patch" && exec "$program") >"$work/$name.log" 2>&1 &
    pid=$!
    if ! window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Lumvex$' | head -n1) ||
        [[ -z "$window" ]]; then
        echo "no Lumvex window appeared ($name):" >&2
        cat "$work/$name.log" >&2
        return 1
    fi
    sleep 1  # let the window manager and the program finish painting
    import -window root "$out/$name.png"
    xdotool windowactivate --sync "$window" key --clearmodifiers "$key"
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

shoot ready Escape
rm "$install/KVO.exe"
shoot refusal Return
