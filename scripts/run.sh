#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Vexalon and accelerates a program.
#
#   scripts/run.sh                      a demonstration on this machine's loopback: a SOCKS5
#                                       node (microsocks) and a game server stand in for the
#                                       service; curl is the game
#   scripts/run.sh ARGS...              vexalon-console ARGS..., e.g.
#       scripts/run.sh --node HOST:PORT --user NAME --password PASS -- PROGRAM [ARGS]...
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/install-deps.sh"
cmake --preset release
cmake --build --preset release -j "$(nproc)"
bin="$top/build/release/bin"

if [ $# -gt 0 ]; then
    exec "$bin/vexalon-console" "$@"
fi

demo=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$demo"
}
trap cleanup EXIT
# The demonstration keeps its machine-wide state in a folder of its own.
export VEXALON_SYSTEM_DIR="$demo/system" VEXALON_RUNTIME_DIR="$demo/run"
mkdir -p "$demo/www"
echo "Hello from the game server: this page came through the accelerator node." > "$demo/www/index.html"

node_port=46808
server_port=48080
microsocks -i 127.0.0.2 -p "$node_port" -u demo -P demo-password > "$demo/node.log" 2>&1 &
pids+=($!)
(cd "$demo/www" && exec python3 -m http.server "$server_port" --bind 127.0.0.3) > "$demo/server.log" 2>&1 &
pids+=($!)
sleep 1

echo "== accelerating curl through the node at 127.0.0.2:$node_port"
"$bin/vexalon-console" --node "127.0.0.2:$node_port" --user demo --password demo-password \
    -- curl -s "http://127.0.0.3:$server_port/index.html"
echo "== the node relayed:"
cat "$demo/node.log"
