#!/usr/bin/env bash
# The README's walk-through of a line, run for real: two simulated stations writing one
# PostgreSQL store (a throwaway server of the tests' own), a guarded limits file, a calibration
# and its check, a 10 parts x 3 trials x 2 stations gauge R&R study and the SPC report. Prints
# the transcript; leaves the files and pictures in OUT (default /tmp/micboard-line).
#   docs/line-walkthrough.sh [OUT]      after cmake --build --preset host
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
B=${MICBOARD_BIN:-$top/build/host/bin} # the programs, as built by the host preset
out=${1:-/tmp/micboard-line}
rm -rf "$out"
mkdir -p "$out"
cd "$out"
server() { "$top/tests/support/postgres_server" "$1" "$out/server"; }
server start
trap 'server stop' EXIT
DB=$(cat server/url)
show() { echo "\$ $*" | sed "s|$B/||g; s|$DB|\$DB|g"; "$@"; }

cat > line.toml <<'TOML'
name = "MEMS -26 dBFS, guarded"
decision = "guarded"
device_id = "P[0-9]{2}"
phases = ["tone", "idle"]
calibration_max_drift = 0.5
[tone]
frequency = 1000.0
tolerance = 5.0
[limits.sensitivity]
unit = "dBFS"
min = -27.0
max = -25.0
repeatability = 0.001
[limits.thd]
unit = "%"
max = 0.5
repeatability = 0.16
[limits.noise]
unit = "dBFS"
max = -78.0
repeatability = 1.2
TOML

show "$B/mictool" db init --db "$DB"
"$B/micboard-sim" --tone 1000 --level -26 --blocks 21 > calibrator.txt
for s in 1 2; do
    show "$B/mictool" calibrate --reference-spl 94 --calibrator-id CAL-17 --uncertainty 0.15 \
        --station "bench-$s" --operator ann --input calibrator.txt --out "cal-$s.toml"
done

# Ten parts, their sensitivities spread over the tolerance's middle half; each measured three
# times on each station (a trial: another seed of the board's noise).
level() { awk -v i="$1" 'BEGIN { printf "%.2f", -26.45 + 0.1 * (i - 1) }'; }
run() { # STATION PART TRIAL
    local tag="$1-$2-$3" seed=$(( $2 * 10 + $3 + ($1 == 2 ? 500 : 0) ))
    "$B/micboard-sim" --tone 1000 --level "$(level "$2")" --noise -70 --seed "$seed" \
        --blocks 21 > "tone-$tag.txt"
    "$B/micboard-sim" --noise -70 --seed "$((seed + 1000))" --blocks 21 > "idle-$tag.txt"
    "$B/mictool" test --db "$DB" --station "bench-$1" --operator ann --device "$(printf P%02d "$2")" \
        --limits line.toml --calibration "cal-$1.toml" \
        --tone-input "tone-$tag.txt" --idle-input "idle-$tag.txt" "${@:4}"
}
echo "\$ mictool test --db \$DB --station bench-1 --device P01 --limits line.toml --calibration cal-1.toml ..."
run 1 1 1
for trial in 1 2 3; do
    for part in $(seq 1 10); do
        for station in 1 2; do
            [ "$station$part$trial" = 111 ] || run "$station" "$part" "$trial" > /dev/null || true
        done
    done
done

show "$B/mictool" calibrate --check cal-1.toml --input calibrator.txt --db "$DB" \
    --limits line.toml --station bench-1 --operator ann
show "$B/mictool" results --db "$DB" --yield --plots spc
show "$B/mictool" results --db "$DB" --grr station
