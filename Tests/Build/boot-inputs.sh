#!/usr/bin/env bash
# Usage: boot-inputs.sh BUILD_DIR SOURCE_DIR
# `make boot` builds the target mcufw: everything it depends on must be the tool, the module
# images it loads and their libraries, and nothing of the test tree, so that a first boot on a
# two-core machine does not wait for GoogleTest sources.
set -euo pipefail
build="$1"
src="$2"

inputs=$(ninja -C "$build" -t inputs mcufw)
tests=$(grep -E "^($src/)?Tests/" <<<"$inputs" || true)
if [ -n "$tests" ]; then
  echo "mcufw depends on the test tree:"
  echo "$tests" | head -20
  exit 1
fi
for module in McuCmosGuardPei McuSetupPei; do
  if ! grep -qE "(^|/)modules/$module\.so$" <<<"$inputs"; then
    echo "mcufw does not build the module image $module.so it boots"
    exit 1
  fi
done
echo "mcufw builds $(wc -l <<<"$inputs") inputs, none of them tests"
