#!/usr/bin/env bash
# Runs every benchmark under bench/ (each starts its own fresh nimbo-server
# on loopback), then prints one table with medians, spreads, baselines and
# ratios and writes it to bench/results/latest.md.
#
#   bash scripts/bench.sh [BUILD_DIR]      (default build-release)
#
# REPS (default 3) sets the repetitions of every figure; SIZE_MIB (default
# 1024) the size of the large transfers; OBJECTS (default 100000) the size
# of the listed collection; PUTS (default 10000) the number of small puts
# on each catalogue engine.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build-release}"
[[ "$build" = /* ]] || build="$here/$build"
reps="${REPS:-3}"
size_mib="${SIZE_MIB:-1024}"
objects="${OBJECTS:-100000}"

if [[ ! -x "$build/server/nimbo-server" ]]; then
    echo "bench.sh: no nimbo-server in $build (build it first: make bench)" >&2
    exit 1
fi

# Results go to a temporary folder on the same disk as the servers' grids.
results="$(mktemp -d "${TMPDIR:-/tmp}/nimbo-bench-results-XXXXXX")"
trap 'rm -rf "$results"' EXIT

{
    echo "Run $(date -u '+%Y-%m-%d %H:%M UTC') on $(uname -n): $(nproc) cores," \
         "$(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo) memory," \
         "load average $(cut -d' ' -f1-3 /proc/loadavg); $reps runs per figure; transfers of $size_mib MiB;" \
         "listings of $objects data objects."
} > "$results/machine.txt"

# name, extra arguments: Google Benchmark binaries whose JSON is collected.
run_gbench() {
    local name="$1" binary="$2"
    shift 2
    if [[ ! -x "$binary" ]]; then
        echo "bench.sh: skipping $name ($binary not built)" >&2
        return 0
    fi
    echo "== $name" >&2
    local start=$SECONDS
    if ! "$binary" "$@" --benchmark_repetitions="$reps" --benchmark_format=console \
        --benchmark_out="$results/$name.json" --benchmark_out_format=json >"$results/$name.log" 2>&1; then
        echo "bench.sh: $name failed; last lines:" >&2
        tail -n 5 "$results/$name.log" >&2
    fi
    echo "   $((SECONDS - start)) s" >&2
}

run_gbench pack "$build/bench/pack/pack_bench"
run_gbench roundtrip "$build/bench/roundtrip/roundtrip_bench"
run_gbench catalog "$build/bench/catalog/catalog_bench"
run_gbench transfer "$build/bench/transfer/transfer_bench" --size-mib="$size_mib"
run_gbench utils "$build/bench/utils/utils_bench"
run_gbench system "$build/bench/system/system_bench" --size-mib="$size_mib" --objects="$objects"
# SQLite beside PostgreSQL (a private cluster), and one to three servers on one catalogue.
run_gbench engines "$build/bench/engines/engines_bench" --objects="$objects" --puts="${PUTS:-10000}"
run_gbench zone "$build/bench/zone/zone_bench" --puts="${ZONE_PUTS:-3200}"
# The same zone with the clients, PostgreSQL and each server on CPUs of
# their own, as on separate hosts (ZONE_CPU_SETS, see zone_bench.cpp).
zone_cpu_sets="${ZONE_CPU_SETS:-}"
[[ -z "$zone_cpu_sets" && "$(nproc)" -ge 15 ]] && zone_cpu_sets=0-2/3-8/9-10/11-12/13-14
[[ -n "$zone_cpu_sets" ]] &&
    run_gbench zone-cpus "$build/bench/zone/zone_bench" --puts="${ZONE_PUTS:-3200}" --cpu-sets="$zone_cpu_sets"
# Transfers to a resource of another host, direct and forwarded by another
# host's server (network namespaces: needs root, else it says so and skips),
# interleaved so that both routes meet the same disk load.
run_gbench hosts "$build/bench/hosts/hosts_bench" --size-mib="$size_mib" \
    --benchmark_enable_random_interleaving=true
grep -s "^hosts_bench: skipped" "$results/hosts.log" >&2 || true

# The client's baselines: rsync over an sshd of the benchmark's own, only
# for the benchmark (not needed to build or test).
for tool in /usr/sbin/sshd rsync; do
    if ! command -v "$tool" >/dev/null; then
        sudo=""
        [ "$(id -u)" -ne 0 ] && sudo="sudo"
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq openssh-server rsync >/dev/null || true
        break
    fi
done
# Interleaved repetitions: the figures and their baselines alternate.
run_gbench cli "$build/bench/cli/cli_bench" --size-mib="$size_mib" --objects="$objects" \
    --benchmark_enable_random_interleaving=true
run_gbench ui "$build/bench/ui/ui_bench" --size-mib="$size_mib" --rows="$objects"

# A benchmark that prints plain lines: one shorter run, listed as it is.
if [[ -x "$build/bench/ops/ops_bench" ]]; then
    echo "== ops (single run)" >&2
    start=$SECONDS
    "$build/bench/ops/ops_bench" --objects 10000 --mib 256 >"$results/ops.txt" 2>&1 ||
        echo "bench.sh: ops_bench failed" >&2
    echo "   $((SECONDS - start)) s" >&2
fi

mkdir -p "$here/bench/results"
python3 "$here/bench/system/bench_table.py" "$here/bench/results/latest.md" "$results"
