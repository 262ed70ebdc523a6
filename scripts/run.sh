#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Vexalon and starts it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/install-deps.sh"
cmake --preset release
cmake --build --preset release -j "$(nproc)"
bin="$top/build/release/bin"
if [ -x "$bin/Vexalon" ]; then
    exec "$bin/Vexalon" "$@"
fi
echo "Vexalon's main window is not built yet; the built parts are in $bin:"
ls "$bin"
