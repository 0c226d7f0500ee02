#!/usr/bin/env python3
"""Builds the benchmark table from Google Benchmark JSON files.

    bench_table.py OUT.md RESULT_DIR

Every <bench>.json in RESULT_DIR contributes its per-repetition runs; each
figure is shown as the median of its runs with the spread (min..max). The
transfer and listing figures are set beside the baselines measured in the
same run, with the ratio (figure / baseline for rates, baseline / figure
for times). Lines of <bench>.txt files (benchmarks that print plain
"... N MB/s" lines) are listed as single-run figures. The table goes to
standard output and to OUT.md.
"""

import json
import os
import re
import statistics
import sys

RATE_COUNTERS = [("MB/s", "MB/s"), ("MiB/s", "MiB/s"), ("rows/s", "rows/s"), ("files/s", "files/s"),
                 ("ops/s", "ops/s"), ("bytes_per_second", "MB/s"), ("items_per_second", "items/s")]
# Further figures of a run, each on a line of its own below it.
EXTRA_COUNTERS = [("client_peak_MiB", "client peak RSS", "MiB"), ("server_peak_MiB", "server peak RSS", "MiB"),
                  ("explorer_rss_MiB", "explorer RSS", "MiB"), ("put_p50_ms", "median put", "ms"),
                  ("put_p99_ms", "99th percentile put", "ms"), ("put_max_ms", "slowest put", "ms"),
                  ("client_cpu_ms", "client CPU time", "ms"), ("ratio", "ratio to its peer, same run", "x"),
                  ("peer_ms", "its peer's time", "ms"), ("us_per_file", "time per file", "us")]

