#!/bin/bash
# Whole-game figures of a Release build: the real client program against the practice server
# over loopback, on the generated map, at 800 x 600 under Mesa's llvmpipe (Xvfb).
#
#   bench/game_figures.sh [BUILD_DIR] [SECONDS]
#
# BUILD_DIR (default build-rel) holds a Release build (tools/practice_server, run/client and
# its data files); SECONDS (default 10) is how long the player stands at the spawn point.
# For each meshing (per block, greedy) and fog method (plain, smooth) it prints:
#   - connect-to-playable: the client's "World ready after ... s" line, measured from
#     network_connect to the first shown frame with every chunk of the map meshed, once with
#     the map downloaded and once with it already in cache/;
#   - frame times at the spawn point: the client's "Frame times over ..." line, logged when
#     the player leaves the world with escape and Y (the frames from the fully meshed map
#     on, so the team and weapon menus over the world take the first second or so);
#   - resident memory (VmRSS of the client) with the map loaded, after the spawn.
# Needs Xvfb and xdotool. Not a test: it asserts nothing, it measures.
set -u
BUILD=$(cd "${1:-build-rel}" && pwd)
SECONDS_AT_SPAWN=${2:-10}
SERVER="$BUILD/tools/practice_server"
CLIENT="$BUILD/run/client"
for f in "$SERVER" "$CLIENT"; do
    [ -x "$f" ] || { echo "missing $f (build BUILD_DIR with -DCMAKE_BUILD_TYPE=Release)" >&2; exit 1; }
done

WORK=$(mktemp -d /tmp/tolvane_figures.XXXXXX)
PIDS=()
cleanup() {
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

# A display of our own, so nothing else takes the input.
DISPLAY_NUM=$((100 + RANDOM % 300))
Xvfb ":$DISPLAY_NUM" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
PIDS+=($!)
export DISPLAY=":$DISPLAY_NUM"
sleep 1

wait_log() {  # file pattern seconds
    local until=$((SECONDS + $3))
    while [ $SECONDS -lt $until ]; do
        grep -q "$2" "$1" 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}

# One run: greedy smooth cached -> prints the figures line.
run_case() {
    local greedy=$1 smooth=$2 cached=$3
    local dir="$WORK/g${greedy}_f${smooth}_c${cached}"
    local port=$((33000 + RANDOM % 2000))
    mkdir -p "$dir/cache"
    for d in kv6 png wav fonts; do ln -s "$BUILD/run/$d" "$dir/$d"; done
    cat > "$dir/config.ini" <<EOF
[client]
name = Bench
xres = 800
yres = 600
windowed = 1
vsync = 0
greedy_meshing = $greedy
smooth_fog = $smooth
lan_discovery_host = 127.0.0.1
EOF
    local cache_flag=()
    [ "$cached" = 1 ] && cache_flag=(--cache-dir "$dir/cache")
    "$SERVER" --port "$port" "${cache_flag[@]}" > "$dir/server.log" 2>&1 &
    local server=$!
    PIDS+=($server)
    wait_log "$dir/server.log" "practice server" 30 || { echo "server did not start"; return; }
    (cd "$dir" && exec "$CLIENT" "-zel://127.0.0.1:$port" > "$dir/client.log" 2>&1) &
    local client=$!
    PIDS+=($client)
    local win=""
    for _ in $(seq 1 200); do
        win=$(xdotool search --pid "$client" 2>/dev/null | head -1)
        [ -n "$win" ] && break
        sleep 0.05
    done
    wait_log "$dir/client.log" "World ready after" 30 || { echo "map never shown"; cat "$dir/client.log"; return; }
    local ready
    ready=$(grep -o "World ready after [0-9.]* s" "$dir/client.log")
    # Team 1, first weapon; repeat until the server reports the spawn.
    for _ in 1 2 3 4 5; do
        xdotool key --window "$win" 1; sleep 0.3
        xdotool key --window "$win" 1
        wait_log "$dir/server.log" "spawned for team" 2 && break
    done
    sleep "$SECONDS_AT_SPAWN"
    local rss
    rss=$(awk '/VmRSS/ {print $2, $3}' "/proc/$client/status")
    xdotool key --window "$win" Escape; sleep 0.3
    xdotool key --window "$win" y
    wait_log "$dir/client.log" "Frame times over" 10
    local frames
    frames=$(grep -o "Frame times over.*" "$dir/client.log" | tail -1)
    kill "$client" "$server" 2>/dev/null
    wait "$client" "$server" 2>/dev/null
    printf "greedy_meshing=%s smooth_fog=%s map %-10s | %s | %s | VmRSS %s\n" "$greedy" "$smooth" \
        "$([ "$cached" = 1 ] && echo cached || echo downloaded)" "$ready" "$frames" "$rss"
}

echo "Renderer: $(cd "$WORK" && glxinfo -B 2>/dev/null | grep -o 'llvmpipe[^)]*)' | head -1)"
for greedy in 0 1; do
    for smooth in 0 1; do
        run_case "$greedy" "$smooth" 0
    done
done
run_case 1 0 1
run_case 0 0 1
