#!/bin/sh
# pdmgen's command line: exit statuses, one-line messages, the size of what it writes, and the
# layouts pdm2pcm reads.
# Usage: pdmgen_cli_test.sh PDMGEN SCRATCH_DIR PDM2PCM
set -u
pdmgen=$1
dir=$2
pdm2pcm=$3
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

# Every layout converts to the same PCM as the board's with pdm2pcm's options of the same names;
# two channels give the same samples twice, interleaved.
expect 0 --tone 1000 --seconds 0.2 "$dir/board.pdm"
"$pdm2pcm" "$dir/board.pdm" "$dir/board.raw" 2>/dev/null || fail "pdm2pcm board.pdm"
for layout in "--endianness le" "--bit-order msb" "--endianness le --bit-order msb"; do
    # shellcheck disable=SC2086
    expect 0 --tone 1000 --seconds 0.2 $layout "$dir/layout.pdm"
    # shellcheck disable=SC2086
    "$pdm2pcm" $layout "$dir/layout.pdm" "$dir/layout.raw" 2>/dev/null || fail "pdm2pcm $layout"
    cmp -s "$dir/board.raw" "$dir/layout.raw" || fail "$layout does not convert like the board's"
done
expect 0 --tone 1000 --seconds 0.2 --channels 2 --endianness le "$dir/stereo.pdm"
expect_size 19356 "$dir/stereo.pdm"
"$pdm2pcm" --channels 2 --endianness le "$dir/stereo.pdm" "$dir/stereo.raw" 2>/dev/null ||
    fail "pdm2pcm --channels 2"
od -An -v -td2 -w2 "$dir/stereo.raw" | awk 'NR % 2 == 1' >"$dir/left"
od -An -v -td2 -w2 "$dir/board.raw" >"$dir/mono"
cmp -s "$dir/left" "$dir/mono" || fail "--channels 2: the first channel is not the board's"

expect 64
expect 64 --level
expect 64 --level loud "$dir/x.pdm"
expect 64 --silence --tone 1000 "$dir/x.pdm"
expect 64 --tone 0 "$dir/x.pdm"
expect 64 --seconds 0 "$dir/x.pdm"
expect 64 --pdm-rate -5 "$dir/x.pdm"
expect 64 --bogus "$dir/x.pdm"
expect 64 --endianness middle "$dir/x.pdm"
expect 64 --channels 0 "$dir/x.pdm"
expect 66 --wav "$dir/missing.wav" "$dir/x.pdm"
expect 73 --tone 1000 "$dir/no/such/dir/x.pdm"

# Numbers: decimal, finite, in range, never empty.
for bad in "--seed -1" "--seed 18446744073709551616" "--seed 0x10" "--level nan" \
    "--seconds inf" "--pdm-rate ''" "--tone ," "--tone 1000,,2000" "--noise 1e400"; do
    eval expect 64 "$bad" "$dir/x.pdm"
    grep -q -- "${bad%% *}" "$dir/err" || fail "pdmgen $bad: the message names no option"
done
expect 0 --noise -20 --seed 18446744073709551615 --seconds 0.01 "$dir/x.pdm"

# A failed write keeps yesterday's file; a closed pipe is a failed write.
printf 'yesterday' >"$dir/keep.pdm"
expect 64 --tone 1000 --seconds nan "$dir/keep.pdm"
[ "$(cat "$dir/keep.pdm")" = yesterday ] || fail "a usage error touched the output"
if [ -e /dev/full ]; then
    expect 73 --tone 1000 /dev/full
    "$pdmgen" --version >/dev/full 2>"$dir/err"
    [ $? -eq 73 ] && [ "$(wc -l <"$dir/err")" -eq 1 ] || fail "pdmgen --version >/dev/full"
fi
status=$({ "$pdmgen" --tone 1000 --seconds 10 - 2>"$dir/err"; echo $? >"$dir/status"; } | head -c 10 >/dev/null; cat "$dir/status")
[ "$status" -eq 73 ] || fail "pdmgen into a closed pipe exited $status, expected 73"
[ "$(wc -l <"$dir/err")" -eq 1 ] || fail "pdmgen into a closed pipe printed not one line"
ls "$dir" | grep -q partial && fail "a partial file was left: $(ls "$dir")"

[ "$failures" -eq 0 ]
