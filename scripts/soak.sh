#!/usr/bin/env bash
# A sanitizer soak of a whole game: the AddressSanitizer/UBSan build of the practice server
# and of two clients, played by script for the given number of minutes (default 10), with
# a map change at about half time.
#
#   scripts/soak.sh [minutes]
#
# Each client has its own X display (so each keeps the keyboard and mouse focus), its own
# directory and config.ini, and joins a team of its own. Each plays its sound through
# OpenAL Soft's file-writing backend (ALSOFT_CONF), into sound.wav in its directory, so that
# the sound code is soaked too. The script then walks, jumps, looks
# around, digs, builds, shoots, reloads, throws grenades and takes screenshots (F5) with each
# in a loop, joining
# again whenever the server has not spawned it on the current map. Every 10 s it records the
# clients' resident memory (VmRSS) in rss.csv. At the end the clients get SIGTERM (they close
# their window and leave through the normal exit path, so LeakSanitizer runs), then the
# server does.
#
# It fails (exit status 1, with the reasons) when any output holds an AddressSanitizer,
# UBSan or LeakSanitizer report, a client crashed or exited non-zero, a client ran without
# sound, wrote no sound or left its sound device open, a client did not see
# the map change or did not join again after it, or a client's memory grew: the mean RSS of
# the last window (a minute; a sixth of the run for short runs) above the mean of the window
# after the second map was ready by more than RSS_MARGIN_PERCENT (default 5), or above the
# window after the first map was ready by more than RSS_MARGIN_FIRST_PERCENT (default 15:
# the second map is another map, and its meshes take another amount of memory); and the
# last window on the first map above the window after it was ready by more than
# RSS_MARGIN_PERCENT. The 5 % (about 15 MB of the 270-330 MB an ASan client holds) is
# several times the spread of a window's mean: the 10 s samples of a steady stay vary by a
# standard deviation of 5-8 MB. Everything is kept in <build>/soak/<date-time>/ (outputs,
# logs, screenshots, rss.csv, summary.txt).
#
# Environment: SOAK_BUILD_DIR (default build-test, configured with -DCMAKE_BUILD_TYPE=Sanitize
# and built if needed), RSS_MARGIN_PERCENT, RSS_MARGIN_FIRST_PERCENT.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
MINUTES=${1:-10}
BUILD=${SOAK_BUILD_DIR:-build-test}
case $BUILD in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac

if ! [[ $MINUTES =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [minutes]   (a whole number, default 10)" >&2
  exit 2
fi

# --- Outside X: build, then run the rest under a display of its own -------------------
if [ -z "${SOAK_UNDER_XVFB:-}" ]; then
  for tool in xvfb-run xdotool cmake ninja python3; do
    command -v "$tool" >/dev/null || { echo "soak: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
  done
  if [ ! -f "$BUILD/build.ninja" ]; then
    echo "== configure $BUILD (Sanitize)"
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize >/dev/null || exit 1
  fi
  if ! grep -q '^CMAKE_BUILD_TYPE:STRING=Sanitize$' "$BUILD/CMakeCache.txt"; then
    echo "soak: $BUILD is not a Sanitize build" >&2
    exit 2
  fi
  echo "== build $BUILD"
  cmake --build "$BUILD" -j4 || exit 1   # everything: the run directory's data files too
  exec env SOAK_UNDER_XVFB=1 xvfb-run -a -s "-screen 0 1024x768x24 -noreset" "$0" "$@"
fi

# --- Under X -----------------------------------------------------------------------------
DURATION=$((MINUTES * 60))
CYCLE=$((DURATION / 2 + 10))   # one map change, a little after half time
WINDOW=$((DURATION >= 360 ? 60 : DURATION / 6))
RSS_MARGIN=${RSS_MARGIN_PERCENT:-5}
RSS_MARGIN_FIRST=${RSS_MARGIN_FIRST_PERCENT:-15}
CLIENT="$BUILD/run/client"
SERVER="$BUILD/tools/practice_server"
OUT="$BUILD/soak/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$OUT"
START=$(date +%s)
END=$((START + DURATION))

log() { echo "[soak $(( $(date +%s) - START ))s] $*"; }

# Leak checking in every process. Mesa loads its driver with dlopen and unloads it at exit,
# after which LeakSanitizer cannot name the driver's own allocations: preloading keeps them
# mapped so that the system-library suppressions in tests/lsan.supp apply. The quarantine of
# freed memory is kept smaller than ASan's 256 MB so that its filling up does not read as
# growth.
LIBASAN=$(ldd "$CLIENT" | awk '/libasan/ {print $3; exit}')
PRELOAD=$LIBASAN
for lib in /usr/lib/x86_64-linux-gnu/libGLX_mesa.so.0 /usr/lib/x86_64-linux-gnu/dri/swrast_dri.so; do
  [ -e "$lib" ] && PRELOAD="$PRELOAD $lib"
done
SAN_OPTIONS="detect_leaks=1:quarantine_size_mb=32"
export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1"

CLIENTS=(a b)
declare -A NAME=([a]=SoakA [b]=SoakB)
declare -A JOIN_KEYS=([a]="1 1" [b]="2 2")   # team 1, rifle; team 2, SMG
declare -A DISP XAUTH PID WIN STATUS
SERVER_PID=""
HOLDER_PID=""

# The second display lives as long as the command it runs: ending that lets xvfb-run stop
# its X server and remove its files.
stop_display_b() {
  [ -n "$HOLDER_PID" ] || return
  [ -f "$OUT/b/holder.pid" ] && kill "$(cat "$OUT/b/holder.pid")" 2>/dev/null
  wait "$HOLDER_PID" 2>/dev/null
  HOLDER_PID=""
}

cleanup() {
  for c in "${CLIENTS[@]}"; do
    [ -n "${PID[$c]:-}" ] && kill -KILL "${PID[$c]}" 2>/dev/null
  done
  [ -n "$SERVER_PID" ] && kill -KILL "$SERVER_PID" 2>/dev/null
  stop_display_b
  [ -n "${SAMPLER_PID:-}" ] && kill "$SAMPLER_PID" 2>/dev/null
  for p in "${PLAYER_PIDS[@]:-}"; do [ -n "$p" ] && kill "$p" 2>/dev/null; done
}
trap cleanup EXIT
trap 'echo "soak: interrupted"; exit 1' INT TERM

# xdo CLIENT ARGS...: xdotool on the client's display.
xdo() {
  local c=$1
  shift
  DISPLAY=${DISP[$c]} XAUTHORITY=${XAUTH[$c]} xdotool "$@" >/dev/null 2>&1
}
key() { xdo "$1" key --window "${WIN[$1]}" "$2"; }
hold() { xdo "$1" keydown --window "${WIN[$1]}" "$2"; sleep "$3"; xdo "$1" keyup --window "${WIN[$1]}" "$2"; }
# look CLIENT DX DY TIMES: relative mouse moves of DX, DY pixels (0.002 rad per pixel). A
# move can get lost while the client is busy, so the pitch drifts; 18 moves of 60 pixels
# down reach the limit (straight down), and 12 back up leave the view a little below level.
look() {
  xdo "$1" windowfocus "${WIN[$1]}"
  for ((i = 0; i < $4; i++)); do
    xdo "$1" mousemove_relative -- "$2" "$3"
    sleep 0.05
  done
}
click() { xdo "$1" mousedown "$2"; sleep "$3"; xdo "$1" mouseup "$2"; }

# The number of map changes the server has made so far.
map_changes() { grep -c "map changed to" "$OUT/server.out"; }
# True when the server spawned the client's player since its last map change.
spawned_on_current_map() {
  awk -v who="${NAME[$1]} spawned for team" '
    /map changed to/ { s = 0 }
    index($0, who)   { s = 1 }
    END              { exit !s }' "$OUT/server.out"
}

# --- Server --------------------------------------------------------------------------------
ASAN_OPTIONS=$SAN_OPTIONS "$SERVER" --port 0 --seed 1 --respawn 3 --map-cycle "$CYCLE" \
  --name "Tolvane soak" >"$OUT/server.out" 2>&1 &
SERVER_PID=$!
PORT=""
for ((i = 0; i < 300; i++)); do
  PORT=$(sed -n 's/.*practice server ".*" on 127\.0\.0\.1 port \([0-9]*\),.*/\1/p' "$OUT/server.out")
  [ -n "$PORT" ] && break
  sleep 0.1
done
if [ -z "$PORT" ]; then
  echo "soak: the practice server did not start"; cat "$OUT/server.out"; exit 1
fi
log "practice server on port $PORT (pid $SERVER_PID), map change every $CYCLE s"

# --- Displays: a's is this script's, b gets a second one ----------------------------------
DISP[a]=$DISPLAY
XAUTH[a]=${XAUTHORITY:-}
mkdir -p "$OUT/b"
xvfb-run -a -s "-screen 0 1024x768x24 -noreset" sh -c \
  'echo $$ > "$1/holder.pid"; printf "%s\n%s\n" "$DISPLAY" "${XAUTHORITY:-}" > "$1/display.tmp"; mv "$1/display.tmp" "$1/display"; exec sleep 100000' \
  sh "$OUT/b" >"$OUT/b/xvfb.out" 2>&1 &
HOLDER_PID=$!
for ((i = 0; i < 200; i++)); do
  [ -f "$OUT/b/display" ] && break
  sleep 0.1
done
[ -f "$OUT/b/display" ] || { echo "soak: no second display"; cat "$OUT/b/xvfb.out"; exit 1; }
DISP[b]=$(sed -n 1p "$OUT/b/display")
XAUTH[b]=$(sed -n 2p "$OUT/b/display")
log "displays: a on ${DISP[a]}, b on ${DISP[b]}"

# --- Clients -------------------------------------------------------------------------------
for c in "${CLIENTS[@]}"; do
  dir="$OUT/$c"
  mkdir -p "$dir"
  for d in kv6 png wav fonts; do ln -sfn "$BUILD/run/$d" "$dir/$d"; done
  # mouse_sensitivity 5: the built-in default turns the view far too little per pixel.
  # vsync 60: a 60 frames/s cap, so that two software-rendered clients leave the server and
  # the script some processor time.
  cat >"$dir/config.ini" <<EOF
[client]
name = ${NAME[$c]}
xres = 800
yres = 600
windowed = 1
vsync = 60
mouse_sensitivity = 5
lan_discovery_host = 127.0.0.1
EOF
  # No sound card here: the wave backend plays in real time into a file instead.
  cat >"$dir/alsoft.conf" <<EOF
[general]
drivers = wave
channels = mono
sample-type = int16
frequency = 22050
[wave]
file = $dir/sound.wav
EOF
  (cd "$dir" && DISPLAY=${DISP[$c]} XAUTHORITY=${XAUTH[$c]} LD_PRELOAD=$PRELOAD ASAN_OPTIONS=$SAN_OPTIONS \
    ALSOFT_CONF="$dir/alsoft.conf" exec "$CLIENT" "-zel://127.0.0.1:$PORT" >"$dir/client.out" 2>&1) &
  PID[$c]=$!
done
for c in "${CLIENTS[@]}"; do
  for ((i = 0; i < 300; i++)); do
    WIN[$c]=$(DISPLAY=${DISP[$c]} XAUTHORITY=${XAUTH[$c]} xdotool search --onlyvisible --pid "${PID[$c]}" 2>/dev/null | head -1)
    [ -n "${WIN[$c]}" ] && break
    kill -0 "${PID[$c]}" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "${WIN[$c]}" ]; then
    echo "soak: client $c has no window"; tail -20 "$OUT/$c/client.out"; exit 1
  fi
  log "client $c: pid ${PID[$c]}, window ${WIN[$c]}"
done

# --- Memory samples ------------------------------------------------------------------------
(
  echo "seconds,client,rss_kb,maps_ready" >"$OUT/rss.csv"
  while [ "$(date +%s)" -lt "$END" ]; do
    t=$(( $(date +%s) - START ))
    for c in "${CLIENTS[@]}"; do
      rss=$(awk '/^VmRSS:/ {print $2}' "/proc/${PID[$c]}/status" 2>/dev/null)
      [ -n "$rss" ] || continue
      ready=$(grep -c "World ready" "$OUT/$c/client.out")
      echo "$t,$c,$rss,$ready" >>"$OUT/rss.csv"
    done
    sleep 10
  done
) &
SAMPLER_PID=$!

# --- Scripted play -------------------------------------------------------------------------
# Team and weapon menus both take a digit; a press made while a menu is still coming up is
# lost, so the pair is repeated until the server has spawned the player.
join() {
  local c=$1 k1 k2
  read -r k1 k2 <<<"${JOIN_KEYS[$c]}"
  key "$c" "$k1"
  sleep 0.7
  key "$c" "$k2"
  sleep 2
}

play() {
  local c=$1 step=0
  while [ "$(date +%s)" -lt "$END" ] && kill -0 "${PID[$c]}" 2>/dev/null; do
    if ! grep -q "World ready" "$OUT/$c/client.out"; then
      sleep 1
      continue
    fi
    if ! spawned_on_current_map "$c"; then
      join "$c"
      continue
    fi
    case $((step % 10)) in
      0) hold "$c" w 2; key "$c" space; hold "$c" w 1 ;;                  # walk and jump
      1) hold "$c" a 1; hold "$c" d 1; hold "$c" s 1 ;;                   # strafe, back
      2) look "$c" 0 60 18; look "$c" 0 -60 12                            # level the view
         look "$c" 60 0 8; look "$c" -30 -10 6; look "$c" 0 10 6 ;;       # and look around
      3) key "$c" 1; look "$c" 0 60 8; click "$c" 1 2; look "$c" 0 -60 8 ;;  # dig down ahead
      4) key "$c" 2; look "$c" 0 60 5; click "$c" 1 1.6                   # build blocks
         xdo "$c" mousedown 3; look "$c" 40 0 3; xdo "$c" mouseup 3        # and a line
         look "$c" 0 -60 5 ;;
      5) key "$c" 3; click "$c" 1 1.5; key "$c" r; sleep 1 ;;             # shoot, reload
      6) key "$c" 4; look "$c" 0 -30 3; click "$c" 1 1; look "$c" 0 30 3 ;;  # grenade
      7) xdo "$c" keydown --window "${WIN[$c]}" w; key "$c" space; sleep 0.4
         key "$c" space; xdo "$c" keyup --window "${WIN[$c]}" w ;;         # run and jump
      8) key "$c" 3; look "$c" 120 0 5; click "$c" 1 0.8; key "$c" r ;;   # turn and fire
      9) key "$c" F5; sleep 0.5 ;;                                        # a screenshot
    esac
    step=$((step + 1))
  done
}

