#!/usr/bin/env bash
# Installs what Tolvane needs, builds it (Release) and starts a game:
#   ./scripts/play.sh                       practice server on 127.0.0.1:32887 with 7 bots (4
#                                           against 3 and you) and a client joined to it
#   ./scripts/play.sh --bots N              the same with N bots (0: an empty map)
#   ./scripts/play.sh --browser             the client alone, on the server browser
#   ./scripts/play.sh -zel://<ip>:<port>    the client alone, joined to that server
set -euo pipefail
cd "$(dirname "$0")/.."
bots=7
if [ "${1:-}" = "--bots" ]; then
  [[ "${2:-}" =~ ^[0-9]+$ ]] || { echo "usage: $0 [--bots N | --browser | -zel://<ip>:<port>]" >&2; exit 2; }
  bots=$2
  shift 2
fi
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target client run_dir data_files practice_server bot
cd build/run

if [ $# -gt 0 ]; then
  [ "$1" = "--browser" ] && shift
  exec ./client "$@"
fi

# The client makes cache/ at its start, but the server writes its map there before that.
mkdir -p cache
# The bots (the bot program beside the server) read the map from cache/ too.
../tools/practice_server --cache-dir cache --bots "$bots" &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
# The server is ready once it answers the pinger's "HELLO" on its port.
python3 - <<'PY'
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(0.2)
for _ in range(100):
    try:
        s.sendto(b"HELLO", ("127.0.0.1", 32887))
        if s.recv(16).startswith(b"HI"):
            break
    except OSError:
        time.sleep(0.1)
PY
./client -zel://127.0.0.1:32887
