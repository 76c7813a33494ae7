#!/usr/bin/env bash
# Installs what building and testing kvspool needs, on a Debian machine.
# Packages already present are left alone; the rest come from apt-get (as
# root, or through sudo).
set -euo pipefail

native=(cmake ninja-build g++ libgtest-dev libgmock-dev clang-format libcli11-dev)
windows=(g++-mingw-w64-i686 wine wine32:i386 g++-mingw-w64-x86-64-win32 wine64)
fuzzing=(clang libclang-rt-14-dev) # libFuzzer and its runtime

want=("${native[@]}")
want+=(librsvg2-bin zlib1g-dev) # rsvg-convert and zlib: the tool tests check the sheets drawn as SVG, read back as PNG
if [ "${KVSPOOL_NATIVE_ONLY:-0}" != 1 ]; then
  want+=("${windows[@]}" "${fuzzing[@]}")
fi

missing=()
for p in "${want[@]}"; do
  # a package removed with its configuration kept is still known to dpkg: ask
  # for the installed state itself
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)" = installed ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
  dpkg --print-foreign-architectures | grep -qx i386 || "${as_root[@]}" dpkg --add-architecture i386
fi
echo "setup: installing ${missing[*]}"
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