# figure (bench, run name prefix) -> baselines (bench, run name).
RAW_SOCKET = ("system", "BM_RawLoopbackSocket")
REQ_REPLY = ("system", "BM_BlockRequestReplyLoop")
DISK_COPY = ("transfer", "BM_RawCopySynced")
MD5SUM = ("system", "BM_Md5sum")
SQLITE = ("system", "BM_ListingSqliteDirect")
RSYNC_PUT = ("cli", "BM_RsyncPutTree")
RSYNC_PUT_FSYNC = ("cli", "BM_RsyncPutTreeFsync")
RSYNC_PUT_SYNC = ("cli", "BM_RsyncPutTreeSync")
RSYNC_GET = ("cli", "BM_RsyncGetTree")
LOCAL_LS = ("cli", "BM_LocalLs/100000")
LOCAL_LS_SMALL = ("cli", "BM_LocalLs/10000")
LOCAL_LS_LONG = ("cli", "BM_LocalLsLong/100000")
CLI_MD5SUM = ("cli", "BM_Md5sum")
SQLITE_LISTING = ("engines", "BM_Listing/0")
SQLITE_PUTS = ("engines", "BM_SmallPuts/0")
# A name that begins with another figure's name comes first: the first
# prefix that matches wins.
BASELINES = {
    ("cli", "BM_NimboPutTreeOneJob"): [RSYNC_PUT_SYNC, RSYNC_PUT_FSYNC, RSYNC_PUT],
    ("cli", "BM_NimboPutTree"): [RSYNC_PUT_SYNC, RSYNC_PUT, RSYNC_PUT_FSYNC],
    ("cli", "BM_NimboGetTree"): [RSYNC_GET],
    ("cli", "BM_NimboLs/100000"): [LOCAL_LS],
    ("cli", "BM_NimboLs/10000"): [LOCAL_LS_SMALL],
    ("cli", "BM_NimboLsLong"): [LOCAL_LS_LONG],
    ("cli", "BM_NimboLsJson"): [LOCAL_LS_LONG],
    ("engines", "BM_Listing/1"): [SQLITE_LISTING],
    ("engines", "BM_SmallPuts/1"): [SQLITE_PUTS],
    ("cli", "BM_NimboPutVerified"): [CLI_MD5SUM, ("cli", "BM_NimboPutLarge")],
    ("cli", "BM_NimboGetVerified"): [CLI_MD5SUM],
    ("transfer", "BM_PutBlocks"): [REQ_REPLY, RAW_SOCKET, DISK_COPY],
    ("transfer", "BM_GetBlocks"): [REQ_REPLY, RAW_SOCKET, DISK_COPY],
    ("transfer", "BM_PutPortal"): [RAW_SOCKET, DISK_COPY],
    ("transfer", "BM_GetPortal"): [RAW_SOCKET, DISK_COPY],
    ("system", "BM_PutInlineBulk"): [RAW_SOCKET, DISK_COPY],
    ("system", "BM_GetInlineBulk"): [RAW_SOCKET, DISK_COPY],
    ("system", "BM_PutVerified"): [MD5SUM],
    ("system", "BM_GetVerified"): [MD5SUM],
    ("system", "BM_ListingCollReader"): [SQLITE],
    ("system", "BM_ListingChildDataobjs"): [SQLITE],
}
LABELS = {
    RAW_SOCKET: "raw loopback socket",
    REQ_REPLY: "4 MiB request / 4 B reply loop",
    DISK_COPY: "loopback copy to disk + fsync",
    MD5SUM: "md5sum",
    SQLITE: "SQLite paging direct",
    RSYNC_PUT: "rsync -a over loopback ssh",
    RSYNC_PUT_FSYNC: "rsync -a --fsync over loopback ssh",
    RSYNC_PUT_SYNC: "rsync -a over loopback ssh, then sync",
    RSYNC_GET: "rsync -a over loopback ssh",
    LOCAL_LS: "local ls",
    LOCAL_LS_SMALL: "local ls",
    LOCAL_LS_LONG: "local ls -l",
    CLI_MD5SUM: "md5sum",
    SQLITE_LISTING: "the same on SQLite",
    SQLITE_PUTS: "the same on SQLite",
    ("cli", "BM_NimboPutLarge"): "the same put without -K",
}
# utils: the upload and download of a tree beside cp -r of the same tree (and
# the upload also beside a local copy that makes every file durable).
TREE_RE = re.compile(r"BM_(UploadTree|DownloadTree)(/.*)")
THRESHOLD = 0.70


def base_name(run_name):
    return re.sub(r"/(iterations:\d+|manual_time|real_time|repeats:\d+)", "", run_name)


def load(result_dir):
    figures = {}  # (bench, name) -> dict
    for file in sorted(os.listdir(result_dir)):
        if not file.endswith(".json"):
            continue
        bench = file[:-5]
        try:
            with open(os.path.join(result_dir, file)) as f:
                data = json.load(f)
        except (OSError, ValueError) as e:
            print(f"warning: {file}: {e}", file=sys.stderr)
            continue
        for run in data.get("benchmarks", []):
            if run.get("run_type", "iteration") != "iteration" or run.get("error_occurred"):
                continue
            key = (bench, base_name(run.get("run_name", run["name"])))
            fig = figures.setdefault(key, {"unit": None, "values": [], "extra": {}})
            unit, value = figure_of(run)
            fig["unit"] = unit
            fig["values"].append(value)
            for counter, label, unit in EXTRA_COUNTERS:
                if counter in run:
                    fig["extra"].setdefault((label, unit), []).append(run[counter])
    return figures


def figure_of(run):
    for counter, unit in RATE_COUNTERS:
        if counter in run:
            value = run[counter]
            if counter == "bytes_per_second":
                value /= 1e6
            return unit, value
    return run.get("time_unit", "ns"), run["real_time"]


def is_rate(unit):
    return unit.endswith("/s")


def fmt(value):
    if value >= 100:
        return f"{value:,.0f}"
    if value >= 10:
        return f"{value:.1f}"
    return f"{value:.3g}"


