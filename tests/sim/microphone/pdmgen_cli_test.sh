#!/bin/sh
# pdmgen's command line: exit statuses, one-line messages, and the size of what it writes.
# Usage: pdmgen_cli_test.sh PDMGEN SCRATCH_DIR
set -u
pdmgen=$1
dir=$2
mkdir -p "$dir"
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# expect STATUS ARGS...: runs pdmgen, checks its status; a failure must say so on one line.
expect() {
    want=$1
    shift
    "$pdmgen" "$@" >"$dir/out" 2>"$dir/err"
    got=$?
    [ "$got" -eq "$want" ] || fail "pdmgen $* exited $got, expected $want"
    if [ "$want" -ne 0 ]; then
        [ "$(wc -l <"$dir/err")" -eq 1 ] || fail "pdmgen $* printed not one line: $(cat "$dir/err")"
    fi
}

# expect_size BYTES FILE
expect_size() {
    size=$(wc -c <"$2")
    [ "$size" -eq "$1" ] || fail "$2 has $size bytes, expected $1"
}

# One second at 12 MHz / 31 is 24193.5 words: rounded to 24194.
expect 0 --tone 1000 --level -6 --seconds 1 "$dir/tone.pdm"
expect_size 48388 "$dir/tone.pdm"
expect 0 --tone 440,880 --tone 1000 --level -20 --noise -70 --seed 3 --seconds 0.5 "$dir/mix.pdm"
expect_size 24194 "$dir/mix.pdm"
expect 0 --silence --pdm-rate 1024000 --seconds 0.25 -
expect_size 32000 "$dir/out"

expect 64
expect 64 --level
expect 64 --level loud "$dir/x.pdm"
expect 64 --silence --tone 1000 "$dir/x.pdm"
expect 64 --tone 0 "$dir/x.pdm"
expect 64 --seconds 0 "$dir/x.pdm"
expect 64 --pdm-rate -5 "$dir/x.pdm"
expect 64 --bogus "$dir/x.pdm"
expect 66 --wav "$dir/missing.wav" "$dir/x.pdm"
expect 73 --tone 1000 "$dir/no/such/dir/x.pdm"

[ "$failures" -eq 0 ]
