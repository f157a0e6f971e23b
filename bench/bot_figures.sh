#!/bin/bash
# What bots cost on the machine they share with the client: the practice server of a
# Release build with 1, 8 and 31 bots (each a process of tools/bot playing at the game's 60
# steps a second), with the real client joined beside them under Xvfb at a fixed frame cap.
#
#   bench/bot_figures.sh [BUILD_DIR] [SECONDS]
#
# BUILD_DIR (default build-rel) holds a Release build (tools/practice_server, tools/bot,
# tools/mapgen, run/client and its data files); SECONDS (default 30) is how long each case
# is measured, after the bots have joined and planned their first ways. The environment:
#   COUNTS   the bot counts (default "1 8 31")
#   MAPS     "generated" (the generator's map of seed 1 as the server makes it) and/or
#            "saved" (the map of seed 2 written to a VXL file by tools/mapgen and served from
#            the file), default both
#   CLIENT   1 (default): the client plays beside the bots (joined to team 1, standing);
#            0: the bots alone
#   FPS      the client's frame cap (default 60: vsync = 60)
#   SKILL    the bots' skill (default normal)
#
# Prints, per map and count, with the load average at the start of the case:
#   - CPU per bot in per cent of one core (mean and the busiest bot, utime + stime from
#     /proc/PID/stat over SECONDS), and all bots together in cores;
#   - resident memory per bot (VmRSS: mean and the largest) and all bots together;
#   - the server's CPU, and the client's CPU and resident memory;
#   - the path planner's time per query, over every search the bots finished in the whole
#     run (they write it when the server stops them, TOLVANE_BOT_FIGURES): the count, the
#     median, the 90th percentile and the worst.
# Needs Xvfb and xdotool (for the client). Not a test: it asserts nothing, it measures.
set -u
BUILD=$(cd "${1:-build-rel}" && pwd)
MEASURE=${2:-30}
COUNTS=${COUNTS:-"1 8 31"}
MAPS=${MAPS:-"generated saved"}
WITH_CLIENT=${CLIENT:-1}
FPS=${FPS:-60}
SKILL=${SKILL:-normal}
SERVER="$BUILD/tools/practice_server"
BOT="$BUILD/tools/bot"
CLIENT_PROGRAM="$BUILD/run/client"
for f in "$SERVER" "$BOT" "$BUILD/tools/mapgen" "$CLIENT_PROGRAM"; do
    [ -x "$f" ] || { echo "missing $f (build BUILD_DIR with -DCMAKE_BUILD_TYPE=Release)" >&2; exit 1; }
done

. "$(dirname "$0")/stage.sh"
bench_stage tolvane_bot_figures 1024x768x24

load_now() { awk '{print $1, $2, $3}' /proc/loadavg; }
ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }

# The server's bots: its children running the bot program.
bot_pids() {  # server pid
    local p
    for p in $(pgrep -P "$1"); do
        [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = "$(readlink -f "$BOT")" ] && echo "$p"
    done
}

client_join() {  # dir port
    local dir=$1
    mkdir -p "$dir/cache"
    for d in kv6 png wav fonts; do ln -s "$BUILD/run/$d" "$dir/$d"; done
    cat > "$dir/config.ini" <<EOF
[client]
name = Bench
xres = 800
yres = 600
windowed = 1
vsync = $FPS
lan_discovery_host = 127.0.0.1
EOF
    (cd "$dir" && exec "$CLIENT_PROGRAM" "-zel://127.0.0.1:$2" > "$dir/client.log" 2>&1) &
    CLIENT_PID=$!
    PIDS+=($CLIENT_PID)
    wait_log "$dir/client.log" "World ready after" 120 || { echo "the client shows no world" >&2; return 1; }
    local win=""
    for _ in $(seq 1 100); do
        win=$(xdotool search --pid "$CLIENT_PID" 2>/dev/null | head -1)
        [ -n "$win" ] && break
        sleep 0.1
    done
    for _ in 1 2 3 4 5; do
        xdotool key --window "$win" 1; sleep 0.3
        xdotool key --window "$win" 1
        wait_count "$dir/server.log" "Bench spawned for team" 1 2 && return 0
    done
    return 1
}

# Percentile p (0..100) of the numbers on stdin, in milliseconds from seconds.
percentile() {
    sort -g | awk -v p="$1" '{v[NR] = $1} END {
        if (NR == 0) { print "-"; exit }
        i = int((NR - 1) * p / 100 + 0.5) + 1; printf "%.2f", v[i] * 1000 }'
}