def summary(values):
    med = statistics.median(values)
    spread = f"{fmt(min(values))}..{fmt(max(values))}" if len(values) > 1 else "-"
    return med, spread


def ratio(fig, base):
    fm, bm = statistics.median(fig["values"]), statistics.median(base["values"])
    if fm == 0 or bm == 0:
        return None
    if is_rate(fig["unit"]) and is_rate(base["unit"]):
        return fm / bm
    if not is_rate(fig["unit"]) and not is_rate(base["unit"]):
        return bm / fm
    return None


def baselines_of(key, figures):
    bench, name = key
    for (b, prefix), bases in BASELINES.items():
        if b == bench and name.startswith(prefix):
            return [(LABELS[k], figures[k]) for k in bases if k in figures]
    m = TREE_RE.match(name) if bench == "utils" else None
    if m:
        bases = [("cp -r", (bench, "BM_CopyTreeLocally" + m.group(2)))]
        if m.group(1) == "UploadTree":
            bases.append(("copy + fdatasync of each file + folder fsync", (bench, "BM_CopyTreeSynced" + m.group(2))))
        return [(label, figures[k]) for label, k in bases if k in figures]
    return []


def table(figures, text_lines):
    out = ["| Benchmark | Figure | Median | Spread (min..max) | Runs | Baseline | Baseline median | Ratio |",
           "|---|---|---|---|---|---|---|---|"]
    notes = []
    for key in sorted(figures):
        fig = figures[key]
        med, spread = summary(fig["values"])
        cells = [key[0], key[1], f"{fmt(med)} {fig['unit']}", spread, str(len(fig["values"]))]
        bases = baselines_of(key, figures)
        if not bases:
            out.append("| " + " | ".join(cells + ["", "", ""]) + " |")
        for i, (label, base) in enumerate(bases):
            r = ratio(fig, base)
            flag = ""
            if r is not None and r < THRESHOLD:
                flag = " (below 70%)"
                notes.append(f"{key[0]} {key[1]} is at {r:.0%} of {label}")
            row = cells if i == 0 else ["", "", "", "", ""]
            bmed = statistics.median(base["values"])
            out.append("| " + " | ".join(row + [label, f"{fmt(bmed)} {base['unit']}",
                                                 "-" if r is None else f"{r:.2f}{flag}"]) + " |")
        for (label, unit), values in sorted(fig["extra"].items()):
            mmed, mspread = summary(values)
            out.append(f"| | {label} | {fmt(mmed)} {unit} | {mspread} | {len(values)} | | | |")
    if text_lines:
        out += ["", "Single-run figures (plain output):", ""]
        out += [f"    {line}" for line in text_lines]
    if notes:
        out += ["", "Below 70% of a baseline:", ""] + [f"- {n}" for n in notes]
    return "\n".join(out) + "\n"


def text_figures(result_dir):
    lines = []
    for file in sorted(os.listdir(result_dir)):
        if file.endswith(".txt"):
            with open(os.path.join(result_dir, file)) as f:
                for line in f:
                    line = line.rstrip()
                    if re.search(r"MB/s|KiB|pages of|ms", line):
                        lines.append(f"{file[:-4]}: {line}")
    return lines


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    out_path, result_dir = sys.argv[1], sys.argv[2]
    figures = load(result_dir)
    if not figures:
        print("no benchmark results in " + result_dir, file=sys.stderr)
        return 1
    text = table(figures, text_figures(result_dir))
    header = ""
    info = os.path.join(result_dir, "machine.txt")
    if os.path.exists(info):
        with open(info) as f:
            header = f.read().strip() + "\n\n"
    doc = "# Benchmark results\n\n" + header + text
    os.makedirs(os.path.dirname(os.path.abspath(out_path)), exist_ok=True)
    with open(out_path, "w") as f:
        f.write(doc)
    sys.stdout.write(doc)
    return 0


if __name__ == "__main__":
    sys.exit(main())
