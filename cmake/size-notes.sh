#!/bin/bash
# Re-measures every size note of the firmware: each note states its figure once, in the source
# or the page that explains the choice, and each row below says where that figure is written
# and how to build the form the note compares with. The rows are applied one by one to a copy
# of the tree, the images are built again, and the note holds when the measured difference is
# the figure it states. Prints the rows of a Markdown table; exits with 1 when a note is false.
# With --check nothing is built: every row must still find its note and its other form (the
# test SizeNotes.EveryNoteIsFoundAndItsOtherFormApplies), so a note edited without its row, or
# code moved from under a row, fails the test tree rather than the next `make figures`.
#
#   cmake/size-notes.sh SOURCE_DIR WORK_DIR FFSPACK    (FFSPACK: the host tree's, which packs)
#   cmake/size-notes.sh SOURCE_DIR WORK_DIR --check
#
# A row:  note NAME FILE PATTERN MEASURE UNDO_FILE UNDO
#   FILE, PATTERN  the note: a Perl pattern that matches it exactly once in FILE, with one
#                  group around its figure (a decimal number, commas allowed)
#   MEASURE        what the figure is, in the other form against this one:
#                    less:MODULE   the TE image is that many bytes smaller than in the other form
#                    more:MODULE   the other form's TE image would be that many bytes smaller
#                    stack:MODULE  the other form's deepest stack under QEMU, in bytes
#   UNDO_FILE, UNDO  the other form: a Perl substitution applied to UNDO_FILE, which must change it
# Rows without a note (PATTERN "-") only measure: the code-generation options, whose savings
# a toolchain can change, are reported, and the size test holds their sum.
set -euo pipefail
src=$1
work=$2
check=$3
tree=$work/tree
build=$work/target
images=$work/images
mkdir -p "$work"
rm -rf "$tree" "$images"
mkdir -p "$tree" "$images"

false_notes=0
# noted FILE PATTERN: the figure the note states, or "?" when the pattern does not find exactly
# one note.
noted() {
  local figure
  figure=$(PATTERN=$2 perl -0777 -ne 'my @m = /$ENV{PATTERN}/g; print scalar(@m) == 1 ? $m[0] : "?"' "$src/$1")
  echo "${figure//,/}"
}
# other_form FILE UNDO: applies UNDO to FILE in place; false when it changes nothing.
other_form() {
  cp "$1" "$work/undo.saved"
  UNDO=$2 perl -0777 -pi -e 'eval $ENV{UNDO}' "$1"
  ! cmp -s "$1" "$work/undo.saved"
}

