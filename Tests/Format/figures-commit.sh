#!/bin/sh
# docs/figures.md names the commit its figures were measured on (cmake/figures.sh): that commit
# must exist and be in the history of the checked-out one, so the figures can be traced to
# their sources. A page written on a commit that was later rebased away names a commit that no
# history holds: run `make figures` again on a commit that has landed.
#
#   Tests/Format/figures-commit.sh SOURCE_DIR
set -eu
cd "$1"
commit=$(sed -n '/from the build of commit$/{n;s/^`\([0-9a-f]\{7,40\}\)`.*/\1/p;}' docs/figures.md)
if [ -z "$commit" ]; then
  echo "docs/figures.md names no commit after 'from the build of commit'"
  exit 1
fi
if ! git cat-file -e "$commit^{commit}" 2>/dev/null; then
  # A shallow clone holds only the newest commits: it cannot tell a rebased-away commit from
  # one beyond its depth, so it names the gap instead of failing a correct page.
  if [ "$(git rev-parse --is-shallow-repository)" = true ]; then
    echo "docs/figures.md names commit $commit, beyond this shallow clone's history: not checked"
    exit 0
  fi
  echo "docs/figures.md names commit $commit, which this repository does not hold"
  exit 1
fi
if ! git merge-base --is-ancestor "$commit" HEAD; then
  echo "docs/figures.md names commit $commit, which is not in the history of HEAD"
  exit 1
fi
echo "docs/figures.md: measured on $commit, an ancestor of HEAD"