PLAYER_PIDS=()
for c in "${CLIENTS[@]}"; do
  play "$c" >"$OUT/$c/play.out" 2>&1 &
  PLAYER_PIDS+=($!)
done
log "playing for $MINUTES minute(s); outputs in $OUT"

early_end=""
while [ "$(date +%s)" -lt "$END" ]; do
  for c in "${CLIENTS[@]}"; do
    kill -0 "${PID[$c]}" 2>/dev/null || early_end="client $c ended early"
  done
  kill -0 "$SERVER_PID" 2>/dev/null || early_end="the server ended early"
  [ -n "$early_end" ] && break
  sleep 2
done
if [ -n "$early_end" ]; then
  log "$early_end"
  for c in "${CLIENTS[@]}"; do
    kill -0 "${PID[$c]}" 2>/dev/null || { echo "-- end of client $c's output:"; tail -5 "$OUT/$c/client.out"; }
  done
fi
for p in "${PLAYER_PIDS[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
PLAYER_PIDS=()
kill "$SAMPLER_PID" 2>/dev/null
wait "$SAMPLER_PID" 2>/dev/null
SAMPLER_PID=""

# --- Stop: SIGTERM, then wait for the exit path and the leak check ---------------------------
# wait_exit PID SECONDS: sets EXIT_STATUS to the exit status, or "hung" (after SIGKILL).
wait_exit() {
  local pid=$1 i
  for ((i = 0; i < $2 * 10; i++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      EXIT_STATUS=$?
      return
    fi
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  EXIT_STATUS=hung
}
for c in "${CLIENTS[@]}"; do
  kill -TERM "${PID[$c]}" 2>/dev/null
done
for c in "${CLIENTS[@]}"; do
  wait_exit "${PID[$c]}" 120
  STATUS[$c]=$EXIT_STATUS
  PID[$c]=""
done
kill -TERM "$SERVER_PID" 2>/dev/null
wait_exit "$SERVER_PID" 60
SERVER_STATUS=$EXIT_STATUS
SERVER_PID=""
stop_display_b
ELAPSED=$(( $(date +%s) - START ))

# --- Verdict -------------------------------------------------------------------------------
failures=()
[ -n "$early_end" ] && failures+=("$early_end")
SANITIZER='ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer'
declare -A LEAKS
for f in "$OUT/server.out" "$OUT/a/client.out" "$OUT/b/client.out"; do
  if grep -qE "$SANITIZER" "$f"; then
    failures+=("sanitizer report in ${f#$OUT/}: $(grep -m1 -E "$SANITIZER" "$f")")
  fi
done
for c in "${CLIENTS[@]}"; do
  LEAKS[$c]=none
  grep -q "ERROR: LeakSanitizer" "$OUT/$c/client.out" &&
    LEAKS[$c]=$(grep -m1 "SUMMARY: AddressSanitizer" "$OUT/$c/client.out" | sed 's/SUMMARY: AddressSanitizer: //')
  [ "${STATUS[$c]}" = 0 ] || failures+=("client $c exited with status ${STATUS[$c]}")
  grep -q "Shutdown complete" "$OUT/$c/client.out" || failures+=("client $c did not finish its exit path")
  grep -q "Could not open sound device" "$OUT/$c/client.out" && failures+=("client $c ran without sound")
  [ -s "$OUT/$c/sound.wav" ] || failures+=("client $c wrote no sound")
  grep -q "device not closed" "$OUT/$c/client.out" && failures+=("client $c left its sound device open")
  grep -q "map name: practice-2" "$OUT/$c/client.out" || failures+=("client $c did not see the map change")
  [ "$(grep -c "World ready" "$OUT/$c/client.out")" -ge 2 ] || failures+=("client $c never showed the second map")
  spawned_on_current_map "$c" || failures+=("client $c did not join again after the map change")
done
LEAKS[server]=none
grep -q "ERROR: LeakSanitizer" "$OUT/server.out" &&
  LEAKS[server]=$(grep -m1 "SUMMARY: AddressSanitizer" "$OUT/server.out" | sed 's/SUMMARY: AddressSanitizer: //')
[ "$SERVER_STATUS" = 0 ] || failures+=("the server exited with status $SERVER_STATUS")
[ "$(map_changes)" -ge 1 ] || failures+=("the server never changed the map")

# Memory: means over the windows after each map was ready and over the last window.
rss_report=$(python3 - "$OUT/rss.csv" "$WINDOW" "$RSS_MARGIN" "$RSS_MARGIN_FIRST" <<'EOF'
import csv, sys
path, window, margin, margin_first = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
rows = list(csv.DictReader(open(path)))
for client in sorted({r["client"] for r in rows}):
    samples = [(int(r["seconds"]), int(r["rss_kb"]), int(r["maps_ready"])) for r in rows if r["client"] == client]
    if not samples:
        print(f"FAIL client {client}: no memory samples")
        continue
    def mean(sel):
        return sum(s[1] for s in sel) / len(sel) / 1024 if sel else None
    windows = {}
    for k in (1, 2):
        ready = [s[0] for s in samples if s[2] >= k]
        if ready:
            windows[k] = mean([s for s in samples if ready[0] <= s[0] < ready[0] + window])
    last_t = samples[-1][0]
    last = mean([s for s in samples if s[0] > last_t - window])
    # The end of the stay on the first map, compared with its start: the same map, so the
    # tight margin applies. Only when the two windows do not overlap.
    first_stay = [s for s in samples if s[2] == 1]
    first_end = None
    if first_stay and first_stay[-1][0] - window >= first_stay[0][0] + window:
        first_end = mean([s for s in first_stay if s[0] > first_stay[-1][0] - window])
    peak = max(s[1] for s in samples) / 1024
    fmt = lambda v: "-" if v is None else f"{v:.0f} MB"
    print(f"INFO client {client}: RSS after map 1 ready {fmt(windows.get(1))}, before the map change "
          f"{fmt(first_end)}, after map 2 ready {fmt(windows.get(2))}, last {window} s {fmt(last)}, "
          f"peak {peak:.0f} MB, {len(samples)} samples")
    checks = [(windows.get(1), last, margin_first, "after map 1 was ready", "at the end"),
              (windows.get(2), last, margin, "after map 2 was ready", "at the end"),
              (windows.get(1), first_end, margin, "after map 1 was ready", "before the map change")]
    for k in (1, 2):
        if windows.get(k) is None:
            print(f"FAIL client {client}: map {k} was never ready")
    for base, value, allowed, since, until in checks:
        if base is not None and value is not None and value > base * (1 + allowed / 100):
            print(f"FAIL client {client}: RSS grew from {base:.0f} MB ({since}) to {value:.0f} MB "
                  f"({until}), more than {allowed:g} %")
EOF
)
while IFS= read -r line; do
  case $line in FAIL*) failures+=("${line#FAIL }") ;; esac
done <<<"$rss_report"

{
  echo "== soak summary"
  echo "duration: $ELAPSED s of play and shutdown ($MINUTES minute(s) asked), map change after $CYCLE s"
  echo "outputs: $OUT"
  echo "RSS windows: $WINDOW s; allowed growth $RSS_MARGIN % over the second map, $RSS_MARGIN_FIRST % over the first"
  sed -n 's/^INFO //p' <<<"$rss_report"
  for c in "${CLIENTS[@]}"; do
    echo "client $c (${NAME[$c]}): sound file $(stat -c %s "$OUT/$c/sound.wav" 2>/dev/null || echo 0) bytes, exit status ${STATUS[$c]}, spawns $(grep -c "${NAME[$c]} spawned" "$OUT/server.out"), kills $(grep -c "killed ${NAME[$c]}" "$OUT/server.out"), leak report: ${LEAKS[$c]}"
  done
  echo "server: exit status $SERVER_STATUS, map changes $(map_changes), leak report: ${LEAKS[server]}"
  if [ ${#failures[@]} -eq 0 ]; then
    echo "result: PASS"
  else
    echo "result: FAIL"
    for f in "${failures[@]}"; do echo "  - $f"; done
  fi
} | tee "$OUT/summary.txt"
[ ${#failures[@]} -eq 0 ]
