#!/bin/bash
# Whole-game figures of a Release build: the real client program against the practice server
# over loopback under Mesa's llvmpipe (Xvfb).
#
#   bench/game_figures.sh [BUILD_DIR] [SECONDS] [MAP.vxl]
#
# BUILD_DIR (default build-rel) holds a Release build (tools/practice_server, tools/frame_floor,
# run/client and its data files); SECONDS (default 10) is how long the player stands at the
# spawn point or a view is measured; MAP.vxl, when given, is measured as well as the
# generated map. The environment:
#   SECTIONS    which parts run, in this order (default "frames ready browser cases changes")
#   BASELINE    a second Release build (the client before a change): the frames and ready
#               sections run it beside BUILD_DIR, case by case, and print both
#   SIZES       window sizes (default "800x600 1920x1080")
#   CORES       the cores the client and the floor program are pinned to in the frames and
#               ready sections (taskset list, default 0-3); LP_NUM_THREADS, llvmpipe's
#               rasteriser threads, is set to their number
#   FPS         the frame cap of the frames and ready sections (default 60: vsync = 60; under
#               Xvfb vsync = 1 caps nothing)
#   REPEAT      rounds of the frames section (default 2), READY_RUNS connects per build of
#               the ready section (default 10)
#   BOUNDS      1 (default): the frames section also measures, per size and view, the frames
#               of a perfect per-chunk and a perfect per-quad culler ("chunks", "quads": the
#               client drawing only what its quad probe saw show a pixel, TOLVANE_PROBE_DRAW)
#   VIEWS       the views of the frames section, "name=X,Y,Z,YAW,PITCH" (render coordinates,
#               radians, held with TOLVANE_VIEW) or "name" alone for the player's own spawn
#               view; default, for the generated map of seed 1: the spawn view (team 1 at
#               (32.5, 208.5) looking +X), a hill rising right in front (476.5, 18.6, 127.5
#               looking +X) and the spawn point looking straight down
#   CHANGES     map changes of the memory run (default 10), CYCLE (default 8) the seconds
#               between them, CYCLE_MAPS (default unset: a new map each time) how many maps the
#               changes go round (1: the same map each time, which shows growth apart from the
#               maps' own sizes)
#   VSYNC       the client's vsync setting in the cases and changes sections (default 0,
#               uncapped; 60: a cap of 60 frames per second)
#
# Prints, with the load average at the start of each run:
#   - frames: for each size, the floors measured by tools/frame_floor on the same cores and
#     display (an empty frame: clear and swap; one window-filling quad through the client's
#     chunk fog; the same quad through the fog gradient texture), then for each view (and build) the CPU per frame of the whole process (the
#     client's "Frame figures" lines, TOLVANE_FRAME_FIGURES) as a multiple of each floor,
#     the main thread's and the chunk pass's share, the quads submitted per frame, the frame
#     rate and the frame-time median and 99th percentile; and, in a run of its own with the
#     quad-id probe (TOLVANE_QUAD_PROBE), the quads submitted, those that show a pixel and
#     what a perfect per-chunk culler would submit;
#   - ready: connect-to-playable with the map downloaded at the last size, READY_RUNS times
#     per build, sorted, with the 90th percentile;
#   - browser: the client alone in the server browser: resident memory (VmRSS) and CPU use (per
#     cent of one core, from /proc/PID/stat over SECONDS);
#   - cases: for each map, window size and meshing (per block, greedy), with the map
#     downloaded: connect-to-playable (the client's "World ready after ... s": from
#     network_connect to the first shown frame with every chunk of the map meshed), the frame
#     times at the spawn point (the client's "Frame times over ..." line, median and 99th
#     percentile, logged when the player leaves with escape and Y), resident memory after the
#     stay and CPU use during it; then the generated map once more from cache/ (greedy, first
#     size);
#   - changes: for each meshing, resident memory after the first map and after each of
#     CHANGES map changes (the practice server's --map-cycle; the client meshes every new
#     map). The maps differ in size: bench/map_sizes_bench gives each one's chunk meshes and
#     colour lists, which this series follows.
# Needs Xvfb, xdotool and taskset. Not a test: it asserts nothing, it measures.
set -u
BUILD=$(cd "${1:-build-rel}" && pwd)
SECONDS_AT_SPAWN=${2:-10}
MAP_FILE=""
if [ -n "${3:-}" ]; then
    MAP_FILE=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
    [ -f "$MAP_FILE" ] || { echo "no map file $3" >&2; exit 1; }
