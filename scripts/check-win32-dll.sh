#!/usr/bin/env bash
# Checks the binaries of a Windows build, 32-bit or 64-bit: every DLL and
# program is of the build's width, kvspool.dll exports exactly the eight hook
# operations by their plain names, the driver's own stand-in modules export
# by ordinal only, and no DLL or program of the build needs the compiler's
# runtime DLLs beside it (they link it statically).
#
#   scripts/check-win32-dll.sh [BUILD]   default build-win
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-${KVSPOOL_WIN_BUILD_DIR:-build-win}}
dll="$build/src/kvspool.dll"
[ -f "$dll" ] || { echo "check-win32-dll: $dll is missing" >&2; exit 1; }

# the width and the objdump of the build's own toolchain (cmake/mingw.cmake)
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" 2>/dev/null; }
case "$(cache_value KVSPOOL_WINEARCH)" in
win64) format=pei-x86-64 triple=x86_64-w64-mingw32 ;;
*) format=pei-i386 triple=i686-w64-mingw32 ;;
esac
objdump=${KVSPOOL_OBJDUMP:-$(cache_value CMAKE_OBJDUMP)}
objdump=${objdump:-$triple-objdump}

want="DrvSplAbort
DrvSplClose
DrvSplEndDoc
DrvSplEndPage
DrvSplStartDoc
DrvSplStartPage
DrvSplWritePrinter
KvEnable"

# the names of the export table: the lines "[   n] Name" after its heading
exports=$("$objdump" -p "$dll" |
  sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | LC_ALL=C sort)
if [ "$exports" != "$want" ]; then
  echo "check-win32-dll: kvspool.dll exports" >&2
  printf '%s\n' "$exports" | sed 's/^/  /' >&2
  echo "instead of exactly" >&2
  printf '%s\n' "$want" | sed 's/^/  /' >&2
  exit 1
fi

# The driver's own stand-in modules export their entry points by ordinal
# only: no name at all, and each expected ordinal present.
exported_names() {
  "$objdump" -p "$1" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p'
}
exported_ordinals() {
  "$objdump" -p "$1" | sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\] +base\[[[:space:]]*\([0-9]*\)\].*/\1/p' | tr '\n' ' '
}
for module in "libkvjobcon.dll:1 2 3 4 5 " "libkvform.dll:9 10 20 "; do
  file="$build/driver/${module%%:*}"
  [ -f "$file" ] || continue
  names=$(exported_names "$file")
  ordinals=$(exported_ordinals "$file" | tr ' ' '\n' | grep -Fxf <(tr ' ' '\n' <<<"${module#*:}") | tr '\n' ' ')
  if [ -n "$names" ] || [ "$ordinals" != "${module#*:}" ]; then
    echo "check-win32-dll: ${module%%:*} should export ordinals ${module#*:}by ordinal only;" \
      "it exports names [$(echo $names)] and ordinals [$(exported_ordinals "$file")]" >&2
    exit 1
  fi
done

bad=0
while IFS= read -r -d '' binary; do
  if ! "$objdump" -f "$binary" | grep -q "file format $format\$"; then
    echo "check-win32-dll: $binary is not $format:" >&2
    "$objdump" -f "$binary" | grep 'file format' >&2
    bad=1
  fi
  if "$objdump" -p "$binary" | grep -Eiq 'DLL Name: *(libstdc\+\+|libgcc|libwinpthread)'; then
    echo "check-win32-dll: $binary needs the compiler's runtime DLLs:" >&2
    "$objdump" -p "$binary" | grep -Ei 'DLL Name: *(libstdc\+\+|libgcc|libwinpthread)' >&2
    bad=1
  fi
done < <(find "$build" \( -path "$build/wineprefix" -o -name CMakeFiles \) -prune -o \
  \( -name '*.dll' -o -name '*.exe' \) -type f -print0)
exit "$bad"
