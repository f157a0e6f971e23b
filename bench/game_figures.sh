#!/bin/bash
# Whole-game figures of a Release build: the real client program against the practice server
# over loopback under Mesa's llvmpipe (Xvfb).
#
#   bench/game_figures.sh [BUILD_DIR] [SECONDS] [MAP.vxl]
#
# BUILD_DIR (default build-rel) holds a Release build (tools/practice_server, run/client and
# its data files); SECONDS (default 10) is how long the player stands at the spawn point;
# MAP.vxl, when given, is measured as well as the generated map. CHANGES (environment,
# default 10) is the number of map changes of the memory run, CYCLE (default 8) the seconds
# between them; CYCLE_MAPS (default unset: a new map each time) how many maps the changes
# go round (1: the same map each time, which shows growth apart from the maps' own sizes);
# SIZES (default "800x600 1920x1080") the window sizes; VSYNC (default 0, uncapped) the
# client's vsync setting (60: a cap of 60 frames per second).
#
# Prints, with the load average at the start of each run:
#   - the client alone in the server browser: resident memory (VmRSS) and CPU use (per cent
#     of one core, from /proc/PID/stat over SECONDS);
#   - for each map, window size and meshing (per block, greedy), with the map downloaded:
#     connect-to-playable (the client's "World ready after ... s": from network_connect to
#     the first shown frame with every chunk of the map meshed), the frame times at the
#     spawn point (the client's "Frame times over ..." line, median and 99th percentile,
#     logged when the player leaves with escape and Y), resident memory after the stay and
#     CPU use during it;
#   - the generated map once more from cache/ (greedy, first size);
#   - for each meshing, resident memory after the first map and after each of CHANGES map
#     changes (the practice server's --map-cycle; the client meshes every new map). The maps
#     differ in size: bench/map_sizes_bench gives each one's chunk meshes and colour lists,
#     which this series follows.
# Needs Xvfb and xdotool. Not a test: it asserts nothing, it measures.
set -u
BUILD=$(cd "${1:-build-rel}" && pwd)
SECONDS_AT_SPAWN=${2:-10}
MAP_FILE=""
if [ -n "${3:-}" ]; then
    MAP_FILE=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
    [ -f "$MAP_FILE" ] || { echo "no map file $3" >&2; exit 1; }
fi
CHANGES=${CHANGES:-10}
CYCLE=${CYCLE:-8}
CYCLE_MAPS=${CYCLE_MAPS:-}
SIZES=${SIZES:-"800x600 1920x1080"}
VSYNC=${VSYNC:-0}
SERVER="$BUILD/tools/practice_server"
CLIENT="$BUILD/run/client"
for f in "$SERVER" "$CLIENT"; do
    [ -x "$f" ] || { echo "missing $f (build BUILD_DIR with -DCMAKE_BUILD_TYPE=Release)" >&2; exit 1; }
done

. "$(dirname "$0")/stage.sh"
# Large enough for every window size.
bench_stage tolvane_figures 1920x1200x24

wait_count() {  # file pattern count seconds: until the pattern is on count lines
    local until=$((SECONDS + $4))
    while [ $SECONDS -lt $until ]; do
        [ "$(grep -c "$2" "$1" 2>/dev/null)" -ge "$3" ] && return 0
        sleep 0.1
    done
    return 1
}

rss_of() { awk '/VmRSS/ {print $2 / 1024}' "/proc/$1/status" 2>/dev/null | xargs printf "%.0f MB"; }

# Per cent of one core the process used over the next N seconds (utime + stime).
cpu_of() {  # pid seconds
    local hz a b
    hz=$(getconf CLK_TCK)
    a=$(awk '{print $14 + $15}' "/proc/$1/stat")
    sleep "$2"
    b=$(awk '{print $14 + $15}' "/proc/$1/stat")
    awk -v a="$a" -v b="$b" -v hz="$hz" -v s="$2" 'BEGIN {printf "%.1f %%", (b - a) * 100 / hz / s}'
}

load_now() { awk '{print $1, $2, $3}' /proc/loadavg; }

# A client directory with its own config.ini: dir greedy width height
client_dir() {
    mkdir -p "$1/cache"
    for d in kv6 png wav fonts; do ln -s "$BUILD/run/$d" "$1/$d"; done
    cat > "$1/config.ini" <<EOF
[client]
name = Bench
xres = $3
yres = $4
windowed = 1
vsync = $VSYNC
greedy_meshing = $2
smooth_fog = 0
lan_discovery_host = 127.0.0.1
EOF
}

# The client's window, once it has one: pid
window_of() {
    local win=""
    for _ in $(seq 1 200); do
        win=$(xdotool search --pid "$1" 2>/dev/null | head -1)
        [ -n "$win" ] && break
        sleep 0.05
    done
    echo "$win"
}

# Team 1, first weapon; repeat until the server reports the spawn: window server_log count
spawn() {
    for _ in 1 2 3 4 5; do
        xdotool key --window "$1" 1; sleep 0.3
        xdotool key --window "$1" 1
        wait_count "$2" "spawned for team" "$3" 2 && return 0
    done
    return 1
}

start_server() {  # dir port extra args...
    local dir=$1 port=$2
    shift 2
    local map_flag=()
    [ -n "$CASE_MAP" ] && map_flag=(--map "$CASE_MAP")
    "$SERVER" --port "$port" "${map_flag[@]}" "$@" > "$dir/server.log" 2>&1 &
    SERVER_PID=$!
    PIDS+=($SERVER_PID)
    wait_log "$dir/server.log" "practice server" 30
}

start_client() {  # dir args...
    local dir=$1
    shift
    (cd "$dir" && exec "$CLIENT" "$@" > "$dir/client.log" 2>&1) &
    CLIENT_PID=$!
    PIDS+=($CLIENT_PID)
}

