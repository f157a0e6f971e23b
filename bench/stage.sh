# The stage of the whole-game figure scripts, sourced by them (bash): a scratch directory
# and a display of their own, both gone when the script ends.
#
#   bench_stage NAME SCREEN   makes WORK (/tmp/NAME.XXXXXX) and starts Xvfb with SCREEN
#                             (WIDTHxHEIGHTxDEPTH), exporting its DISPLAY; every pid added
#                             to PIDS is killed at the end
#   wait_log FILE PATTERN SECONDS   until a line of FILE matches; false when it never does
#   wait_count FILE PATTERN COUNT SECONDS   until COUNT lines match; false when they never do

PIDS=()
cleanup() {
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$WORK"
}

bench_stage() {  # name screen
    WORK=$(mktemp -d "/tmp/$1.XXXXXX")
    trap cleanup EXIT
    trap 'exit 143' TERM INT  # so that a stopped script cleans up as well
    # A display of our own, so nothing else takes the input. The server picks a free
    # display number and writes it to the file.
    Xvfb -displayfd 3 -screen 0 "$2" -nolisten tcp -noreset 3>"$WORK/display" >/dev/null 2>&1 &
    PIDS+=($!)
    for _ in $(seq 1 100); do
        [ -s "$WORK/display" ] && break
        sleep 0.05
    done
    [ -s "$WORK/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
    export DISPLAY=":$(head -1 "$WORK/display")"
}

wait_log() {  # file pattern seconds
    local until=$((SECONDS + $3))
    while [ $SECONDS -lt $until ]; do
        grep -q "$2" "$1" 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}

wait_count() {  # file pattern count seconds: until the pattern is on count lines
    local until=$((SECONDS + $4))
    while [ $SECONDS -lt $until ]; do
        [ "$(grep -c "$2" "$1" 2>/dev/null)" -ge "$3" ] && return 0
        sleep 0.1
    done
    return 1
}
