#!/bin/bash
# The size of a busy game's demo: the real client records a game on the practice server
# with BOTS scripted players (tools/demo_crowd: walking, turning, shooting, digging and
# building, chatting) for SECONDS, over loopback under Xvfb.
#
#   bench/demo_size.sh [BUILD_DIR] [SECONDS] [BOTS]
#
# BUILD_DIR (default build-rel) holds a build with tools/demo_crowd and run/client; SECONDS
# (default 150) is how long the game runs, BOTS (default 15) how many scripted players the
# recording client plays with. Prints the load average at the start, then the demo's length,
# its bytes beyond the map, those bytes a minute and for 10 minutes. Needs Xvfb and xdotool.
# Not a test: it asserts nothing, it measures.
set -u
BUILD=$(cd "${1:-build-rel}" && pwd)
GAME_SECONDS=${2:-150}
BOTS=${3:-15}
CROWD="$BUILD/tools/demo_crowd"
CLIENT="$BUILD/run/client"
for f in "$CROWD" "$CLIENT"; do
    [ -x "$f" ] || { echo "missing $f" >&2; exit 1; }
done

. "$(dirname "$0")/stage.sh"
bench_stage tolvane_demo_size 1024x768x24

echo "load average at the start: $(awk '{print $1, $2, $3}' /proc/loadavg)"
PORT=$((33000 + RANDOM % 2000))
"$CROWD" --bots "$BOTS" --seconds "$((GAME_SECONDS + 60))" --port "$PORT" >"$WORK/crowd.out" 2>&1 &
PIDS+=($!)
wait_log "$WORK/crowd.out" "scripted players" 10 || { cat "$WORK/crowd.out" >&2; exit 1; }

mkdir -p "$WORK/client"
for d in kv6 png wav fonts; do ln -s "$BUILD/run/$d" "$WORK/client/$d"; done
cat > "$WORK/client/config.ini" <<EOF
[client]
name = Recorder
xres = 640
yres = 480
windowed = 1
vsync = 1
record_demos = 1
lan_discovery_host = 127.0.0.1
EOF
(cd "$WORK/client" && exec "$CLIENT" "-zel://127.0.0.1:$PORT" >client.out 2>&1) &
CLIENT_PID=$!
PIDS+=($CLIENT_PID)
wait_log "$WORK/client/client.out" "World ready after" 120 || { tail "$WORK/client/client.out" >&2; exit 1; }
# Join team 1 with the first weapon (repeated: a key pressed while the menu comes up is lost).
WIN=$(xdotool search --pid "$CLIENT_PID" 2>/dev/null | head -1)
for _ in 1 2 3; do
    xdotool key --window "$WIN" 1; sleep 0.3
    xdotool key --window "$WIN" 1; sleep 0.5
done
sleep "$GAME_SECONDS"
kill -TERM "$CLIENT_PID"
wait "$CLIENT_PID" 2>/dev/null
DEMO=$(ls -t "$WORK/client/demos/"*.demo 2>/dev/null | head -1)
[ -n "$DEMO" ] || { echo "no demo recorded" >&2; tail "$WORK/client/client.out" >&2; exit 1; }
echo "$BOTS scripted players and the recording client, $GAME_SECONDS s asked:"
"$CROWD" --measure "$DEMO" | sed "s|$WORK/client/||"
