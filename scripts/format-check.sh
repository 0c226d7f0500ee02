#!/usr/bin/env bash
# Checks that every C++ file in git is formatted as .clang-format says and
# lists the files that are not; fails if there is one. Arguments, if any,
# name the files to check instead. `clang-format -i FILE...` reformats them.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -gt 0 ]; then files=("$@"); else mapfile -t files < <(git ls-files '*.cpp' '*.h'); fi

offenders=()
for f in "${files[@]}"; do
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || offenders+=("$f")
done
if [ ${#offenders[@]} -eq 0 ]; then
  echo "format: ${#files[@]} files, all formatted"
  exit 0
fi
printf '%s\n' "${offenders[@]}"
echo "format: ${#offenders[@]} of ${#files[@]} files differ from .clang-format" >&2
exit 1
