#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Vexalon and runs it against a service on this
# machine.
#
#   scripts/run.sh              the development service (vexalon-devservice: the login server
#                               with the demo account, a node with a SOCKS5 server and, as
#                               root, an OpenVPN server in network namespaces of its own, a
#                               game server only the node reaches) and Vexalon signing in
#                               there, in folders of its own (system folder, home), so that
#                               nothing of the user's is touched.
#                               With a display ($DISPLAY or $WAYLAND_DISPLAY) the window is
#                               yours: sign in (the fields hold the demo account), pick the
#                               node, connect, start "Sample Game" on the game page.
#                               Without one, the same journey runs headless on Qt's
#                               offscreen platform (vexalon-journey) and prints what the
#                               window shows; its screenshots go to a folder it names.
#   scripts/run.sh ARGS...      vexalon-console ARGS..., e.g.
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

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$bin/vexalon-devservice" -- Vexalon
fi
shots=$(mktemp -d /tmp/vexalon-screenshots-XXXXXX)
QT_QPA_PLATFORM=offscreen exec "$bin/vexalon-devservice" -- vexalon-journey --screenshots "$shots"
