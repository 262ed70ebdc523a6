#!/usr/bin/env bash
# Builds the Debian package and tries it on this (disposable) machine as root: lintian,
# dpkg -i, the network service started by hand where systemd is not the init, an ordinary
# user in group vexalon accelerating curl through a SOCKS5 node and dialling the VPN with a
# host route through the service, a user outside the group refused, and dpkg -r leaving no
# provider entry, unit or runtime folder behind.
#
#   scripts/test-package.sh [BUILD_PRESET]     (default: release)
#
# Everything it starts runs on loopback or in network namespaces it makes; the users it
# makes are removed at the end, and so is the package.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-release}
build="$top/build/$preset"

if [ "$(id -u)" -ne 0 ]; then
    echo "test-package: skipped (needs root: installs the package and makes users)"
    exit 0
fi

step() { echo "== package: $*"; }
fail() { echo "test-package: FAILED: $*" >&2; exit 1; }

work=$(mktemp -d /tmp/vexalon-package-XXXXXX)
chmod 755 "$work"
member=vxpm$$
outsider=vxpo$$
netd_pid=
cleanup() {
    set +e
    [ -n "$netd_pid" ] && kill "$netd_pid" 2>/dev/null
    dpkg -s vexalon 2>/dev/null | grep -q 'ok installed' && dpkg -r vexalon >/dev/null 2>&1
    for u in "$member" "$outsider"; do
        getent passwd "$u" >/dev/null && userdel "$u" >/dev/null 2>&1
    done
    rm -rf "$work"
}
trap cleanup EXIT

step "build and cpack"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
(cd "$build" && rm -f vexalon_*.deb && cpack -G DEB >/dev/null)
deb=$(ls "$build"/vexalon_*_amd64.deb)
echo "built $deb"
dpkg-deb --info "$deb" | sed -n '/Depends/p'

step "lintian"
lintian --fail-on error --info "$deb" | tee "$work/lintian.txt" || fail "lintian reports errors"
echo "lintian: $(grep -c '^E:' "$work/lintian.txt" || true) errors, $(grep -c '^W:' "$work/lintian.txt" || true) warnings"

step "dpkg -i"
if dpkg -s vexalon 2>/dev/null | grep -q 'ok installed'; then dpkg -r vexalon >/dev/null; fi
dpkg -i "$deb" || apt-get install -f -y
dpkg -s vexalon | grep -q '^Status: install ok installed' || fail "not installed"
getent group vexalon >/dev/null || fail "no group vexalon"
for f in /usr/lib/vexalon/Vexalon /usr/lib/vexalon/vexalon-netd /usr/lib/vexalon/libvxsocket.so \
         /usr/lib/vexalon/vxlroute.so /usr/lib/vexalon/VEXALON.CFG /usr/bin/vexalon /usr/bin/vexalon-run \
         /usr/share/applications/vexalon.desktop /usr/share/icons/hicolor/48x48/apps/vexalon.png \
         /usr/share/icons/hicolor/scalable/apps/vexalon.svg \
         /usr/lib/systemd/system/vexalon-netd.socket /usr/lib/systemd/system/vexalon-netd.service \
         /usr/lib/tmpfiles.d/vexalon.conf; do
    [ -e "$f" ] || fail "$f is not installed"
done
[ ! -e /usr/lib/vexalon/vexalon.portable ] || fail "the package carries the portable marker"
[ "$(stat -c '%a %U %G' /run/vexalon)" = "3770 root vexalon" ] || fail "/run/vexalon: $(stat -c '%a %U %G' /run/vexalon)"
[ "$(stat -c '%a %U %G' /var/lib/vexalon)" = "2770 root vexalon" ] || fail "/var/lib/vexalon: $(stat -c '%a %U %G' /var/lib/vexalon)"
for lock in protocol_catalogue.dat Vexalon.dat registry.ini; do
    [ "$(stat -c '%a %U' "/var/lib/vexalon/$lock.lock")" = "644 root" ] || fail "$lock.lock is not root's"
done

useradd --no-create-home --home-dir "$work/home-$member" --groups vexalon --shell /bin/sh "$member"
useradd --no-create-home --home-dir "$work/home-$outsider" --shell /bin/sh "$outsider"
for u in "$member" "$outsider"; do install -d -m 700 -o "$u" "$work/home-$u"; done

step "the network service, started by hand"
if [ -d /run/systemd/system ]; then
    systemctl start vexalon-netd.socket
else
    /usr/lib/vexalon/vexalon-netd >"$work/netd.log" 2>&1 &
    netd_pid=$!
    # It says so once it listens (the socket file appears a moment before).
    for _ in $(seq 100); do grep -q 'listening on' "$work/netd.log" && break; sleep 0.1; done
