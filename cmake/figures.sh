#!/bin/bash
# Writes docs/figures.md: the current figures of the build, measured now. Run by `make figures`
# after the images, the host tree and the benchmark are built; the page is never edited by hand.
#
#   cmake/figures.sh SOURCE_DIR IMAGE_DIR HOST_BUILD_DIR
set -euo pipefail
src=$1
images=$2
host=$3
out=$src/docs/figures.md
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

budget() {  # budget() VARIABLE: its value in cmake/SizeBudgets.cmake
  sed -n "s/^set($1 \([0-9]*\))$/\1/p" "$src/cmake/SizeBudgets.cmake"
}
bytes() { stat -c %s "$1"; }

# The commit measured: the tree's HEAD, with a note when the tree differs from it. The page is
# committed after the commit it names, so that commit is in the history of every later one
# (Tests/Format/figures-commit.sh holds that).
commit=$(git -C "$src" rev-parse --short=12 HEAD)
changes=""
git -C "$src" diff --quiet HEAD -- ':!docs/figures.md' || changes=" with uncommitted changes"

{
  echo "# Current figures"
  echo
  echo "Written by \`make figures\` (\`cmake/figures.sh\`) from the build of commit"
  echo "\`$commit\`$changes with $(clang --version | head -n 1 | sed 's/ (.*//')"
  echo "for the images and $(g++ --version | head -n 1) for the host tree. Do not edit: run"
  echo "\`make figures\` again."
  echo
  echo "## Flash: the TE images in the firmware volume"
  echo
  echo "Budgets from \`cmake/SizeBudgets.cmake\`, held by \`SizeBudget.TeImagesAreHeldAtTheirFigures\`."
  echo
  echo "| Module | TE image | budget | to budget | PE32 \`.efi\` |"
  echo "|---|---:|---:|---:|---:|"
  for module in McuCmosGuardPei McuSetupPei; do
    te=$(bytes "$images/$module.te")
    limit=$(budget "MCU_TE_BUDGET_$module")
    distance=$((te - limit))
    [ "$distance" -gt 0 ] && distance="+$distance over" || distance="$distance"
    echo "| \`$module\` | $te | $limit | $distance | $(bytes "$images/$module.efi") |"
  done
  echo
  echo "## Size notes"
  echo
  echo "Every figure a note of the sources or the docs states for a choice made for size, measured"
  echo "again by \`cmake/size-notes.sh\`: each choice is undone in a copy of the tree, the images"
  echo "are built again, and the difference is compared with the note. \"less\": the TE image is"
  echo "that much smaller than in the other form; \"more\": the other form would be that much"
  echo "smaller; \"stack\": the other form's deepest stack under QEMU. The code-generation options"
  echo "have no note (a toolchain may change what they save): their rows report what each saves now."
  echo
  notes=0
  "$src/cmake/size-notes.sh" "$src" "$work/notes" "$host/bin/ffspack" || notes=$?
  echo
  echo "## Stack: deepest use under QEMU"
  echo
  echo "The stand-in's high-water mark of each module's stack on the q35 flash boot"
  echo "(\`docs/qemu-run.md\`), the 12 bytes of the entry call included. Budgets from"
  echo "\`cmake/SizeBudgets.cmake\`, held by \`QemuFlashBoot.EachModuleStaysWithinItsStackBudget\`."
  echo
  "$src/Harness/Qemu/boot-flash.sh" "$images/McuQemuFlash.bin" "$work/qemu" > "$work/console" 2>&1 || true
  echo "| Module | stack bytes | budget |"
  echo "|---|---:|---:|"
  for module in McuCmosGuardPei McuSetupPei; do
    stack=$(sed -n "s/^module $module: status 0x[0-9A-Fa-f]*, stack \([0-9]*\) bytes.*/\1/p" "$work/console")
    limit=$(budget "MCU_STACK_BUDGET_$module")
    echo "| \`$module\` | ${stack:-not measured: the QEMU boot failed} | $limit |"
  done
  echo
  echo "## Boot cost on the simulated board"
  echo
  echo "\`mcufw boot\` on the built-in default board, each module alone and both in turn; virtual"
  echo "time from the board's cost model (\`docs/simulated-board.md\`)."
  echo
  echo "| Module started | port accesses | PCI probes | SMBus transactions | virtual time |"
  echo "|---|---:|---:|---:|---:|"
  for modules in "McuCmosGuardPei" "McuSetupPei" "McuCmosGuardPei McuSetupPei"; do
    args=()
    for module in $modules; do args+=(--module "$module"); done
    "$host/bin/mcufw" boot "${args[@]}" > "$work/boot" 2>&1 || true
    field() { sed -n "s/^  $1 *\([0-9]*\).*/\1/p" "$work/boot"; }
    ns=$(sed -n 's/^  virtual time *\([0-9]*\) ns.*/\1/p' "$work/boot")
    echo "| ${modules// / + } | $(field 'port accesses') | $(field 'PCI probes') |" \
         "$(field 'SMBus transactions') | $((ns / 1000)) us |"
  done
  echo
  echo "## Formatter speed against its peers"
  echo
  echo "\`mcu_bench\` (g++ -O2, 255-character buffer, values changing every call): the median of"
  echo "five interleaved repetitions, in nanoseconds per call, on this machine at this time. A"
  echo "report, with no goal: the formatter is written for flash bytes, and the board drops every"
  echo "message it formats (\`docs/debug-output.md\`)."
  echo
  "$host/bin/mcu_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_enable_random_interleaving=true --benchmark_format=csv 2> /dev/null \
    | grep '_median' > "$work/bench"
  # The CPU time column of the median row (the third field is the wall-clock time).
  ns() { sed -n "s|^\"$1_median\",[0-9]*,[0-9.e+]*,\([0-9.e+]*\),.*|\1|p" "$work/bench" | head -n 1; }
  echo "| Line | FormatText | snprintf | {fmt} |"
  echo "|---|---:|---:|---:|"
  for row in 'RegData|"Reg = %08X, Data = %08X  "' 'GetValue|"Data = %08X, GetValue = %08X"' \
             'OpLine|"RTBL: Pci Read And Data : "' 'OpLineComposed|"RTBL: %a %a%a%a" (the op line as traced)'; do
    name=${row%%|*}
    printf '| %s | %.0f | %.0f | %.0f |\n' "${row#*|}" "$(ns "FormatText/$name")" \
      "$(ns "snprintf/$name")" "$(ns "fmt/$name")"
  done
  printf '| count-only "[%%*X] [%%-*a]", width 10^8 | %.0f | | |\n' "$(ns 'FormatText/CountOnlyWidth/100000000')"
} > "$out.new"
mv "$out.new" "$out"
echo "figures: wrote $out"
if [ "$notes" -ne 0 ]; then
  echo "figures: a size note no longer holds (see \"Size notes\" in $out): correct its figure" >&2
  exit 1
fi
