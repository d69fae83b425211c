#!/usr/bin/env bash
# orvo-host@ under a booted systemd, as a gateway runs it: the packages of
# this build installed in a Debian root that systemd-nspawn boots, with
# a loopback network of its own and the root itself left untouched (its
# changes live in memory). The root is built once with debootstrap and
# kept between runs (ORVO_SERVICE_ROOT).
#   service_check.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
cache=${ORVO_SERVICE_ROOT:-/var/cache/orvo-tools-tests/bookworm}
fail() { echo "service_check: $*" >&2; exit 1; }
say() { echo "service_check: $*"; }

[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap and systemd-nspawn)"
# A booted container needs the kernel's cgroup hierarchy, which a machine
# has and a chroot (a root without its own mounts) has not.
if [ ! -e /sys/fs/cgroup/cgroup.controllers ] && [ ! -d /sys/fs/cgroup/systemd ]; then
    echo "service_check: skipped: no cgroup hierarchy at /sys/fs/cgroup (a chroot?), so no container can boot here"
    [ -z "${ORVO_SKIPPED:-}" ] || echo "test-service: no cgroup hierarchy at /sys/fs/cgroup (a chroot?)" >>"$ORVO_SKIPPED"
    exit 0
fi
for tool in debootstrap systemd-nspawn nsenter; do
    command -v "$tool" >/dev/null || fail "$tool is missing: scripts/install-deps all"
done
debs=("$build"/orvofreshair_*_amd64.deb "$build"/orvo-tools_*_amd64.deb)
for deb in "${debs[@]}"; do [ -f "$deb" ] || fail "no $deb: make package first"; done

# The Debian mirror this machine's apt uses.
mirror() {
    local uri
    uri=$(grep -hoE '^URIs: *[^ ]+' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1 | sed 's/^URIs: *//')
    [ -n "$uri" ] || uri=$(grep -hoE '^deb +(\[[^]]*\] +)?[^ ]+' /etc/apt/sources.list 2>/dev/null | head -1 |
        awk '{print $NF}')
    echo "${uri:-http://deb.debian.org/debian}"
}

# The packages' own dependencies go into the root, so that dpkg needs no
# network at each run.
dependencies() {
    for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Depends; done | tr ',' '\n' |
        sed -E 's/\(.*\)//; s/\|.*//; s/ //g' | grep -v '^orvofreshair$' | grep -v '^$' | sort -u | paste -sd,
}

wanted="systemd,systemd-sysv,dbus,$(dependencies)"
if [ ! -f "$cache/.orvo-root" ] || [ "$(cat "$cache/.orvo-root")" != "$wanted" ]; then
    say "building the Debian root in $cache (once)"
    rm -rf "$cache.new"
    mkdir -p "$(dirname "$cache")"
    debootstrap --variant=minbase --include="$wanted" bookworm "$cache.new" "$(mirror)" >"$cache.log" 2>&1 ||
        fail "debootstrap failed: $(tail -3 "$cache.log")"
    echo "$wanted" >"$cache.new/.orvo-root"
    rm -rf "$cache"
    mv "$cache.new" "$cache"
fi

