#!/usr/bin/env bash
# Usage: fresh-order.sh SOURCE_DIR SCRATCH_DIR
# A fresh machine in the README's order: the first configure of a tree runs before the
# programs the tests use are installed (here: hidden from PATH), then they are installed and
# the Makefile builds the tree again. Nothing the first configure found missing may stay
# missing: no cache entry left NOTFOUND, no build rule that names a NOTFOUND program.
set -euo pipefail
src="$1"
scratch="$2"
hidden='^(qemu-system-.*|sigrok-cli|UEFIExtract|clang-format)$'

rm -rf "$scratch"
mkdir -p "$scratch/bin"
IFS=: read -ra dirs <<<"$PATH"
for dir in "${dirs[@]}"; do
  for program in "$dir"/*; do
    name="${program##*/}"
    if [[ -x $program && ! -e $scratch/bin/$name && ! $name =~ $hidden ]]; then
      ln -s "$program" "$scratch/bin/$name"
    fi
  done
done

cd "$src"
# find_program looks in the system's bin directories as well as in PATH: those are ignored, so
# that the first configure sees only what PATH holds, as on a machine without the packages.
system_bins="/usr/local/sbin;/usr/local/bin;/usr/sbin;/usr/bin;/sbin;/bin"
if ! PATH="$scratch/bin" cmake -S . -B "$scratch/tree" -G Ninja \
       -DCMAKE_SYSTEM_IGNORE_PATH="$system_bins" >"$scratch/first.log" 2>&1; then
  echo "the first configure failed:"
  tail -20 "$scratch/first.log"
  exit 1
fi
echo "first configure, test programs hidden; it did not find:"
grep -E '^[A-Za-z_0-9]+:[A-Z]+=.*-NOTFOUND$' "$scratch/tree/CMakeCache.txt" | grep -v '^CMAKE_' |
  sed 's/^/  /' || echo "  (nothing)"

# The programs are there now: the system directories count again (the entry goes from the
# cache without a configure, as if the packages had been installed behind the tree's back),
# and the Makefile runs its step before each build.
sed -i '/^\/\/No help, variable specified on the command line\.$/{N;/\nCMAKE_SYSTEM_IGNORE_PATH:/d}' \
  "$scratch/tree/CMakeCache.txt"
cmake/forget-missing.sh "$scratch/tree"

left=$(grep -E '^[A-Za-z_0-9]+:[A-Z]+=.*-NOTFOUND$' "$scratch/tree/CMakeCache.txt" |
       grep -v '^CMAKE_' || true)
if [ -n "$left" ]; then
  echo "still missing after the install: $left"
  exit 1
fi
if grep -q -- '-NOTFOUND' "$scratch/tree/build.ninja"; then
  echo "a build rule still names a program that was not found:"
  grep -o -- '[^ ]*-NOTFOUND[^ ]*' "$scratch/tree/build.ninja" | sort -u | head
  exit 1
fi
rm -rf "$scratch"
echo "after the install nothing is missing"
