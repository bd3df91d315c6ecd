#!/usr/bin/env bash
# Usage: cmake/configure-tree.sh BUILD_DIR CMAKE_ARGUMENT...
# Configures BUILD_DIR with the arguments the first time. Later, the tree is configured again
# when a -DNAME=VALUE among the arguments differs from what its cache holds, so a tree built
# with another build setting (MCU_CONTROL_VALUE, ...) is never silently reused. The compilers
# and the toolchain file are taken at the first configure only: CMake cannot change them in an
# existing tree.
set -euo pipefail

dir="$1"
shift
cache="$dir/CMakeCache.txt"
if [ ! -f "$cache" ]; then
  cmake -S . -B "$dir" "$@"
  exit 0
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
  held=$(sed -n "s/^$name:[A-Z]*=//p" "$cache")
  if [ "$held" != "$wanted" ]; then
    changed+=("$name ${held:-(unset)} -> $wanted")
  fi
done
[ ${#changed[@]} -eq 0 ] && exit 0

echo "configuring $dir again:"
printf '  %s\n' "${changed[@]}"
cmake -S . -B "$dir" "${settings[@]}" >/dev/null