fi
[ -S /run/vexalon/netd.sock ] || fail "no socket: $(cat "$work/netd.log" 2>/dev/null)"
[ "$(stat -c '%a %U %G' /run/vexalon/netd.sock)" = "660 root vexalon" ] || fail "socket mode"

# A list request in the service's wire format; prints the answer or the refusal.
cat > "$work/ask.py" <<'PY'
import socket, struct, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(5)
try:
    s.connect("/run/vexalon/netd.sock")
except OSError as e:
    print("refused:", e.strerror); sys.exit(3)
s.sendall(struct.pack(">IBB", 2, 1, 4))
head = s.recv(4, socket.MSG_WAITALL)
body = s.recv(struct.unpack(">I", head)[0], socket.MSG_WAITALL)
error, = struct.unpack(">I", body[2:6])
print("answer: kind %#x error %d" % (body[1], error)); sys.exit(0 if error == 0 else 4)
PY
runuser -u "$member" -- python3 "$work/ask.py" || fail "a member of the group was not served"
if runuser -u "$outsider" -- python3 "$work/ask.py"; then fail "a user outside the group was served"; fi

step "SOCKS5 mode: vexalon-console runs curl under vexalon-run through a node, as $member"
# Every 127.x address is local to a routed program, so node and game server get addresses
# of their own on the loopback of a namespace made here.
cat > "$work/socks.sh" <<'SH'
set -eu
work=$1 member=$2
ip link set lo up
ip addr add 10.94.0.2/32 dev lo
ip addr add 10.94.0.3/32 dev lo
mkdir -p "$work/www"
echo "served to a routed curl" > "$work/www/index.html"
microsocks -i 10.94.0.2 -p 46809 -u node -P node-password > "$work/node.log" 2>&1 &
node=$!
(cd "$work/www" && exec python3 -m http.server 48081 --bind 10.94.0.3) > "$work/www.log" 2>&1 &
www=$!
# Both listen before the game starts (python takes a while on a busy machine).
for target in 10.94.0.2/46809 10.94.0.3/48081; do
    for _ in $(seq 200); do
        (exec 3<>"/dev/tcp/$target") 2>/dev/null && break
        sleep 0.1
    done
done
status=0
runuser -u "$member" -- /usr/lib/vexalon/vexalon-console --node 10.94.0.2:46809 --user node \
    --password node-password -- curl -s --max-time 10 http://10.94.0.3:48081/index.html \
    > "$work/console.out" 2>&1 || status=$?
kill "$node" "$www" 2>/dev/null || true
exit $status
SH
unshare --net bash "$work/socks.sh" "$work" "$member" ||
    fail "vexalon-console: $(cat "$work/console.out"; cat "$work/node.log" "$work/www.log")"
grep -q "served to a routed curl" "$work/console.out" || fail "curl got nothing: $(cat "$work/console.out")"
grep -q "10.94.0.3" "$work/node.log" || fail "the node relayed nothing: $(cat "$work/node.log")"
cat "$work/console.out"
# Installed, the logs go to the user's XDG state folder, not beside the modules.
ls "$work/home-$member/.local/state/vexalon/Logs/" | grep -q . || fail "no logs in the user's state folder"
[ ! -e /usr/lib/vexalon/Logs ] || fail "logs were written beside the installed modules"

step "VPN through the installed service, as an ordinary member, in namespaces of the test"
VEXALON_NETD_PROGRAM=/usr/lib/vexalon/vexalon-netd \
    ctest --test-dir "$build" -R '^test_vpn_netns$' --output-on-failure \
    --timeout 240 -V 2>&1 | grep -E 'OrdinaryMember|tests passed|Failure|Which|Expected' \
    | tee "$work/vpn.txt"
grep -q '\[       OK \] VpnNetnsTest.OrdinaryMemberDialsAndRoutesThroughTheService' "$work/vpn.txt" \
    || fail "the VPN dial through the installed service"

step "dpkg -r"
# Provider paths are stored as UTF-16 in the catalogue.
names_provider() {
    [ -e /var/lib/vexalon/protocol_catalogue.dat ] && python3 -c '
import sys
sys.exit(0 if "vxlroute.so".encode("utf-16-le") in open(sys.argv[1], "rb").read() else 1)' \
        /var/lib/vexalon/protocol_catalogue.dat
}
names_provider || fail "the provider was never in the catalogue"
dpkg -r vexalon
[ -z "$netd_pid" ] || ! kill -0 "$netd_pid" 2>/dev/null || fail "the service still runs after removal"
netd_pid=
[ ! -e /run/vexalon ] || fail "the runtime folder is left behind"
for f in /usr/lib/systemd/system/vexalon-netd.socket /usr/lib/systemd/system/vexalon-netd.service \
         /etc/systemd/system/sockets.target.wants/vexalon-netd.socket; do
    [ ! -e "$f" ] || fail "$f is left behind"
done
if names_provider; then fail "the provider is still in the catalogue"; fi
echo "test-package: passed"
