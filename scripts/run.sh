#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Vexalon and accelerates a program.
#
#   scripts/run.sh                      a demonstration in a network namespace of its own
#                                       (scripts/console-demo.sh): a SOCKS5 node (microsocks)
#                                       and a game server stand in for the service; curl is
#                                       the game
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

exec "$top/scripts/console-demo.sh" "$bin"
