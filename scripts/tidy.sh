#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the project's own
# sources (lib, app, cli, server, tests) and fails on any finding. It reads
# the compilation database of a configured and built folder (generated Qt
# sources included): the first argument, build by default. Arguments after
# it are regular expressions (Python's); only sources whose path below the
# top folder matches one are checked (all of them without), as in
# `scripts/tidy.sh build '^server/'`. JOBS sets the parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
jobs=${JOBS:-$(nproc)}
db="$dir/compile_commands.json"
[ -f "$db" ] || { echo "tidy: no $db; configure and build first" >&2; exit 2; }

mapfile -t sources < <(python3 - "$db" "$@" <<'PY'
import json, os, re, sys
db, picks = sys.argv[1], [re.compile(p) for p in sys.argv[2:]]
root = os.path.realpath(".")
own = re.compile(r"^(lib|app|cli|server|tests)/")
for f in sorted({e["file"] for e in json.load(open(db))}):
    rel = os.path.relpath(os.path.realpath(f), root)
    if own.search(rel) and (not picks or any(p.search(rel) for p in picks)):
        print(f)
PY
)
[ ${#sources[@]} -gt 0 ] || { echo "tidy: no source matches" >&2; exit 2; }
echo "tidy: ${#sources[@]} sources, $jobs jobs"

# Each file's report is printed whole, so that parallel runs do not mix.
check_one='out=$(clang-tidy --quiet --use-color=false --warnings-as-errors="*" -p "$0" "$1" 2>&1) && exit 0
printf "%s\n" "$out" | grep -v -E "^[0-9]+ (warnings?|errors?) (generated|treated as errors)\.?$"; exit 1'
if printf '%s\0' "${sources[@]}" | xargs -0 -n 1 -P "$jobs" bash -c "$check_one" "$dir"; then
  echo "tidy: no findings"
else
  echo "tidy: findings above" >&2
  exit 1
fi
