#!/usr/bin/env bash
# Builds the sanitizer configuration (AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-asan and runs the test suite there,
# without the cases on several hosts (label hosts: network namespaces, slow
# under the sanitizers, and their code runs in the other cases too).
# Arguments go to ctest, such as -R PATTERN. BUILD_ASAN names another
# folder, JOBS the parallelism, NIMBO_WERROR=ON makes warnings errors.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_ASAN:-build-asan}
jobs=${JOBS:-$(nproc)}

cmake -S . -B "$dir" -G Ninja -DNIMBO_SANITIZE=ON -DNIMBO_BENCH=OFF ${NIMBO_WERROR:+-DNIMBO_WERROR=$NIMBO_WERROR} >/dev/null
cmake --build "$dir" -j "$jobs"

# The servers and clients the tests start are built the same way and read
# the same options: a report fails the process, and so its test. Full
# unwinding of allocations lets tests/lsan.supp name frames inside
# libcrypto, which has no frame pointers.
export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$dir"
ctest --output-on-failure -j "$jobs" -LE hosts "$@"
