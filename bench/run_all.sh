#!/usr/bin/env bash
# Runs every performance measurement of the daemon and prints one table (metric, value, unit,
# note) on standard output:
#   - CPU per nanoapp message from the socket's bytes to the batch, against the floor of decoding
#     the same bytes (MessagePath_bench): times, and instruction counts under valgrind's callgrind,
#     which do not depend on the machine's load;
#   - start-up time and resident memory of healthservicesd on a device of type 2
#     (DaemonProcess_bench startup);
#   - wake-ups per minute while idle and while streaming, and listener calls per second while
#     streaming at one and at ten samples per second (DaemonProcess_bench wakeups);
#   - every other benchmark program in the build directory: CPU time per iteration of each of its
#     benchmarks.
# Takes about five minutes (the wake-up windows are a minute each). The programs' own output (and
# the daemon's log) is kept in BUILD_DIR/bench-logs/. Exit status 1 when a measurement failed (the
# table then lacks its rows).
#
# Usage: bench/run_all.sh [BUILD_DIR]      (default: build; the programs must be built)
set -uo pipefail

build_dir=${1:-build}
logs="$build_dir/bench-logs"
mkdir -p "$logs"
results=$(mktemp)
trap 'rm -f "$results"' EXIT
status=0

for program in MessagePath_bench DaemonProcess_bench healthservicesd; do
    if [ ! -x "$build_dir/$program" ]; then
        echo "run_all: $build_dir/$program is missing: build first" >&2
        exit 1
    fi
done

# Runs one measurement program; keeps its RESULT lines.
measure() {
    local name=$1
    shift
    echo "run_all: $name" >&2
    if "$@" >"$logs/$name.out" 2>"$logs/$name.err"; then
        grep '^RESULT' "$logs/$name.out" | cut -f2- >>"$results"
    else
        echo "run_all: $name failed; see $logs/$name.err" >&2
        status=1
    fi
}

measure message_path "$build_dir/MessagePath_bench"

# Instructions per message on the receive thread: callgrind counts only inside the bench's measured
# loop, so start-up and the other threads are left out. Prints the count, or nothing on failure.
instructions() {
    local name=$1 side=$2 count=$3
    local out="$logs/callgrind.${name//\//_}.$side"
    if ! valgrind --tool=callgrind --callgrind-out-file="$out.cg" --collect-atstart=no \
        --toggle-collect='*MeasuredMessages*' --toggle-collect='*MeasuredFloor*' \
        "$build_dir/MessagePath_bench" callgrind "$name" "$side" "$count" \
        >"$out.out" 2>"$out.err"; then
        return 1
    fi
    awk -v count="$count" '/^(summary|totals):/ { total = $2 } END {
        if (total == "") exit 1
        printf "%.0f\n", total / count }' "$out.cg"
}

if command -v valgrind >/dev/null; then
    # case, description, messages counted (the batch must not reach its 9999 threshold).
    while IFS=, read -r name description count; do
        echo "run_all: instructions, $description" >&2
        path=$(instructions "$name" path "$count")
        floor=$(instructions "$name" floor "$count")
        if [ -z "$path" ] || [ -z "$floor" ]; then
            echo "run_all: callgrind failed for $name; see $logs/callgrind.*" >&2
            status=1
            continue
        fi
        ratio=$(awk -v p="$path" -v f="$floor" 'BEGIN { printf "%.2f", p / f }')
        printf 'Instructions per message, %s (socket bytes to batch)\t%s\tinstructions\tfloor %s (host decode + protobuf parse): %sx the floor (callgrind)\n' \
            "$description" "$path" "$floor" "$ratio" >>"$results"
    done <<'CASES'
DistanceSample,distance sample,2000
HmoDataUpdates/1,hmo DataUpdates with 1 update,2000
HmoDataUpdates/60,hmo DataUpdates with 60 updates,100
HmoPersistedTotal,hmo always-on total kept in a file,200
CASES
else
    echo "run_all: valgrind is missing (scripts/install-deps.sh installs it)" >&2
    status=1
fi
measure startup "$build_dir/DaemonProcess_bench" startup --daemon "$build_dir/healthservicesd" \
    --runs 5
measure wakeups "$build_dir/DaemonProcess_bench" wakeups --window-s 60
measure wakeups_10hz "$build_dir/DaemonProcess_bench" wakeups --window-s 60 --sample-ms 100 \
    --skip-idle

# Any other Google Benchmark program: one row per benchmark, from its CSV report.
for bench in "$build_dir"/*_bench; do
    name=$(basename "$bench")
    case "$name" in
        MessagePath_bench | DaemonProcess_bench) continue ;;
    esac
    echo "run_all: $name" >&2
    if ! "$bench" --benchmark_min_time=0.2 --benchmark_format=csv \
        >"$logs/$name.csv" 2>"$logs/$name.err"; then
        echo "run_all: $name failed; see $logs/$name.err" >&2
        status=1
        continue
    fi
    # Columns: name,iterations,real_time,cpu_time,time_unit,... (the name is quoted).
    awk -F, -v program="$name" '
        /^name,/ { header = 1; next }
        header && NF >= 5 {
            gsub(/"/, "", $1)
            printf "%s: %s\t%.0f\t%s\tCPU time per iteration\n", program, $1, $4, $5
        }' "$logs/$name.csv" >>"$results"
done

# The table, as Markdown, columns aligned.
awk -F'\t' '
    { n++; for (i = 1; i <= 4; i++) { cell[n, i] = $i; if (length($i) > w[i]) w[i] = length($i) } }
    END {
        split("metric value unit note", title, " ")
        for (i = 1; i <= 4; i++) if (length(title[i]) > w[i]) w[i] = length(title[i])
        fmt = "| %-" w[1] "s | %" w[2] "s | %-" w[3] "s | %-" w[4] "s |\n"
        printf fmt, title[1], title[2], title[3], title[4]
        rule = "|"
        for (i = 1; i <= 4; i++) {
            dashes = ""
            for (j = 0; j < w[i] + 2; j++) dashes = dashes "-"
            if (i == 2) dashes = substr(dashes, 2) ":"
            rule = rule dashes "|"
        }
        print rule
        for (r = 1; r <= n; r++) printf fmt, cell[r, 1], cell[r, 2], cell[r, 3], cell[r, 4]
    }' "$results"

exit $status