# The rows: every size note of the sources and the docs, then the options.
rows() {
  guard=McuCmosGuardPei
  setup=McuSetupPei
  # The other form of a function kept out of line: the same function folded into its callers.
  fold() { echo "s/\\[\\[gnu::noinline\\]\\] ($1)/[[gnu::always_inline]] \$1/"; }
  # The other form of a step left to the optimiser: the step kept out of line.
  unfold() { echo "s/^($1)/[[gnu::noinline]] \$1/m"; }

  note "\`RtblExecuteRecord\` out of line" McuCmosGuardPei/Rtbl/RtblRun.cpp \
    "Out of line: (\d+) bytes less in the image than folded into the runners' loop" less:$guard \
    McuCmosGuardPei/Rtbl/RtblRun.cpp "$(fold 'BOOLEAN RtblExecuteRecord')"
  note "\`RtblDecodeOp\` out of line" McuCmosGuardPei/Rtbl/RtblHandler.cpp \
    "Out of line: (\d+) bytes less in the image than folded into the op handler" less:$guard \
    McuCmosGuardPei/Rtbl/RtblHandler.cpp "$(fold 'RTBL_OPERATION RtblDecodeOp')"
  note "\`RtblCombine\` out of line" McuCmosGuardPei/Rtbl/RtblHandler.cpp \
    "combines twice \((\d+) bytes less in the image" less:$guard \
    McuCmosGuardPei/Rtbl/RtblHandler.cpp "$(fold 'uint32_t RtblCombine')"
  note "\`RtblReadAndCombine\` out of line" McuCmosGuardPei/Rtbl/RtblOp.cpp \
    "Out of line: (\d+) bytes less in the\s+// image than folded into the op handler" less:$guard \
    McuCmosGuardPei/Rtbl/RtblOp.cpp "$(fold 'uint32_t RtblReadAndCombine')"
  note "\`AcpiTimerDelay\` out of line" McuCmosGuardPei/Hw/AcpiTimer.cpp \
    "Out of line: (\d+) bytes less in the image than folded into its callers" less:$guard \
    McuCmosGuardPei/Hw/AcpiTimer.cpp "$(fold 'void AcpiTimerDelay')"
  note "\`HexDigitValue\` out of line" McuCmosGuardPei/Debug/ProgressRecorder.cpp \
    "twice per byte \((\d+) bytes less in the image" less:$guard \
    McuCmosGuardPei/Debug/ProgressRecorder.cpp "$(fold 'void HexDigitValue')"
  note "MCU record's reserved bytes by name, not a loop" McuCmosGuardPei/ModuleEntry.cpp \
    "a loop stays a loop\s+// \((\d+) bytes less in the image" less:$guard McuCmosGuardPei/ModuleEntry.cpp \
    's/(  Record->Reserved\[\d\] = RTBL_RESERVED_FILL;\n){5}/  for (uint8_t &Reserved : Record->Reserved) {\n    Reserved = RTBL_RESERVED_FILL;\n  }\n/'
  note "SMBus probe filled field by field, not copied" McuCmosGuardPei/Hw/SmbusHost.cpp \
    "copying it from a constant record \((\d+) bytes more in the image" less:$guard \
    McuCmosGuardPei/Hw/SmbusHost.cpp \
    's/RTBL_PCI_RECORD Probe;\n(.*?)  RTBL_RESULT/constexpr RTBL_PCI_RECORD Template = {RTBL_KIND_PCI | WIDTH_16, RtblOpHigh(RTBL_OP_READ_AND), 0, 0, 0, PCI_CLASS_WORD_REGISTER, 0x0000FFFF, 0, 0, RTBL_PARAM_INDEX_NONE, {RTBL_RESERVED_FILL, RTBL_RESERVED_FILL, RTBL_RESERVED_FILL, RTBL_RESERVED_FILL, RTBL_RESERVED_FILL}};\n  RTBL_PCI_RECORD Probe = Template;\n  RTBL_RESULT/s'
  note "status names from a dictionary of pieces" docs/debug-output.md \
    "cost the image (\d+) bytes less than the plain list" less:$guard \
    McuCmosGuardPei/Debug/FormatText.cpp \
    'my ($plain) = /PRINT_STATUS_PLAIN\[\] = \{(.*?)\};/s; my $names = join("\\0", $plain =~ /"([^"]*)"/g);
     s/(PRINT_STATUS_NAMES\[\] =).*?;\n/$1 "$names";\n/s; s/if \(Byte < PRINT_STATUS_WORD_END\)/if (false)/;
     s/static_assert\(sizeof\(PRINT_STATUS_WORDS\) \+ sizeof\(PRINT_STATUS_NAMES\).*?;\n//s'
  note "\`PrintPrepareNumber\` inline: image" docs/debug-output.md \
    "Keeping \`PrintPrepareNumber\` out of line would save (\d+) bytes" more:$guard \
    McuCmosGuardPei/Debug/FormatText.cpp "$(unfold 'void PrintPrepareNumber')"
  note "\`PrintPrepareNumber\` inline: stack" docs/debug-output.md \
    "deepest stack under QEMU then grows to (\d+) bytes" stack:$guard \
    McuCmosGuardPei/Debug/FormatText.cpp "$(unfold 'void PrintPrepareNumber')"
  note "\`PrintChooseText\` inline: image" docs/debug-output.md \
    "\`PrintChooseText\` out of line would cost (\d+) bytes more" less:$guard \
    McuCmosGuardPei/Debug/FormatText.cpp "$(unfold 'bool PrintChooseText')"
  note "\`PrintChooseText\` inline: stack" docs/debug-output.md \
    "take the stack to (\d+) bytes" stack:$guard \
    McuCmosGuardPei/Debug/FormatText.cpp "$(unfold 'bool PrintChooseText')"
  note "\`-mregparm=3\`" docs/images.md "The image is the same without it today \((\d+) bytes less in McuCmosGuardPei" less:$guard \
    cmake/Settings.cmake 's/-mno-mmx -mregparm=3/-mno-mmx/'
  for module in $guard $setup; do
    note "section alignment 4, not 32: \`$module\`" docs/images.md \
      "\`$module\`\s+([\d,]+) bytes less than with 32" less:$module \
      cmake/Images.cmake 's|/filealign:4 /align:4|/filealign:32 /align:32|'
  done
  # The code-generation options for size (cmake/Settings.cmake): what each saves against the
  # build without it.
  note "\`-fno-jump-tables\`" - - less:$guard cmake/Settings.cmake 's/-flto -fno-jump-tables/-flto/'
  for option in split-spill-mode=size disable-machine-licm disable-block-placement tail-merge-size=1; do
    for module in $guard $setup; do
      note "\`-$option\`" - - less:$module cmake/Settings.cmake "s|\n *(#.*\n)* *-$option\b||"
    done
  done
  note "\`-disable-machine-licm\`" - - stack:$guard cmake/Settings.cmake \
    's|\n *(#.*\n)* *-disable-machine-licm\b||'
}

if [ "$check" = --check ]; then
  note() {
    local name=$1 file=$2 pattern=$3 undo_file=$5 undo=$6
    if [ "$pattern" != "-" ] && [ "$(noted "$file" "$pattern")" = "?" ]; then
      echo "$name: no single note in $file matches: $pattern"
      false_notes=$((false_notes + 1))
    fi
    cp "$src/$undo_file" "$work/check.copy"
    if ! other_form "$work/check.copy" "$undo"; then
      echo "$name: the other form changes nothing in $undo_file"
      false_notes=$((false_notes + 1))
    fi
  }
  rows
  [ "$false_notes" -eq 0 ]
  exit
fi

# The tree as it is, uncommitted changes included.
git -C "$src" ls-files -z --cached --others --exclude-standard |
  (cd "$src" && xargs -0 cp --parents -t "$tree" 2> /dev/null || true)
cmake -S "$tree" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel -DMCU_IMAGE_DIR="$images" \
  -DMCU_FFSPACK="$3" \
  -DCMAKE_TOOLCHAIN_FILE="$tree/cmake/i386-pe.toolchain.cmake" > "$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; exit 2; }

# measure: builds the images and the QEMU flash image; sets te_MODULE and stack_MODULE.
measure() {
  cmake --build "$build" > "$work/build.log" 2>&1 || return 1
  "$tree/Harness/Qemu/boot-flash.sh" "$images/McuQemuFlash.bin" "$work/qemu" > "$work/console" 2>&1 || true
  local m
  for m in McuCmosGuardPei McuSetupPei; do
    printf -v "te_$m" %s "$(stat -c %s "$images/$m.te")"
    printf -v "stack_$m" %s \
      "$(sed -n "s/^module $m: status 0x[0-9A-Fa-f]*, stack \([0-9]*\) bytes.*/\1/p" "$work/console")"
  done
}

measure || { cat "$work/build.log" >&2; exit 2; }
for module in McuCmosGuardPei McuSetupPei; do
  printf -v "base_te_$module" %s "$(eval echo "\$te_$module")"
  printf -v "base_stack_$module" %s "$(eval echo "\$stack_$module")"
done

note() {
  local name=$1 file=$2 pattern=$3 what=$4 undo_file=$5 undo=$6
  local kind=${what%%:*} module=${what#*:} noted="-" where="-" measured verdict
  if [ "$pattern" != "-" ]; then
    noted=$(noted "$file" "$pattern")
    where="\`$file\`"
  fi
  if ! other_form "$tree/$undo_file" "$undo"; then
    measured="the other form no longer applies"
  elif ! measure; then
    measured="the other form does not build"
  else
    local te_now base_te stack_now
    te_now=$(eval echo "\$te_$module")
    base_te=$(eval echo "\$base_te_$module")
    stack_now=$(eval echo "\$stack_$module")
    case $kind in
      less) measured=$((te_now - base_te)) ;;
      more) measured=$((base_te - te_now)) ;;
      stack) measured=${stack_now:-"no QEMU boot"} ;;
    esac
  fi
  cp "$work/undo.saved" "$tree/$undo_file"
  if [ "$noted" = "-" ]; then
    verdict="report"
  elif [ "$noted" = "$measured" ]; then
    verdict="holds"
  else
    verdict="**false**"
    false_notes=$((false_notes + 1))
  fi
  echo "| $name | $where | $kind \`$module\` | $noted | $measured | $verdict |"
}

echo "| Choice | noted in | figure | noted | measured | |"
echo "|---|---|---|---:|---:|---|"
rows
[ "$false_notes" -eq 0 ]
