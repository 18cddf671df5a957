#!/usr/bin/env bash
# Runs the screen tests again and again, side by side, and says
# how many runs of each case failed: a case that fails only now and then
# shows here. Not part of ./test.sh.
#
#   tools/repeat.sh N [FILTER]
#
# N runs of every case whose name matches FILTER (GoogleTest's
# --gtest_filter syntax, all cases when not given), JOBS at a time (the
# number of cores unless JOBS is set), the rounds interleaved so that
# different cases run together; the page's cases in browsers too, when the
# test build names the page. The output of every failed run is kept in
# build/test/repeat/. Exits non-zero if any run failed.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ] || [ $# -gt 2 ] || ! [[ $1 =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 N [gtest filter]" >&2
    exit 2
fi
runs=$1
filter=${2:-*}
jobs=${JOBS:-$(nproc)}
. tools/setup.sh
install_missing "${build_packages[@]}" "${screen_packages[@]}" "${test_packages[@]}"
configure_and_build build/test -DBUILD_TESTING=ON -DBUILD_TOOLS=ON

# The cases of one test binary that match the filter, one "binary case" a line.
cases_of() {
    "$1" --gtest_filter="$filter" --gtest_list_tests |
        awk -v bin="$1" '/^[^ ]/ { suite = $1 } /^  [^ ]/ { print bin, suite $1 }'
}
# Every test binary that runs the program on an X server: all but the unit
# tests of the sampling.
# And the page's cases in browsers (ctest's Browser.*, there when the build
# names the page, WEB_PAGE), FILTER taken as a shell pattern on their names.
mapfile -t cases < <(for bin in build/test/tests/*_test; do
    [ "$bin" = build/test/tests/sampling_test ] || cases_of "$bin"
done
ctest --test-dir build/test -N -L web | awk '$3 ~ /^Browser\./ { print $3 }' |
    while read -r name; do
        # shellcheck disable=SC2053 # the filter is a pattern
        [[ $name == $filter ]] && echo "ctest $name"
    done)
if [ ${#cases[@]} -eq 0 ]; then
    echo "no screen test matches $filter" >&2
    exit 2
fi

logs=build/test/repeat/$(date +%Y%m%d-%H%M%S)
mkdir -p "$logs"
results=$logs/results
: >"$results"

# run_one BINARY CASE ROUND: one run, its outcome appended to the results;
# its output kept only if it failed.
run_one() {
    local log="$logs/${2//\//_}.$3.log"
    local rc=0
    if [ "$1" = ctest ]; then
        timeout 200 ctest --test-dir build/test -R "^${2//./\\.}\$" --output-on-failure >"$log" 2>&1 || rc=$?
    else
        timeout 120 "$1" --gtest_filter="$2" >"$log" 2>&1 || rc=$?
    fi
    echo "$2 $rc" >>"$results"
    if [ "$rc" -eq 0 ]; then
        rm -f "$log"
    fi
}
export -f run_one
export logs results

echo "$runs runs of each of ${#cases[@]} cases, $jobs side by side"
for ((round = 1; round <= runs; round++)); do
    for c in "${cases[@]}"; do
        echo "$c $round"
    done
done | xargs -P "$jobs" -L 1 bash -c 'run_one "$@"' _

# One line a case, failed runs / runs and its name; then the totals.
awk '{ n[$1]++; if ($2 != 0) f[$1]++; if ($2 == 124) t[$1]++ }
     END { for (c in n) printf "%4d / %-4d %s%s\n", f[c], n[c], c, t[c] ? " (" t[c] " timed out)" : "" }' \
    "$results" | sort -k4
awk '$2 != 0 { f++ } END { printf "%d of %d runs failed\n", f, NR }' "$results"
if grep -qv ' 0$' "$results"; then
    echo "the output of each failed run is in $logs" >&2
    exit 1
fi
rm -rf "$logs"
