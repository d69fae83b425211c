#!/usr/bin/env bash
# The Debian packages and the installed tree as a gateway, a technician and
# a new user get them, checked with nothing from the build tree on any path:
#   package_check.sh NATIVE_BUILD ARMHF_BUILD
# NATIVE_BUILD and ARMHF_BUILD hold the packages `cpack` made there.
set -euo pipefail
native=$(cd "$1" && pwd) armhf=$(cd "$2" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "package_check: $*" >&2; exit 1; }
say() { echo "package_check: $*"; }

scratch=$(mktemp -d)
unit= installed= page_host=
cleanup() {
    local status=$?
    if [ -n "$unit" ]; then kill "$unit" 2>/dev/null; wait "$unit" 2>/dev/null || true; fi
    if [ -n "$page_host" ]; then kill "$page_host" 2>/dev/null; wait "$page_host" 2>/dev/null || true; fi
    if [ -n "$installed" ]; then dpkg --purge orvo-tools orvofreshair >/dev/null || true; fi
    rm -rf "$scratch"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM  # so that the clean-up runs on a stop too
# A clean environment: no build-tree library or plug-in path to lean on.
clean() { env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
# The same for a server started in the background: exec, so that $! is the
# server itself and the clean-up stops it, not a shell around it.
clean_exec() { exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

one() {  # the one file matching a pattern
    local found=("$@")
    [ ${#found[@]} -eq 1 ] && [ -e "${found[0]}" ] || fail "expected one file, found: ${found[*]}"
    echo "${found[0]}"
}
plugin_amd64=$(one "$native"/orvofreshair_*_amd64.deb)
tools_amd64=$(one "$native"/orvo-tools_*_amd64.deb)
plugin_armhf=$(one "$armhf"/orvofreshair_*_armhf.deb)
tools_armhf=$(one "$armhf"/orvo-tools_*_armhf.deb)

# The packages' fields, from the binaries and the project.
version=$(sed -n 's/^project([^)]*VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
for deb in "$plugin_amd64" "$tools_amd64" "$plugin_armhf" "$tools_armhf"; do
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb: version is not $version"
    [[ $(dpkg-deb -f "$deb" Depends) == *"libc6 (>="* ]] || fail "$deb: Depends not computed from the binaries"
    contents=$(dpkg-deb -c "$deb")
    doc="usr/share/doc/$(dpkg-deb -f "$deb" Package)"
    grep -q "$doc/copyright$" <<<"$contents" || fail "$deb: no copyright"
    grep -q "$doc/changelog.gz$" <<<"$contents" || fail "$deb: no changelog"
    if [[ $deb == */orvofreshair_* ]] && grep -q tavoframework <<<"$contents"; then
        fail "$deb ships the framework stand-in, which would shadow the host's own"
    fi
done
[[ $(dpkg-deb -f "$tools_armhf" Depends) == *"libgcc-s1 (>= 3.5)"* ]] || fail "armhf Depends are not the armhf ones"

say "lintian:"
lintian --fail-on error --tag-display-limit 0 \
    "$plugin_amd64" "$tools_amd64" "$plugin_armhf" "$tools_armhf" 2>/dev/null ||
    fail "lintian reports errors"

# A report from a tree: the plug-in found by default, a real round.
check_report() {  # tree-root orvo-host-command...
    local out
    out=$(clean "$@" --simulate --rounds 1 --format json 2>"$scratch/err") ||
        fail "$*: $(cat "$scratch/err")"
    [ "$(wc -l <<<"$out")" -eq 1 ] && [[ $out == '{"AlertArray":'* ]] || fail "$*: not a report: $out"
}

say "cmake --install into a scratch prefix"
cmake --install "$native" --prefix "$scratch/prefix" >/dev/null
check_report "$scratch/prefix/bin/orvo-host"
grep -qx "plug-in: $scratch/prefix/lib/tavo/plugins/orvofreshair.so" <<<"$(clean "$scratch/prefix/bin/orvo-host" --version)" ||
    fail "the installed orvo-host does not default to the installed plug-in"

say "amd64 packages unpacked"
dpkg -x "$plugin_amd64" "$scratch/amd64"
dpkg -x "$tools_amd64" "$scratch/amd64"
if grep -q 'NEEDED.*tavoframework' <<<"$(readelf -d "$scratch/amd64/usr/lib/tavo/plugins/orvofreshair.so")"; then
    fail "the packaged plug-in names the framework library"
fi
check_report "$scratch/amd64/usr/bin/orvo-host"
clean "$scratch/amd64/usr/bin/orvo-host" --version >"$scratch/version"
grep -qx "plug-in: $scratch/amd64/usr/lib/tavo/plugins/orvofreshair.so" "$scratch/version" ||
    fail "unpacked orvo-host does not default to the unpacked plug-in: $(cat "$scratch/version")"
grep -qx "framework: $scratch/amd64/usr/lib/orvo-tools/framework/libtavoframework.so (the project's stand-in)" \
    "$scratch/version" || fail "unpacked orvo-host runs on another framework: $(cat "$scratch/version")"

say "armhf packages unpacked"
dpkg -x "$plugin_armhf" "$scratch/armhf"
dpkg -x "$tools_armhf" "$scratch/armhf"
while IFS= read -r -d '' file; do
    header=$(readelf -h "$file" 2>/dev/null) || continue  # not ELF
    grep -q 'Class:.*ELF32' <<<"$header" && grep -q 'Machine:.*ARM' <<<"$header" &&
        grep -q 'hard-float ABI' <<<"$header" || fail "$file is not ELF32 ARM hard-float"
done < <(find "$scratch/armhf" -type f -print0)
# The armhf host polls the native simulated unit (from the amd64 package).
clean_exec "$scratch/amd64/usr/bin/orvo-sim" --pty --steady >"$scratch/line" 2>"$scratch/unit.log" &
unit=$!
for _ in $(seq 100); do [ -s "$scratch/line" ] && break; sleep 0.05; done
line=$(head -n 1 "$scratch/line")
[ -n "$line" ] || fail "the unpacked orvo-sim did not start"
table=$(clean qemu-arm -L / "$scratch/armhf/usr/bin/orvo-host" --rtu "$line" --format table 2>"$scratch/err") ||
    fail "armhf orvo-host: $(cat "$scratch/err")"
{ grep -q '^室内温度 *23\.5 *235$' <<<"$table" && grep -q '^机组状态 *开机 *1$' <<<"$table"; } ||
    fail "armhf orvo-host did not report the unit: $table"

if [ "$(id -u)" -eq 0 ]; then
    say "installed with dpkg, then purged"
    for package in orvofreshair orvo-tools; do
        if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
            fail "$package is already installed here; not touching it"
        fi
    done
    installed=yes
    dpkg -i "$plugin_amd64" "$tools_amd64" >/dev/null
    [[ $(clean orvo-host --version) == *"plug-in: /usr/lib/tavo/plugins/orvofreshair.so"* ]] ||
        fail "the installed orvo-host does not default to the installed plug-in"
    page=$(clean man -w orvo-host || true)
    [ "$page" = /usr/share/man/man1/orvo-host.1.gz ] || fail "man -w orvo-host: ${page:-nothing}"
    check_report orvo-host
    say "the service unit and the example configuration"
    service=/usr/lib/systemd/system/orvo-host@.service
    [ -f "$service" ] || fail "no $service"
    verified=$(clean systemd-analyze verify --man=no /usr/lib/systemd/system/orvo-host@ttyUSB0.service 2>&1) ||
        fail "systemd-analyze verify: $verified"
    [ -z "$verified" ] || fail "systemd-analyze verify: $verified"
    example=/usr/share/doc/orvo-tools/examples/orvo-host.toml
    printed=$(clean orvo-host --config "$example" --print-config 2>"$scratch/err") ||
        fail "the example configuration: $(cat "$scratch/err")"
    grep -qx 'name = "AHU 1"' <<<"$printed" || fail "the example's units are not in: $printed"
    say "the status page from the installed files"
    [ -f /usr/share/orvo-tools/www/index.html ] || fail "no /usr/share/orvo-tools/www/index.html"
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    (clean_exec orvo-host --simulate --rounds 0 --interval 0.5 --http "$port" --format none 2>"$scratch/http.err") &
    page_host=$!
    for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/api/units" | grep -q '"state":"online"' && break; sleep 0.1; done
    curl -sf "http://127.0.0.1:$port/" | grep -q '新风机组' || fail "the installed page is not served: $(cat "$scratch/http.err")"
    curl -sf "http://127.0.0.1:$port/dygraph.min.js" >/dev/null || fail "dygraphs is not served from libjs-dygraphs"
    kill "$page_host"; wait "$page_host" 2>/dev/null || true; page_host=
    dpkg --purge orvo-tools orvofreshair >/dev/null
    installed=
    for left in /usr/bin/orvo-host /usr/bin/orvo-sim /usr/lib/tavo /usr/lib/orvo-tools \
                /usr/share/doc/orvofreshair /usr/share/doc/orvo-tools /usr/share/man/man1/orvo-host.1.gz; do
        [ ! -e "$left" ] || fail "$left is left behind after purging"
    done
else
    say "not root: dpkg -i skipped"
    [ -z "${ORVO_SKIPPED:-}" ] || echo "test-package: dpkg -i of the packages (not root)" >>"$ORVO_SKIPPED"
fi
say "all four packages and the installed tree are sound"
