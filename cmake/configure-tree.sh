#!/usr/bin/env bash
# Usage: cmake/configure-tree.sh BUILD_DIR CMAKE_ARGUMENT...
# Configures BUILD_DIR with the arguments the first time. Later, the tree is configured again
# when a -DNAME=VALUE among the arguments differs from what its cache holds, so a tree built
# with another build setting (MCU_CONTROL_VALUE, ...) is never silently reused. The compilers
# and the toolchain file are taken at the first configure only: CMake cannot change them in an
# existing tree.
#
# A configure that fails leaves the cache as it was (none, the first time): CMake writes a
# value it then refuses into the cache before it fails, and the next configure with the same
# arguments would find it there, compare equal and pass.
set -euo pipefail

dir="$1"
shift
cache="$dir/CMakeCache.txt"

# cmake ARGUMENT...: configures the tree; on failure the cache before it comes back.
configure() {
  local kept=
  if [ -f "$cache" ]; then
    kept="$cache.before-configure"
    cp -p "$cache" "$kept"
  fi
  if cmake -S . -B "$dir" "$@"; then
    [ -z "$kept" ] || rm -f "$kept"
    return 0
  fi
  if [ -n "$kept" ]; then
    mv -f "$kept" "$cache"
  else
    rm -f "$cache"
  fi
  echo "configuring $dir failed; its cache is left as it was before" >&2
  return 1
}

if [ ! -f "$cache" ]; then
  configure "$@"
  exit
fi

changed=()
settings=()
for argument in "$@"; do
  [[ $argument =~ ^-D([A-Za-z_0-9]+)(:[A-Z]+)?=(.*)$ ]] || continue
  name=${BASH_REMATCH[1]}
  wanted=${BASH_REMATCH[3]}
  case $name in
    CMAKE_C_COMPILER | CMAKE_CXX_COMPILER | CMAKE_TOOLCHAIN_FILE) continue ;;
  esac
  settings+=("$argument")
  held=$(grep -m1 "^$name:[A-Z]*=" "$cache" | sed 's/^[^=]*=//' || true)
  if [ "$held" != "$wanted" ]; then
    changed+=("$name ${held:-(unset)} -> $wanted")
  fi
done
[ ${#changed[@]} -eq 0 ] && exit 0

echo "configuring $dir again:"
printf '  %s\n' "${changed[@]}"
configure "${settings[@]}" >/dev/null
