# shellcheck shell=bash
# Sourced by scripts/wine-run.sh and scripts/wine-server.sh: which Wine runs the Windows
# build's programs, in which prefix, and how that prefix is made (once, quietly).
#
# The prefix is build-windows/wine-prefix in the repository unless LUMVEX_WINE_PREFIX
# names another. Only 64-bit Windows programs run: Debian's wine64, no wine32.

lumvex_repo_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

export WINEPREFIX=${LUMVEX_WINE_PREFIX:-$lumvex_repo_dir/build-windows/wine-prefix}
export WINEDEBUG=${LUMVEX_WINEDEBUG:--all}
# No Mono or Gecko (their installers would ask), and no menu entries or file
# associations written into the user's home.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# Bumped whenever lumvex_wine_prepare_prefix sets up something new, so that prefixes made
# by an older recipe are brought up to date.
lumvex_wine_prefix_recipe=2
lumvex_wine_ready_file=$WINEPREFIX/lumvex-prefix-recipe

# Debian installs the loader and the server outside PATH; elsewhere they are on it.
lumvex_wine_find() {
    local candidate
    for candidate in "$@"; do
        if [[ -x "$candidate" ]]; then
            echo "$candidate"
            return 0
        fi
        if candidate=$(command -v "$candidate"); then
            echo "$candidate"
            return 0
        fi
    done
    echo "error: none of $* found; run scripts/install-windows-deps.sh" >&2
    return 1
}
lumvex_wine64=$(lumvex_wine_find /usr/lib/wine/wine64 wine64) || exit 1
lumvex_wineserver=$(lumvex_wine_find /usr/lib/wine/wineserver64 wineserver) || exit 1
export WINELOADER=$lumvex_wine64

# Whether a wineserver is running for the prefix (signal 0 only asks).
lumvex_wineserver_running() {
    "$lumvex_wineserver" -k0 >/dev/null 2>&1
}

# Fonts the dialogs' and message boxes' Chinese texts are drawn with: a CJK font that
# Wine finds through fontconfig, under the names the programs ask for. The dialog fonts'
# substitutes name it. That is not enough for "MS Shell Dlg", the message boxes' font:
# Wine writes the code page's own font as its substitute when it sets up its fonts for
# a code page (Tahoma for a Western one, which Debian's Wine does not even ship), and
# that can come after the line here (prefixes were found so, "MS Shell Dlg 2" kept and
# "MS Shell Dlg" back at Tahoma: the boxes' Chinese then shows as empty squares). So
# Tahoma itself is replaced by the CJK font, a replacement Wine leaves alone.
lumvex_wine_set_fonts() {
    local cjk="WenQuanYi Micro Hei"
    local substitutes='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes'
    local replacements='HKCU\Software\Wine\Fonts\Replacements'
    local name
    for name in "MS Shell Dlg" "MS Shell Dlg 2"; do
        "$lumvex_wine64" reg add "$substitutes" /v "$name" /t REG_SZ /d "$cjk" /f || return 1
    done
    "$lumvex_wine64" reg add "$replacements" /v "Tahoma" /t REG_SZ /d "$cjk" /f
}

# Starts Wine's own services for the running server (services.exe, winedevice.exe,
# plugplay.exe, ...): they live as long as the server. Left to the first program that
# needs them, they would inherit that program's output, and a reader of it (CTest) would
# wait until the server ends. Started here, they write to the prefix's log.
lumvex_wine_start_services() {
    "$lumvex_wine64" wineboot </dev/null >>"$WINEPREFIX.log" 2>&1
}

# Makes the prefix, or brings one made by an older recipe (or left half-made) up to date.
# Concurrent callers wait for the first; the output goes to a log beside the prefix, so
# a wineserver this starts never holds the caller's pipes.
lumvex_wine_prepare_prefix() {
    if [[ "$(cat "$lumvex_wine_ready_file" 2>/dev/null)" == "$lumvex_wine_prefix_recipe" ]]; then
        return 0
    fi
    mkdir -p "$WINEPREFIX"
    local lock log status=0
    log="$WINEPREFIX.log"
    exec {lock}>"$WINEPREFIX.lock"
    flock "$lock"
    if [[ "$(cat "$lumvex_wine_ready_file" 2>/dev/null)" != "$lumvex_wine_prefix_recipe" ]]; then
        if { "$lumvex_wine64" wineboot --init && lumvex_wine_set_fonts; } </dev/null >"$log" 2>&1
        then
            echo "$lumvex_wine_prefix_recipe" >"$lumvex_wine_ready_file"
        else
            echo "error: could not make the Wine prefix $WINEPREFIX; see $log" >&2
            status=1
        fi
    fi
    exec {lock}>&-
    return $status
}