work=$(mktemp -d)
machine="orvo-check-$$"
nspawn=
cleanup() {
    if [ -n "$nspawn" ] && kill -0 "$nspawn" 2>/dev/null; then
        kill -TERM "$nspawn" 2>/dev/null || true
        for _ in $(seq 100); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$nspawn" 2>/dev/null || true
        wait "$nspawn" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/debs"
cp "${debs[@]}" "$work/debs/"

systemd-nspawn -D "$cache" --boot --register=no --keep-unit --volatile=overlay --private-network \
    -M "$machine" --bind-ro="$work/debs:/srv/orvo-debs" </dev/null >"$work/console.log" 2>&1 &
nspawn=$!
leader=
for _ in $(seq 300); do
    for child in $(pgrep -P "$nspawn" 2>/dev/null); do
        [ "$(cat /proc/"$child"/comm 2>/dev/null)" = systemd ] && leader=$child
    done
    [ -n "$leader" ] && break
    kill -0 "$nspawn" 2>/dev/null || fail "the container did not boot: $(tail -5 "$work/console.log")"
    sleep 0.1
done
[ -n "$leader" ] || fail "no init in the container: $(tail -5 "$work/console.log")"
inside() { nsenter -t "$leader" -a -- "$@"; }
# Polls COMMAND until it succeeds, at most SECONDS.
until_ok() {
    local seconds=$1; shift
    for _ in $(seq $((seconds * 5))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.2; done
    return 1
}
booted() { inside systemctl is-system-running | grep -qE '^(running|degraded)$'; }
until_ok 60 booted || fail "the container's systemd did not come up: $(inside systemctl is-system-running || true)"
say "container up"

inside sh -c 'dpkg -i /srv/orvo-debs/*.deb' >"$work/dpkg.log" 2>&1 ||
    fail "the packages do not install: $(tail -5 "$work/dpkg.log")"
inside getent group orvo-operator >/dev/null || fail "the package made no group orvo-operator"
inside systemctl daemon-reload

# The unit: a simulated unit of its own on the container's loopback, a
# watchdog and a grace short enough for a test.
inside systemd-run --quiet --unit=orvo-sim-check /usr/bin/orvo-sim --tcp 127.0.0.1:1502 --steady
inside mkdir -p /etc/orvo-host /etc/systemd/system/orvo-host@sim.service.d
inside sh -c 'cat > /etc/orvo-host/sim.toml' <<'TOML'
tcp = "127.0.0.1:1502"
timeout = 300
interval = 0.5
offline-after = 1000
watchdog-grace = 2
history = "/var/lib/orvo-host/sim.db"
commit-interval = 1

[[unit]]
station = 1
dev_id = 7
name = "AHU 1"
TOML
inside sh -c 'printf "[Service]\nWatchdogSec=4\nRestartSec=3\n" > /etc/systemd/system/orvo-host@sim.service.d/check.conf'
inside systemctl daemon-reload
inside systemctl start orvo-host@sim || fail "orvo-host@sim does not start: $(inside journalctl -u orvo-host@sim --no-pager | tail -5)"

status_line() { inside systemctl status orvo-host@sim --no-pager | grep -q 'Status: "1 unit: 1 online'; }
until_ok 20 status_line || fail "systemctl status shows no STATUS line: $(inside systemctl status orvo-host@sim --no-pager)"
say "systemctl status shows the STATUS line"

# A technician's command reaches the running service, whose history is locked.
reply=$(inside orvo-host --config /etc/orvo-host/sim.toml set-temp 26) ||
    fail "the command did not reach the service: $reply"
[ "$reply" = '{"code":310,"result":0,"outcome":1}' ] || fail "the command printed: $reply"
inside journalctl -u orvo-host@sim --no-pager | grep -q 'command set-temp' || fail "the service did not run the command"
say "a command reaches the running service"

# systemctl reload: a second unit added to the file is polled by the same
# process, which stays active; a file that no longer reads is refused and
# the running configuration kept.
before=$(inside systemctl show -p MainPID --value orvo-host@sim)
inside sh -c 'printf "\n[[unit]]\nstation = 2\ndev_id = 8\n" >> /etc/orvo-host/sim.toml'
inside systemctl reload orvo-host@sim || fail "systemctl reload failed: $(inside journalctl -u orvo-host@sim --no-pager | tail -5)"
two_units() { inside systemctl status orvo-host@sim --no-pager | grep -q 'Status: "2 units: '; }
until_ok 20 two_units || fail "the reload did not add the unit: $(inside systemctl status orvo-host@sim --no-pager)"
after=$(inside systemctl show -p MainPID --value orvo-host@sim)
[ "$before" = "$after" ] || fail "the reload changed the main PID ($before, then $after)"
inside cp /etc/orvo-host/sim.toml /etc/orvo-host/sim.toml.good
inside sh -c 'echo "baud = \"fast\"" >> /etc/orvo-host/sim.toml'
inside systemctl reload orvo-host@sim || true
refused() { inside journalctl -u orvo-host@sim --no-pager | grep -q 'reload refused, the running configuration is kept: /etc/orvo-host/sim.toml:'; }
until_ok 20 refused || fail "a bad file's reload was not refused in the journal: $(inside journalctl -u orvo-host@sim --no-pager | tail -5)"
[ "$(inside systemctl is-active orvo-host@sim)" = active ] || fail "a refused reload stopped the service"
inside mv /etc/orvo-host/sim.toml.good /etc/orvo-host/sim.toml
say "systemctl reload applies the file in the same process, and a bad file is refused"

# The history, in the state directory, owned by the service's dynamic user.
pid=$(inside systemctl show -p MainPID --value orvo-host@sim)
uid=$(inside awk '/^Uid:/ {print $2}' /proc/"$pid"/status)
owner=$(inside stat -L -c %u /var/lib/orvo-host)
[ "$owner" = "$uid" ] && [ "$uid" != 0 ] || fail "/var/lib/orvo-host is owned by $owner, the service runs as $uid"
history_file() { inside test -s /var/lib/orvo-host/sim.db; }
until_ok 10 history_file || fail "no history in /var/lib/orvo-host"
say "the history is in /var/lib/orvo-host, owned by the dynamic user ($uid)"

# The unit goes silent, its connection still open: time-outs in the
# journal, then the watchdog's restart.
inside systemctl kill --signal=SIGSTOP orvo-sim-check
timeouts() { inside journalctl -u orvo-host@sim -p warning --no-pager | grep -q 'time-out'; }
until_ok 20 timeouts || fail "journalctl -p warning shows no time-out: $(inside journalctl -u orvo-host@sim -p warning --no-pager | tail -5)"
say "journalctl -u orvo-host@sim -p warning shows the time-outs"
restarted() {
    local journal
    journal=$(inside journalctl -u orvo-host@sim --no-pager)
    grep -q 'the watchdog is no longer fed' <<<"$journal" && grep -q 'Watchdog timeout' <<<"$journal" &&
        grep -qE 'Scheduled restart job|restart counter is at' <<<"$journal"
}
until_ok 60 restarted || fail "no watchdog restart, or no reason in the journal: $(inside journalctl -u orvo-host@sim --no-pager | tail -15)"
say "the watchdog restarts the service, and the journal says why"

inside systemctl kill --signal=SIGCONT orvo-sim-check
active() { [ "$(inside systemctl is-active orvo-host@sim)" = active ]; }
until_ok 30 active || fail "orvo-host@sim did not come back"
polling_again() { inside systemctl status orvo-host@sim --no-pager | grep -qE 'Status: "2 units: [12] online'; }
until_ok 20 polling_again || fail "orvo-host@sim did not poll again after its restart"
inside systemctl stop orvo-host@sim
result=$(inside systemctl show -p Result --value orvo-host@sim)
[ "$result" = success ] || fail "systemctl stop ended with Result=$result"
say "systemctl stop ends with Result=success"

# A service that cannot start says why in the journal.
inside sh -c 'printf "tcp = \"127.0.0.1:1502\"\nbaud = \"fast\"\n" > /etc/orvo-host/typo.toml'
inside systemctl start orvo-host@typo 2>/dev/null && fail "orvo-host@typo started with a typo"
said() { inside journalctl -u orvo-host@typo --no-pager | grep -q 'typo.toml:2: baud'; }
until_ok 10 said || fail "the journal does not say why orvo-host@typo failed: $(inside journalctl -u orvo-host@typo --no-pager | tail -5)"
inside systemctl stop orvo-host@typo 2>/dev/null || true
say "a service that cannot start says why in the journal"

[ -n "${ORVO_SERVICE_KEEP:-}" ] && { echo "leader $leader"; sleep "$ORVO_SERVICE_KEEP"; }
inside systemctl poweroff >/dev/null 2>&1 || true
for _ in $(seq 100); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.1; done
echo "service_check: every check passed"
