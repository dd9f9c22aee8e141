#!/usr/bin/env bash
# Runs one fuzz target of build-fuzz/ for a while and prints one line of figures:
#
#   fuzz/run-fuzzer.sh TARGET:PROGRAM SECONDS [MAX_LEN] [EXTRA_LIBFUZZER_FLAGS...]
#
# TARGET names the corpus directories (build-fuzz/fuzz-corpus/TARGET/, written; the recorded
# seeds build-fuzz/fuzz-seeds/TARGET/ and the inputs kept in fuzz/seeds/TARGET/ and
# fuzz/regressions/TARGET/, read); PROGRAM_fuzzer is the libFuzzer program. A crash input goes to
# build-fuzz/fuzz-crashes/TARGET/; the whole output to build-fuzz/fuzz-logs/TARGET.log. Exits
# with the fuzzer's status (0: ran clean for the whole time).
set -uo pipefail

target_and_program=$1
seconds=$2
max_len=${3:-65536}
shift $(($# < 3 ? $# : 3))
target=${target_and_program%%:*}
program=build-fuzz/${target_and_program##*:}_fuzzer

corpus=build-fuzz/fuzz-corpus/$target
crashes=build-fuzz/fuzz-crashes/$target
log=build-fuzz/fuzz-logs/$target.log
mkdir -p "$corpus" "$crashes" build-fuzz/fuzz-logs
inputs=()
for dir in build-fuzz/fuzz-seeds/$target fuzz/seeds/$target fuzz/regressions/$target; do
    [ -d "$dir" ] && inputs+=("$dir")
done

"$program" -max_total_time="$seconds" -max_len="$max_len" -timeout=30 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$crashes/" "$@" "$corpus" "${inputs[@]}" >"$log" 2>&1
status=$?

# libFuzzer's last status line ("#N DONE cov: C ft: F ...") and its final statistics.
last=$(grep -aE '^#[0-9]+' "$log" | tail -n 1)
cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -n 1)
if [ "$status" -eq 0 ]; then
    verdict=clean
else
    verdict="FAILED (status $status; input in $crashes/, log $log)"
fi
printf '%-24s %s: %s runs in %s s, %s exec/s, cov %s, ft %s, peak RSS %s MB\n' "$target" \
    "$verdict" "${runs:-?}" "$seconds" "${rate:-?}" "${cov:-?}" "${ft:-?}" "${rss:-?}"
exit "$status"
