#!/bin/bash
# Frame figures of greedy against per-block meshing, map by map: the real client program
# against the practice server over loopback under Mesa's llvmpipe (Xvfb).
#
#   bench/mesh_figures.sh [BUILD_DIR] [SECONDS] [MAP.vxl ...]
#
# BUILD_DIR (default build-rel) holds a Release build (tools/practice_server, run/client and
# its data files); SECONDS (default 10) is how long the player stands at the spawn point.
# The maps: the practice rotation's seeds SEEDS (environment, default "1 2 3 4 5 6 7 8 9 10
# 11"), then each MAP.vxl given (maps saved with F9, for instance). Environment: AO (default
# 0) the ambient_occlusion setting; SIZE (default 800x600) the window; VSYNC (default 60) the
# client's vsync setting (0 uncapped, above 1 a frame cap); ROUNDS (default 2) how many times
# each map is played with each meshing, the order turned round every round so that neither
# always comes first.
#
# Prints one line per stay: the map, the meshing, the client's frame times at the spawn
# (median and 99th percentile, "Frame times over ..." in its log), the CPU it used meanwhile
# (per cent of one core, from /proc/PID/stat: llvmpipe draws on every core, so this is the
# cost of a frame under a cap) and the load average when the stay began.
# Needs Xvfb and xdotool. Not a test: it asserts nothing, it measures.
set -u
BUILD=$(cd "${1:-build-rel}" && pwd)
STAY=${2:-10}
shift $(($# < 2 ? $# : 2))
SEEDS=${SEEDS:-"1 2 3 4 5 6 7 8 9 10 11"}
AO=${AO:-0}
SIZE=${SIZE:-800x600}
VSYNC=${VSYNC:-60}
ROUNDS=${ROUNDS:-2}
SERVER="$BUILD/tools/practice_server"
CLIENT="$BUILD/run/client"
for f in "$SERVER" "$CLIENT"; do
    [ -x "$f" ] || { echo "missing $f (build BUILD_DIR with -DCMAKE_BUILD_TYPE=Release)" >&2; exit 1; }
done
MAPS=()
for seed in $SEEDS; do MAPS+=("seed:$seed"); done
for f in "$@"; do
    [ -f "$f" ] || { echo "no map file $f" >&2; exit 1; }
    MAPS+=("file:$(cd "$(dirname "$f")" && pwd)/$(basename "$f")")
done

. "$(dirname "$0")/stage.sh"
bench_stage tolvane_mesh_figures 1920x1200x24

# One stay: map (seed:N or file:PATH) greedy
stay() {
    local map=$1 greedy=$2 dir port load
    dir=$(mktemp -d "$WORK/stay.XXXX")
    port=$((33000 + RANDOM % 2000))
    load=$(awk '{print $1, $2, $3}' /proc/loadavg)
    mkdir -p "$dir/cache"
    for d in kv6 png wav fonts; do ln -s "$BUILD/run/$d" "$dir/$d"; done
    printf "[client]\nname = Bench\nxres = %s\nyres = %s\nwindowed = 1\nvsync = %s\ngreedy_meshing = %s\n%s\n%s\n%s\n" \
        "${SIZE%x*}" "${SIZE#*x}" "$VSYNC" "$greedy" "ambient_occlusion = $AO" "smooth_fog = 0" \
        "lan_discovery_host = 127.0.0.1" > "$dir/config.ini"
    local which=(--seed "${map#seed:}")
    [ "${map%%:*}" = file ] && which=(--map "${map#file:}")
    "$SERVER" --port "$port" "${which[@]}" > "$dir/server.log" 2>&1 &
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
    local result="map never shown"
    if wait_log "$dir/client.log" "World ready after" 60; then
        # Team 1, first weapon, until the server has the player spawned.
        for _ in 1 2 3 4 5; do
            xdotool key --window "$win" 1; sleep 0.3
            xdotool key --window "$win" 1
            wait_log "$dir/server.log" "spawned for team" 2 && break
        done
        local hz a b
        hz=$(getconf CLK_TCK)
        a=$(awk '{print $14 + $15}' "/proc/$client/stat")
        sleep "$STAY"
        b=$(awk '{print $14 + $15}' "/proc/$client/stat")
        xdotool key --window "$win" Escape; sleep 0.3
        xdotool key --window "$win" y
        wait_log "$dir/client.log" "Frame times over" 10
        result="$(grep -o "Frame times over.*" "$dir/client.log" | tail -1 | sed 's/Frame times over //') | CPU $(
            awk -v a="$a" -v b="$b" -v hz="$hz" -v s="$STAY" 'BEGIN {printf "%.0f %%", (b - a) * 100 / hz / s}')"
    fi
    kill "$client" "$server" 2>/dev/null
    wait "$client" "$server" 2>/dev/null
    printf "%-22s %-9s | %s | load %s\n" "$(basename "${map#*:}")" "$([ "$greedy" = 1 ] && echo greedy || echo per-block)" \
        "$result" "$load"
}

echo "Build: $BUILD"
echo "Renderer: $(cd "$WORK" && glxinfo -B 2>/dev/null | grep -o 'llvmpipe[^)]*)' | head -1)"
echo "Window $SIZE, vsync $VSYNC, ambient_occlusion $AO, $STAY s at the spawn"
for map in "${MAPS[@]}"; do
    for round in $(seq 1 "$ROUNDS"); do
        if [ $((round % 2)) = 1 ]; then stay "$map" 0; stay "$map" 1; else stay "$map" 1; stay "$map" 0; fi
    done
done
