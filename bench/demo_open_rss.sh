#!/bin/bash
# The memory a large demo takes to open: makes a demo of MEGABYTES (default 1000) of records
# (1 MiB packets of an id no handler takes, ten seconds apart), then measures the peak
# resident size (/usr/bin/time -v) of tools/demo_info reading it, and of the client opening
# it with --demo under Xvfb and playing for a few seconds. Prints the load average, each
# peak and its ratio to the file's size. Not a test: it asserts nothing, it measures.
#
#   bench/demo_open_rss.sh [BUILD_DIR] [MEGABYTES]
#
# BUILD_DIR (default build-rel) holds a build with tools/demo_info and run/client.
set -u
BUILD=$(cd "${1:-build-rel}" && pwd)
MEGABYTES=${2:-1000}
INFO="$BUILD/tools/demo_info"
CLIENT="$BUILD/run/client"
for f in "$INFO" "$CLIENT" /usr/bin/time; do
    [ -x "$f" ] || { echo "missing $f" >&2; exit 1; }
done

. "$(dirname "$0")/stage.sh"
bench_stage tolvane_demo_rss 800x600x24

DEMO="$WORK/large.demo"
python3 - "$DEMO" "$MEGABYTES" <<'PY'
import struct, sys
path, megabytes = sys.argv[1], int(sys.argv[2])
address, name = b"zel://127.0.0.1:32887", b"large"
with open(path, "wb") as f:
    f.write(b"TOLVDEMO" + struct.pack("<HBBq", 1, 3, 0, 1700000000))
    f.write(bytes([len(address)]) + address + bytes([len(name)]) + name)
    packet = bytes([29]) + bytes(1024 * 1024 - 1)  # an id without a handler
    size = 0
    for i in range(megabytes * 1000 * 1000 // (len(packet) + 8)):
        f.write(struct.pack("<II", 10000 * (i + 1), len(packet)) + packet)
PY
SIZE=$(stat -c %s "$DEMO")
echo "load average at the start: $(awk '{print $1, $2, $3}' /proc/loadavg)"
echo "demo: $SIZE bytes"

peak_kb() { sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): \([0-9]*\)/\1/p' "$1"; }
report() {  # label time-output
    local kb
    kb=$(peak_kb "$2")
    awk -v l="$1" -v kb="$kb" -v s="$SIZE" \
        'BEGIN { printf "%-34s peak %7.1f MB = %.2fx the file\n", l, kb * 1024 / 1e6, kb * 1024 / s }'
}

/usr/bin/time -v "$INFO" "$DEMO" >"$WORK/info.out" 2>"$WORK/info.time" || { cat "$WORK/info.out" "$WORK/info.time" >&2; exit 1; }
report "demo_info (the reader alone)" "$WORK/info.time"

mkdir -p "$WORK/run"
cp -r "$BUILD/run/." "$WORK/run/"
(cd "$WORK/run" && exec /usr/bin/time -v ./client --demo "$DEMO" >"$WORK/client.out" 2>"$WORK/client.time") &
PIDS+=($!)
wait_log "$WORK/client.time" "Playing the demo" 60 || { echo "the client did not play the demo" >&2; exit 1; }
sleep 5
pkill -TERM -P "$!" 2>/dev/null  # the client, child of time
wait "$!" 2>/dev/null
report "client --demo (window, data, demo)" "$WORK/client.time"
