#!/usr/bin/env bash
# Usage: Tests/Docs/doc-examples.sh SOURCE_DIR HOST_BUILD_DIR IMAGE_DIR [--update]
# Holds the examples of README.md and docs/*.md to the build, so that they cannot drift:
# - no fenced block calls a bare `mcufw` or `ffspack`: the pages call build/bin/mcufw, as a
#   command typed at the project root must;
# - every command of a ```sh block that runs a built program (build/bin/..., Harness/...),
#   makes a directory or writes a file with echo runs as written from the project root, in page
#   order, and succeeds (exit 0); `make` lines are what the build already did;
# - README.md runs `make images` (or `make test`, `make qemu`) before its first example that
#   reads build/images;
# - a block right after a line `<!-- output of: COMMAND -->` is exactly what COMMAND prints
#   when run from the project root: addresses, sizes, names and figures come from the build.
#   With --update the blocks are written from the commands' output instead (`make docs`).
# The commands run in a scratch root per page that links every entry of the source tree and
# has build/bin, build/modules and build/images of the tree under test, so what they write
# lands in the scratch root.
set -uo pipefail
src="$1"
host="$2"
images="$3"
update="${4:-}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "$*"
  failures=$((failures + 1))
}

make_root() {  # make_root NAME: a fresh project root in the scratch directory
  local root="$scratch/$1" entry
  mkdir -p "$root/build"
  for entry in "$src"/* "$src"/.clang-format; do
    [ "${entry##*/}" = build ] || ln -s "$entry" "$root/${entry##*/}"
  done
  ln -s "$host/bin" "$root/build/bin"
  ln -s "$host/modules" "$root/build/modules"
  ln -s "$images" "$root/build/images"
  echo "$root"
}

# One record per finding, tab-separated: BARE line text | RUN line command | MAKE line command |
# OUTPUT first-line last-line command (the block's body).
scan() {
  awk '
    /^<!-- output of: .* -->$/ {
      marker = $0; sub(/^<!-- output of: /, "", marker); sub(/ -->$/, "", marker); at = NR; next
    }
    /^```/ {
      if (!inside) {
        inside = 1; lang = substr($0, 4); first = NR + 1; output = (at == NR - 1) ? marker : ""
        command = ""
      } else {
        inside = 0
        if (output != "") printf "OUTPUT\t%d\t%d\t%s\n", first, NR - 1, output
      }
      next
    }
    !inside { next }
    {
      line = $0
      # A command line (its comment left aside) that calls a tool by its bare name; a diagram
      # naming callers ("mcufw table run --param, engine tests") is not one.
      typed = line; sub(/#.*/, "", typed)
      if (typed ~ /^(\$ )?(mcufw|ffspack)( |$)/ && typed !~ /,/) printf "BARE\t%d\t%s\n", NR, line
      if (lang != "sh") next
      if (command == "") { sub(/^\$ /, "", line); start = NR; command = line } else command = command " " line
      if (command ~ /\\$/) { sub(/\\$/, "", command); next }
      if (command ~ /^(build\/bin\/|Harness\/|mkdir |echo )/) printf "RUN\t%d\t%s\n", start, command
      else if (command ~ /^make /) printf "MAKE\t%d\t%s\n", start, command
      command = ""
    }' "$1"
}

# The pages of the source tree, whatever the current directory (CTest runs this from the build
# tree, where a relative docs/*.md matches nothing).
pages=(README.md)
for path in "$src"/docs/*.md; do
  pages+=("docs/${path##*/}")
done
for page in "${pages[@]}"; do
  file="$src/$page"
  root=$(make_root "${page//\//_}")
  records=$(scan "$file")
  outputs=()
  first_images_use=0 first_images_make=0
  while IFS=$'\t' read -r kind line rest; do
    case $kind in
      BARE)
        fail "$page:$line: a bare tool call, write build/bin/mcufw or build/bin/ffspack: $rest"
        ;;
      MAKE)
        if [[ $rest =~ ^make\ (images|test|qemu)( |$) ]] && [ "$first_images_make" -eq 0 ]; then
          first_images_make=$line
        fi
        ;;
      RUN)
        if [[ $rest == *build/images/* ]] && [ "$first_images_use" -eq 0 ]; then
          first_images_use=$line
        fi
        (cd "$root" && bash -c "$rest") >"$root/run.out" 2>&1
        status=$?
        if [ $status -ne 0 ]; then
          fail "$page:$line: exit $status from: $rest"
          sed 's/^/    /' "$root/run.out" | tail -n 5
        fi
        ;;
      OUTPUT)
        outputs+=("$line"$'\t'"$rest")
        ;;
    esac
  done <<<"$records"
  if [ "$page" = README.md ] && [ "$first_images_use" -ne 0 ] &&
     { [ "$first_images_make" -eq 0 ] || [ "$first_images_make" -gt "$first_images_use" ]; }; then
    fail "README.md:$first_images_use: reads build/images before any make images, test or qemu"
  fi

  # Output blocks, last first, so that an update keeps the earlier blocks' line numbers.
  for ((index = ${#outputs[@]} - 1; index >= 0; index--)); do
    IFS=$'\t' read -r first last command <<<"${outputs[$index]}"
    actual=$(cd "$root" && bash -c "$command" 2>"$root/output.err")
    expected=""
    [ "$last" -ge "$first" ] && expected=$(sed -n "${first},${last}p" "$file")
    [ "$actual" = "$expected" ] && continue
    if [ "$update" = --update ]; then
      { head -n $((first - 1)) "$file"; printf '%s\n' "$actual"; tail -n +$((last + 1)) "$file"; } \
        >"$file.new" && mv "$file.new" "$file"
      echo "$page:$first: written from: $command"
    else
      fail "$page:$first: the block is not what \`$command\` prints now (make docs rewrites it):"
      diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") | head -n 20 | sed 's/^/    /'
      sed 's/^/    stderr: /' "$root/output.err" | head -n 5
    fi
  done
done

if [ $failures -ne 0 ]; then
  echo "$failures example(s) of the docs do not hold"
  exit 1
fi
echo "every example of README.md and docs/ holds against the build"
