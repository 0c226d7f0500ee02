#!/usr/bin/env bash
# Runs each explorer test binary of the normal build (BUILD/tests/ui/ui_*)
# under valgrind's memcheck on the offscreen platform. An invalid read or
# write, or a use of an uninitialised value, fails the binary; leaks are
# left to the sanitizer build (scripts/sanitizer-tests.sh).
# tests/ui/valgrind.supp names the library noise that is ignored.
# Arguments go to every binary (such as --gtest_filter=PATTERN).
#   BUILD    the build folder (build)
#   JOBS     how many binaries run at once (one per core)
#   TIMEOUT  seconds one binary may take before it is stopped and fails (1800)
#   LOGS     where each binary's valgrind log (NAME.log) and output
#            (NAME.out) go (BUILD/valgrind-ui)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD:-build}
jobs=${JOBS:-$(nproc)}
export LOGS=${LOGS:-$dir/valgrind-ui}
export TIMEOUT=${TIMEOUT:-1800}
export SUPP=$PWD/tests/ui/valgrind.supp
export QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES='qt.qpa.*=false'
mkdir -p "$LOGS"

runOne() {
    local bin=$1 name start=$SECONDS
    shift
    name=$(basename "$bin")
    if timeout --kill-after=30 "$TIMEOUT" valgrind --error-exitcode=1 --leak-check=no --suppressions="$SUPP" \
        --num-callers=40 --gen-suppressions=all --log-file="$LOGS/$name.log" "$bin" "$@" >"$LOGS/$name.out" 2>&1; then
        echo "ok    $name $((SECONDS - start)) s"
        return 0
    fi
    echo "FAIL  $name $((SECONDS - start)) s ($(grep -ho 'ERROR SUMMARY: [0-9]* errors' "$LOGS/$name.log" | tail -1)):" \
        "see $LOGS/$name.log and $LOGS/$name.out"
    return 1
}
export -f runOne

mapfile -t binaries < <(find "$dir/tests/ui" -maxdepth 1 -name 'ui_*_test' -type f -perm -u+x | sort)
[ ${#binaries[@]} -gt 0 ] || { echo "no test binaries in $dir/tests/ui: build first" >&2; exit 2; }
start=$SECONDS
status=0
printf '%s\n' "${binaries[@]}" | xargs -P "$jobs" -I{} bash -c 'runOne "$@"' _ {} "$@" || status=$?
echo "${#binaries[@]} binaries in $((SECONDS - start)) s"
[ "$status" -eq 0 ] || { echo "some binaries failed" >&2; exit 1; }