run_case() {  # map count
    local map=$1 n=$2 dir="$WORK/${1}_$2" port=$((34000 + RANDOM % 2000)) load hz
    mkdir -p "$dir/figures"
    load=$(load_now)
    local map_flag=()
    [ "$map" = saved ] && map_flag=(--map "$WORK/saved.vxl")
    (cd "$dir" && TOLVANE_BOT_FIGURES="$dir/figures" exec "$SERVER" --port "$port" ${map_flag[@]+"${map_flag[@]}"} \
        --cache-dir "$dir/cache" --bots "$n" --bot-skill "$SKILL" --bot-program "$BOT" > "$dir/server.log" 2>&1) &
    local server=$!
    PIDS+=($server)
    wait_log "$dir/server.log" "practice server" 60 || { echo "$map $n: no server"; return; }
    CLIENT_PID=""
    if [ "$WITH_CLIENT" = 1 ]; then
        client_join "$dir" "$port" || { echo "$map $n: the client did not join"; kill "$server"; return; }
    fi
    wait_count "$dir/server.log" "Bot .* spawned for team" "$n" 120 || echo "$map $n: not every bot joined" >&2
    sleep 10  # first ways planned, the first fights begun
    local pids a=() b=() i
    pids=($(bot_pids "$server"))
    hz=$(getconf CLK_TCK)
    for p in "${pids[@]}"; do a+=("$(ticks "$p")"); done
    local sa ca sb cb
    sa=$(ticks "$server")
    ca=$([ -n "$CLIENT_PID" ] && ticks "$CLIENT_PID" || echo 0)
    sleep "$MEASURE"
    for p in "${pids[@]}"; do b+=("$(ticks "$p")"); done
    sb=$(ticks "$server")
    cb=$([ -n "$CLIENT_PID" ] && ticks "$CLIENT_PID" || echo 0)
    local rss=() cpu=()
    for i in "${!pids[@]}"; do
        cpu+=("$(awk -v a="${a[$i]}" -v b="${b[$i]}" -v hz="$hz" -v s="$MEASURE" 'BEGIN {print (b - a) * 100 / hz / s}')")
        rss+=("$(rss_kb "${pids[$i]}")")
    done
    local client_text="no client"
    if [ -n "$CLIENT_PID" ]; then
        client_text=$(awk -v a="$ca" -v b="$cb" -v hz="$hz" -v s="$MEASURE" -v r="$(rss_kb "$CLIENT_PID")" \
            'BEGIN {printf "client CPU %.1f %%, VmRSS %.0f MB", (b - a) * 100 / hz / s, r / 1024}')
    fi
    printf "%-9s %2d bots (%d running) | CPU per bot %s | VmRSS per bot %s | server CPU %s | %s | load %s\n" \
        "$map" "$n" "${#pids[@]}" \
        "$(printf '%s\n' "${cpu[@]}" | awk '{s += $1; if ($1 > m) m = $1} END {printf "%.1f %% mean, %.1f %% most, %.2f cores all", s / NR, m, s / 100}')" \
        "$(printf '%s\n' "${rss[@]}" | awk '{s += $1; if ($1 > m) m = $1} END {printf "%.1f MB mean, %.1f MB most, %.0f MB all", s / NR / 1024, m / 1024, s / 1024}')" \
        "$(awk -v a="$sa" -v b="$sb" -v hz="$hz" -v s="$MEASURE" 'BEGIN {printf "%.1f %%", (b - a) * 100 / hz / s}')" \
        "$client_text" "$load"
    [ -n "$CLIENT_PID" ] && kill "$CLIENT_PID" 2>/dev/null && wait "$CLIENT_PID" 2>/dev/null
    kill -TERM "$server"
    wait "$server" 2>/dev/null
    local times
    times=$(cat "$dir"/figures/bot-*.txt 2>/dev/null | awk '/^search_times/ {for (i = 2; i <= NF; i++) print $i}')
    printf "          planner per query: %s searches, median %s ms, 90 %% %s ms, worst %s ms\n" \
        "$(echo -n "$times" | grep -c .)" "$(echo "$times" | percentile 50)" "$(echo "$times" | percentile 90)" \
        "$(echo "$times" | percentile 100)"
}

"$BUILD/tools/mapgen" "$WORK/saved.vxl" 2 >/dev/null || { echo "mapgen failed" >&2; exit 1; }
echo "== bots at skill $SKILL, ${MEASURE} s per case, client: $([ "$WITH_CLIENT" = 1 ] && echo "joined, vsync = $FPS" || echo none), $(nproc) cores"
for map in $MAPS; do
    for n in $COUNTS; do
        run_case "$map" "$n"
    done
done