stop_pair() {
    kill "$CLIENT_PID" "$SERVER_PID" 2>/dev/null
    wait "$CLIENT_PID" "$SERVER_PID" 2>/dev/null
}

map_label() { [ -n "$CASE_MAP" ] && basename "$CASE_MAP" || echo generated; }

# The client alone on the server browser.
run_browser() {
    local dir="$WORK/browser" load
    load=$(load_now)
    client_dir "$dir" 1 800 600
    start_client "$dir"
    window_of "$CLIENT_PID" > /dev/null
    sleep 2
    local cpu rss
    cpu=$(cpu_of "$CLIENT_PID" "$SECONDS_AT_SPAWN")
    rss=$(rss_of "$CLIENT_PID")
    kill "$CLIENT_PID" 2>/dev/null
    wait "$CLIENT_PID" 2>/dev/null
    printf "browser, no map                  | VmRSS %s | CPU %s idle | load %s\n" "$rss" "$cpu" "$load"
}

# One stay at the spawn point: greedy width height cached
run_case() {
    local greedy=$1 w=$2 h=$3 cached=$4 load
    local dir="$WORK/$(map_label)_g${greedy}_${w}x${h}_c${cached}"
    local port=$((33000 + RANDOM % 2000))
    load=$(load_now)
    client_dir "$dir" "$greedy" "$w" "$h"
    local cache_flag=()
    [ "$cached" = 1 ] && cache_flag=(--cache-dir "$dir/cache")
    start_server "$dir" "$port" "${cache_flag[@]}" || { echo "server did not start"; return; }
    start_client "$dir" "-zel://127.0.0.1:$port"
    local win
    win=$(window_of "$CLIENT_PID")
    wait_log "$dir/client.log" "World ready after" 60 || { echo "map never shown"; tail -5 "$dir/client.log"; stop_pair; return; }
    local ready
    ready=$(grep -o "World ready after [0-9.]* s" "$dir/client.log" | head -1)
    spawn "$win" "$dir/server.log" 1
    local cpu rss
    cpu=$(cpu_of "$CLIENT_PID" "$SECONDS_AT_SPAWN")
    rss=$(rss_of "$CLIENT_PID")
    xdotool key --window "$win" Escape; sleep 0.3
    xdotool key --window "$win" y
    wait_log "$dir/client.log" "Frame times over" 10
    local frames
    frames=$(grep -o "Frame times over.*" "$dir/client.log" | tail -1 | sed 's/Frame times over //')
    stop_pair
    printf "%-10s %9s greedy=%s %-10s | %s | %s | VmRSS %s | CPU %s in game | load %s\n" "$(map_label)" "${w}x${h}" \
        "$greedy" "$([ "$cached" = 1 ] && echo cached || echo downloaded)" "$ready" "$frames" "$rss" "$cpu" "$load"
}

# Resident memory across map changes: greedy
run_changes() {
    local greedy=$1 load
    local dir="$WORK/changes_g${greedy}"
    local port=$((33000 + RANDOM % 2000))
    load=$(load_now)
    client_dir "$dir" "$greedy" 800 600
    local maps=()
    [ -n "$CYCLE_MAPS" ] && maps=(--cycle-maps "$CYCLE_MAPS")
    start_server "$dir" "$port" --map-cycle "$CYCLE" "${maps[@]}" || { echo "server did not start"; return; }
    start_client "$dir" "-zel://127.0.0.1:$port"
    local win
    win=$(window_of "$CLIENT_PID")
    wait_log "$dir/client.log" "World ready after" 60 || { echo "map never shown"; stop_pair; return; }
    spawn "$win" "$dir/server.log" 1
    sleep 1
    local list
    list="after load $(rss_of "$CLIENT_PID")"
    local first last
    first=$(awk '/VmRSS/ {print $2}' "/proc/$CLIENT_PID/status")
    for n in $(seq 1 "$CHANGES"); do
        # Each new map is shown ("World ready") once meshed; then the player spawns again.
        wait_count "$dir/client.log" "World ready" $((n + 1)) $((CYCLE * 3 + 60)) || { list="$list, change $n never shown"; break; }
        spawn "$win" "$dir/server.log" $((n + 1))
        sleep 1
        list="$list, $n: $(rss_of "$CLIENT_PID")"
    done
    last=$(awk '/VmRSS/ {print $2}' "/proc/$CLIENT_PID/status")
    stop_pair
    printf "map changes greedy=%s (every %s s, %s) | VmRSS %s | last/first %s | load %s\n" "$greedy" "$CYCLE" \
        "$(case "$CYCLE_MAPS" in "") echo "a new map each time" ;; 1) echo "the same map each time" ;;
           *) echo "round $CYCLE_MAPS maps" ;; esac)" "$list" \
        "$(awk -v a="$first" -v b="$last" 'BEGIN {printf "%.2f", b / a}')" "$load"
}

echo "Build: $BUILD"
echo "Renderer: $(cd "$WORK" && glxinfo -B 2>/dev/null | grep -o 'llvmpipe[^)]*)' | head -1)"
run_browser
MAPS=("")
[ -n "$MAP_FILE" ] && MAPS+=("$MAP_FILE")
for CASE_MAP in "${MAPS[@]}"; do
    for size in $SIZES; do
        for greedy in 0 1; do
            run_case "$greedy" "${size%x*}" "${size#*x}" 0
        done
    done
done
CASE_MAP=""
first_size=${SIZES%% *}
run_case 1 "${first_size%x*}" "${first_size#*x}" 1
for greedy in 0 1; do
    run_changes "$greedy"
done