fi
SECTIONS=${SECTIONS:-"frames ready browser cases changes"}
BASELINE=${BASELINE:+$(cd "$BASELINE" && pwd)}
CORES=${CORES:-0-3}
FPS=${FPS:-60}
REPEAT=${REPEAT:-2}
READY_RUNS=${READY_RUNS:-10}
VIEWS=${VIEWS:-"spawn hill=476.5,18.6,127.5,1.5707,1.5707 down=32.5,15.5,208.5,1.5707,3.14"}
CHANGES=${CHANGES:-10}
CYCLE=${CYCLE:-8}
CYCLE_MAPS=${CYCLE_MAPS:-}
SIZES=${SIZES:-"800x600 1920x1080"}
VSYNC=${VSYNC:-0}
SERVER="$BUILD/tools/practice_server"
CLIENT="$BUILD/run/client"
for f in "$SERVER" "$CLIENT" "$BUILD/tools/frame_floor" ${BASELINE:+"$BASELINE/run/client"}; do
    [ -x "$f" ] || { echo "missing $f (build BUILD_DIR with -DCMAKE_BUILD_TYPE=Release)" >&2; exit 1; }
done

. "$(dirname "$0")/stage.sh"
# Large enough for every window size.
bench_stage tolvane_figures 1920x1200x24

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

