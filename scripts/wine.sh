# Wine for the Windows steps, sourced by them: which loader runs an architecture, and a prefix
# and a home of its own inside a build directory, so that nothing of it lands elsewhere.

# have_wine ARCH (x64 or x86) STEP: sets wine to the loader of ARCH's programs; when it is
# missing, says what STEP skips for and returns 1.
have_wine() {
    local candidates=() candidate wine_package wine_install
    # Wine runs 64-bit programs with wine64; 32-bit ones need the 32-bit loader (wine32).
    if [ "$1" = x64 ]; then
        wine_package=wine64
        wine_install="apt-get install wine64"
        candidates=(/usr/lib/wine/wine64 "$(command -v wine64 || true)")
    else
        wine_package=wine32:i386
        wine_install="dpkg --add-architecture i386; apt-get update; apt-get install wine32:i386"
        candidates=(/usr/lib/wine/wine)
    fi
    wine=""
    for candidate in "${candidates[@]}"; do
        if [ -n "$candidate" ] && [ -x "$candidate" ]; then
            wine=$candidate
            return 0
        fi
    done
    echo "$2: SKIPPED: needs $wine_package (as root, make test installs it; or:" \
        "$wine_install)"
    return 1
}

# start_wine ROOT: a prefix and a home under ROOT (wine may write caches and menu entries under
# the home directory), and one server for every run, so that each start costs milliseconds,
# not seconds; the server stops when the step ends. Sets wine_env, the environment to run
# "${wine_env[@]}" "$wine" PROGRAM in.
start_wine() {
    local root=$1 wine_home=$1/wine-home started
    export WINEDEBUG=-all
    export WINEPREFIX=$root/wine-prefix
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    mkdir -p "$wine_home"
    # Wine reads Unix file names and arguments in the locale's encoding: UTF-8, as the names the
    # steps make are, whatever locale (or none) the user's shell has.
    wine_env=(env LANG=C.UTF-8 LC_ALL=C.UTF-8 HOME="$wine_home" XDG_CACHE_HOME="$wine_home/.cache"
        XDG_DATA_HOME="$wine_home/.local/share" XDG_CONFIG_HOME="$wine_home/.config"
        DISPLAY= WAYLAND_DISPLAY=)
    wineserver=$(dirname "$wine")/wineserver
    [ -x "$wineserver" ] || wineserver=$(command -v wineserver)
    trap '"${wine_env[@]}" "$wineserver" -k 2>/dev/null || true' EXIT
    started=$(date +%s)
    # The server refuses to start when one already serves this prefix, which is just as good.
    "${wine_env[@]}" "$wineserver" -p 2>/dev/null || true
    "${wine_env[@]}" "$wine" wineboot --init >"$root/wineboot.log" 2>&1
    echo "wine ready after $(($(date +%s) - started)) s"
}
