# Environment for running a Windows build under Wine. Source it with the
# build directory of the cross build:
#
#     . scripts/wine-env.sh build-win      # 32-bit
#     . scripts/wine-env.sh build-win64    # 64-bit
#
# It gives the build a Wine prefix of its own (<build>/wineprefix) of the
# build's width (KVSPOOL_WINEARCH in its CMake cache, set by the toolchain
# file: win32 or win64; win32 for a build without it), creates it on first
# use (about ten seconds; later calls return at once),
# and loads what the tests expect into its registry (tests/support/win32/
# test-prefix.reg: the test printer, drive E: as a network drive). No
# display is used, Wine prints nothing of its own, and a fresh prefix does
# not try to install Mono or Gecko. Set KVSPOOL_WINE_FRESH=1 to start from a new prefix.
#
# The DLLs and programs link the compiler's runtime statically, so no path to
# the mingw runtime DLLs is set: a module that still needs one fails to load
# here, as it would on a Windows machine.

kv_wine_build=${1:-${KVSPOOL_WIN_BUILD_DIR:-build-win}}
kv_wine_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
case "$kv_wine_build" in
/*) ;;
*) kv_wine_build="$PWD/$kv_wine_build" ;;
esac
mkdir -p "$kv_wine_build"

kv_wine_arch=$(sed -n 's/^KVSPOOL_WINEARCH:[A-Z]*=//p' "$kv_wine_build/CMakeCache.txt" 2>/dev/null)
export WINEPREFIX="$kv_wine_build/wineprefix"
export WINEARCH=${kv_wine_arch:-win32}
unset kv_wine_arch
# The loader of the prefix's width, $KVSPOOL_WINE: a 64-bit prefix is set up
# by 64-bit programs (a 32-bit regedit would write the machine's keys into
# the 32-bit view of the registry, which 64-bit programs do not read).
if [ "$WINEARCH" = win64 ]; then
    KVSPOOL_WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
else
    KVSPOOL_WINE=wine
fi
export KVSPOOL_WINE
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# The prefix is made and set up once, under a lock: CTest starts several test
# programs at the same time, and each may be the first.
kv_wine_prepare() {
    local prefix_reg="$kv_wine_root/tests/support/win32/test-prefix.reg"
    local stamp="$WINEPREFIX/.kvspool-prefix"
    local spool_file="$kv_wine_build/wine-printer.out"
    if [ "${KVSPOOL_WINE_FRESH:-0}" = 1 ]; then
        wineserver -k >/dev/null 2>&1 || true
        rm -rf "$WINEPREFIX"
    fi
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        "$KVSPOOL_WINE" wineboot -i >/dev/null 2>&1
        # the user's temp directory is not always there after the boot
        "$KVSPOOL_WINE" cmd /c 'if not exist "%TEMP%" mkdir "%TEMP%"' >/dev/null 2>&1 </dev/null
        wineserver -w
    fi
    # drive E:, which the registry below makes a network drive
    mkdir -p "$kv_wine_build/wine-remote"
    ln -sfn "$kv_wine_build/wine-remote" "$WINEPREFIX/dosdevices/e:"
    if [ -f "$prefix_reg" ]; then
        local want
        want="$(cksum <"$prefix_reg") $spool_file"
        if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
            # the port's bytes go to a file of the build; tests may point
            # the port elsewhere for themselves
            local reg="$WINEPREFIX/drive_c/kvspool-prefix.reg"
            local target
            target=$(printf '%s' "$spool_file" | sed 's/\\/\\\\/g')
            sed "s|@SPOOL_FILE@|$target|" "$prefix_reg" >"$reg"
            "$KVSPOOL_WINE" regedit /S 'C:\kvspool-prefix.reg' >/dev/null 2>&1
            # the drive types are read when Wine's services start
            wineserver -k >/dev/null 2>&1 || true
            wineserver -w
            printf '%s' "$want" >"$stamp"
        fi
    fi
}

(
    flock 9
    kv_wine_prepare
) 9>"$kv_wine_build/.wineprefix.lock"
unset -f kv_wine_prepare
# the prefix is new now: programs started from here use it as it is
unset KVSPOOL_WINE_FRESH