# A client directory with its own config.ini: dir greedy width height [vsync]
client_dir() {
    mkdir -p "$1/cache"
    for d in kv6 png wav fonts; do ln -s "$BUILD/run/$d" "$1/$d"; done
    cat > "$1/config.ini" <<EOF
[client]
name = Bench
xres = $3
yres = $4
windowed = 1
vsync = ${5:-$VSYNC}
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

start_client() {  # dir args... (CLIENT_PROGRAM, when set, instead of the build's client)
    local dir=$1
    shift
    (cd "$dir" && exec ${PIN[@]+"${PIN[@]}"} "${CLIENT_PROGRAM:-$CLIENT}" "$@" > "$dir/client.log" 2>&1) &
    CLIENT_PID=$!
    PIDS+=($CLIENT_PID)
}

stop_pair() {
    kill "$CLIENT_PID" "$SERVER_PID" 2>/dev/null
    wait "$CLIENT_PID" "$SERVER_PID" 2>/dev/null
}


# ---------------------------------------------------------------------------
# Frames: floors, views, the quad probe
# ---------------------------------------------------------------------------
core_count() {  # taskset list: how many cores it names
    local n=0 part
    for part in ${1//,/ }; do
        if [[ $part == *-* ]]; then n=$((n + ${part#*-} - ${part%-*} + 1)); else n=$((n + 1)); fi
    done
    echo $n
}

# CPU per frame of the floor program: mode width height -> ms
run_floor() {
    local out
    out=$(LP_NUM_THREADS=$LP_THREADS taskset -c "$CORES" "$BUILD/tools/frame_floor" "$2" "$3" "$1" "$SECONDS_AT_SPAWN" "$FPS")
    echo "$out" >&2
    echo "$out" | sed 's/.*CPU per frame \([0-9.]*\) ms.*/\1/'
}

# The TOLVANE_VIEW text of a view of VIEWS ("name=x,y,z,yaw,pitch"; "" for "name" alone, the
# player's own spawn view).
view_text() {
    case "$1" in
    *=*) local v=${1#*=}; echo "${v//,/ }" ;;
    *) echo "" ;;
    esac
}

# Joins the practice server with the client of build in dir at width x height, the view held
# when there is one; waits for the world and the spawn. Sets WIN. build dir width height view
# extra-env...
join_view() {
    local build=$1 dir=$2 w=$3 h=$4 view=$5
    shift 5
    local port=$((33000 + RANDOM % 2000))
    client_dir "$dir" 1 "$w" "$h" "$FPS"
    start_server "$dir" "$port" || return 1
    local envs=(LP_NUM_THREADS="$LP_THREADS" "$@")
    [ -n "$view" ] && envs+=(TOLVANE_VIEW="$view")
    PIN=(env "${envs[@]}" taskset -c "$CORES")
    CLIENT_PROGRAM="$build/run/client" start_client "$dir" "-zel://127.0.0.1:$port"
    PIN=()
    WIN=$(window_of "$CLIENT_PID")
    wait_log "$dir/client.log" "World ready after" 60 || return 1
    spawn "$WIN" "$dir/server.log" 1
}

figures_line() { grep -o "Frame figures:.*" "$1" | tail -1; }

# One view measured: label build width height view empty-floor fog-floor texture-fog-floor
run_view() {
    local label=$1 build=$2 w=$3 h=$4 view=$5 empty=$6 fogq=$7 fogt=$8 load
    local name=${view%%=*}
    local dir="$WORK/view_${name}_${label}_${w}x${h}_$ROUND"
    load=$(load_now)
    join_view "$build" "$dir" "$w" "$h" "$(view_text "$view")" TOLVANE_FRAME_FIGURES=15 ${VIEW_ENV[@]+"${VIEW_ENV[@]}"} ||
        { echo "$name $label: no world"; stop_pair; return; }
    # With the probe's own drawing, the measured frames come after the probe.
    [[ "${VIEW_ENV[*]-}" == *TOLVANE_QUAD_PROBE* ]] && wait_log "$dir/client.log" "Quad probe" 60
    sleep 2
    local a b
    a=$(figures_line "$dir/client.log")
    sleep "$SECONDS_AT_SPAWN"
    b=$(figures_line "$dir/client.log")
    xdotool key --window "$WIN" Escape; sleep 0.3
    xdotool key --window "$WIN" y
    wait_log "$dir/client.log" "Frame times over" 10
    local frames
    frames=$(grep -o "Frame times over.*" "$dir/client.log" | tail -1 | sed 's/Frame times over //')
    local where
    where=$(grep -o "spawned for team [0-9]* at ([-0-9., ]*)" "$dir/server.log" | tail -1)
    stop_pair
    [ "$ROUND" = 1 ] && [ "$label" != before ] && echo "$name $label: $where${view#$name}"
    echo "$a|$b|$frames|$empty|$fogq|$load|$fogt" | awk -F'|' -v name="$name" -v label="$label" -v size="${w}x${h}" '
        function field(line, key,   m) { match(line, key " [0-9.]+"); return substr(line, RSTART + length(key) + 1, RLENGTH - length(key) - 1) + 0 }
        function num(line, key,   m) { match(line, "[0-9.]+ " key); return substr(line, RSTART, RLENGTH - length(key) - 1) + 0 }
        {
            n = field($2, "frame") - field($1, "frame")
            if (n <= 0) { printf "%-6s %9s %-6s | no frames counted\n", name, size, label; exit }
            cpu = (field($2, "process") - field($1, "process")) * 1000 / n
            main = (field($2, "main thread") - field($1, "main thread")) * 1000 / n
            chunk = (field($2, "chunk pass") - field($1, "chunk pass")) * 1000 / n
            quads = (num($2, "chunk quads") - num($1, "chunk quads")) / n
            match($3, "median [0-9.]+"); med = substr($3, RSTART + 7, RLENGTH - 7) + 0
            match($3, "percentile [0-9.]+"); p99 = substr($3, RSTART + 11, RLENGTH - 11) + 0
            printf "%-6s %9s %-6s | CPU/frame %6.2f ms = %5.2fx empty, %5.2fx fog quad, %5.2fx texture-fog quad | main thread %5.2f ms, chunk pass %5.2f ms | %6.0f quads/frame | frame median %5.2f ms, p99 %5.2f ms (%.2fx) | load %s\n",
                name, size, label, cpu, cpu / $4, cpu / $5, cpu / $7, main, chunk, quads, med, p99, (med > 0 ? p99 / med : 0), $6
        }'
}

# The quad probe of one view: label build width height view
run_probe() {
    local label=$1 build=$2 w=$3 h=$4 view=$5
    local name=${view%%=*}
    local dir="$WORK/probe_${name}_${label}_${w}x${h}_$ROUND"
    join_view "$build" "$dir" "$w" "$h" "$(view_text "$view")" TOLVANE_QUAD_PROBE=30 ||
        { echo "$name $label: no world"; stop_pair; return; }
    wait_log "$dir/client.log" "Quad probe" 60
    local line
    line=$(grep -o "Quad probe:.*" "$dir/client.log" | tail -1)
    stop_pair
    echo "$line" | awk -v name="$name" -v label="$label" -v size="${w}x${h}" '
        function num(line, key) { match(line, "[0-9]+ " key); return substr(line, RSTART, RLENGTH - length(key) - 1) + 0 }
        {
            s = num($0, "quads submitted"); v = num($0, "show a pixel"); o = num($0, "by a per-chunk oracle")
            a = num($0, "without culling"); l = num($0, "shown quads culled")
            f = num($0, "with the chunks wholly in the fog"); if (f == 0) f = o
            if (s == 0) { printf "%-6s %9s %-6s | probe: %s\n", name, size, label, $0; exit }
            printf "%-6s %9s %-6s | quads submitted %6d (without culling %6d), showing a pixel %6d (%.1fx), per-chunk oracle %6d (%.2fx; %d, %.2fx, counting chunks wholly in the fog) | shown but culled %d\n",
                name, size, label, s, a, v, (v ? s / v : 0), o, (o ? s / o : 0), f, (f ? s / f : 0), l
        }'
}

run_frames() {
    LP_THREADS=$(core_count "$CORES")
    echo "== frames: llvmpipe LP_NUM_THREADS=$LP_THREADS, client and floor pinned to cores $CORES (taskset), frame cap $FPS fps (vsync = $FPS), greedy meshing, texture fog setting (smooth_fog = 0)"
    local builds=("after=$BUILD")
    [ -n "$BASELINE" ] && builds=("before=$BASELINE" "after=$BUILD")
    for size in $SIZES; do
        local w=${size%x*} h=${size#*x}
        for ROUND in $(seq 1 "$REPEAT"); do
            local empty fogq fogt
            echo "-- $size, round $ROUND, load $(load_now)"
            empty=$(run_floor empty "$w" "$h")
            fogq=$(run_floor fog "$w" "$h")
            fogt=$(run_floor fogtex "$w" "$h")
            for view in $VIEWS; do
                for b in "${builds[@]}"; do
                    run_view "${b%%=*}" "${b#*=}" "$w" "$h" "$view" "$empty" "$fogq" "$fogt"
                done
            done
        done
        # What perfect culling would reach: the frames drawing only the chunks, or only the
        # quads, that the probe saw show a pixel (the after build).
        if [ "${BOUNDS:-1}" = 1 ]; then
            ROUND=bound
            local empty fogq fogt
            empty=$(run_floor empty "$w" "$h")
            fogq=$(run_floor fog "$w" "$h")
            fogt=$(run_floor fogtex "$w" "$h")
            for view in $VIEWS; do
                for oracle in chunks quads; do
                    VIEW_ENV=(TOLVANE_QUAD_PROBE=30 TOLVANE_PROBE_DRAW=$oracle)
                    run_view "$oracle" "$BUILD" "$w" "$h" "$view" "$empty" "$fogq" "$fogt"
                    VIEW_ENV=()
                done
            done
        fi
        ROUND=probe
        for view in $VIEWS; do
            for b in "${builds[@]}"; do
                run_probe "${b%%=*}" "${b#*=}" "$w" "$h" "$view"
            done
        done
    done
}

# Connect-to-playable from a download, READY_RUNS times per build, at the last size.
run_ready() {
    LP_THREADS=$(core_count "$CORES")
    local size=${SIZES##* } builds=("after=$BUILD")
    [ -n "$BASELINE" ] && builds=("before=$BASELINE" "after=$BUILD")
    local w=${size%x*} h=${size#*x}
    echo "== ready: $size, downloaded, cores $CORES, LP_NUM_THREADS=$LP_THREADS, frame cap $FPS fps, load $(load_now)"
    declare -A times
    for n in $(seq 1 "$READY_RUNS"); do
        for b in "${builds[@]}"; do
            local dir="$WORK/ready_${b%%=*}_$n" port=$((33000 + RANDOM % 2000))
            client_dir "$dir" 1 "$w" "$h" "$FPS"
            start_server "$dir" "$port" || continue
            PIN=(env LP_NUM_THREADS="$LP_THREADS" taskset -c "$CORES")
            CLIENT_PROGRAM="${b#*=}/run/client" start_client "$dir" "-zel://127.0.0.1:$port"
            PIN=()
            wait_log "$dir/client.log" "World ready after" 60
            times[${b%%=*}]+="$(grep -o "World ready after [0-9.]*" "$dir/client.log" | head -1 | awk '{print $4}') "
            stop_pair
        done
    done
    for b in "${builds[@]}"; do
        echo "${times[${b%%=*}]}" | tr ' ' '\n' | grep . | sort -n | awk -v label="${b%%=*}" '
            { t[NR] = $1 } END { i = int(0.9 * NR + 0.999); if (i < 1) i = 1
                s = ""; for (k = 1; k <= NR; k++) s = s " " t[k]
                printf "world ready %-6s | %d runs, sorted (s):%s | 90th percentile %s s\n", label, NR, s, t[i] }'
    done
    echo "(load after: $(load_now))"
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

echo "Build: $BUILD${BASELINE:+ (before: $BASELINE)}"
echo "Renderer: $(cd "$WORK" && glxinfo -B 2>/dev/null | grep -o 'llvmpipe[^)]*)' | head -1)"
PIN=()
VIEW_ENV=()
CASE_MAP=""
for section in $SECTIONS; do
    case $section in
    frames) run_frames ;;
    ready) run_ready ;;
    browser) run_browser ;;
    cases)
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
        ;;
    changes)
        for greedy in 0 1; do
            run_changes "$greedy"
        done
        ;;
    *) echo "unknown section $section" >&2 ;;
    esac
done
