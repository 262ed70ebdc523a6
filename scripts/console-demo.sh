#!/usr/bin/env bash
# The demonstration of scripts/run.sh: a SOCKS5 node (microsocks) and a game server stand in
# for the service, curl is the game, vexalon-console (from the folder given) accelerates it.
#
#   scripts/console-demo.sh BIN_FOLDER
#
# Every 127.x.y.z address is local to a routed program and never goes through a node, so
# node and server get addresses of their own on the loopback of a network namespace made for
# the demonstration (as root, or mapped to root in a user namespace of its own): nothing of
# it reaches the machine's network.
set -euo pipefail
bin=$(cd "$1" && pwd)
node_ip=10.93.0.2
server_ip=10.93.0.3

if [ -z "${VEXALON_DEMO_NAMESPACE:-}" ]; then
    flags=(--net)
    [ "$(id -u)" -eq 0 ] || flags+=(--map-root-user)
    exec env VEXALON_DEMO_NAMESPACE=1 unshare "${flags[@]}" "$0" "$@"
fi
ip link set lo up
ip addr add "$node_ip/32" dev lo
ip addr add "$server_ip/32" dev lo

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
microsocks -i "$node_ip" -p "$node_port" -u demo -P demo-password > "$demo/node.log" 2>&1 &
pids+=($!)
(cd "$demo/www" && exec python3 -m http.server "$server_port" --bind "$server_ip") > "$demo/server.log" 2>&1 &
pids+=($!)
sleep 1

echo "== accelerating curl through the node at $node_ip:$node_port"
"$bin/vexalon-console" --node "$node_ip:$node_port" --user demo --password demo-password \
    -- curl -s "http://$server_ip:$server_port/index.html"
echo "== the node relayed:"
cat "$demo/node.log"; echo
