#!/usr/bin/env bash
# What the plug-in shows a host, checked on the built file:
#   abi_check.sh PLUGIN ARCH FRAMEWORK LIBDIR...
# ARCH is x86-64 or armhf; FRAMEWORK is the framework stand-in; LIBDIRs
# are searched for the libraries the plug-in needs.
set -euo pipefail
plugin=$1 arch=$2 framework=$3
shift 3
libdirs=("$@")
fail() { echo "abi_check: $*" >&2; exit 1; }

# Defined dynamic symbols, and why a host needs each.
expected=(
    get_providers                 # the entry point the host looks up by name
    _ZTI8Provider                 # type of the providers' base, for the host's casts
    _ZTS8Provider                 #   and its name
    _ZTI20TavoSPDeviceProvider    # type the host casts a provider to, to call create
    _ZTS20TavoSPDeviceProvider    #   and its name
)

defined() {  # name of every defined dynamic symbol of $1, without version
    readelf --dyn-syms -W "$1" | awk '$7 != "UND" && $7 != "Ndx" && $4 != "SECTION" && $8 != "" { sub(/@.*/, "", $8); print $8 }' | sort -u
}

actual=$(defined "$plugin")
want=$(printf '%s\n' "${expected[@]}" | sort -u)
[ "$actual" = "$want" ] || fail "exported symbols differ:
$(diff <(echo "$want") <(echo "$actual") || true)"

header=$(readelf -h "$plugin")
case $arch in
    x86-64)
        grep -q 'Class:.*ELF64' <<<"$header" || fail "not ELF64"
        grep -q 'Machine:.*X86-64' <<<"$header" || fail "not x86-64"
        ;;
    armhf)
        grep -q 'Class:.*ELF32' <<<"$header" || fail "not ELF32"
        grep -q 'Machine:.*ARM' <<<"$header" || fail "not ARM"
        grep -q 'hard-float ABI' <<<"$header" || fail "not the hard-float ABI"
        readelf -A "$plugin" | grep -q 'Tag_ABI_VFP_args: VFP registers' || fail "floats not passed in VFP registers"
        ;;
    *) fail "unknown architecture $arch" ;;
esac

# The plug-in names no framework library: on a gateway the framework is
# the host's own, already in the process. Every library it does name must
# be one a gateway's system provides (the C and C++ runtimes, jsoncpp,
# Boost), and every symbol it leaves undefined must come from one of them
# or from the framework.
provided=$(mktemp)
trap 'rm -f "$provided"' EXIT
defined "$framework" >"$provided"
for needed in $(readelf -d "$plugin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    case $needed in
        libstdc++.so.*|libm.so.*|libc.so.*|libgcc_s.so.*|libjsoncpp.so.*|libboost_date_time.so.*) ;;
        libtavoframework*) fail "names the framework library $needed: it would bind to our stand-in, not the host's framework" ;;
        *) fail "needs $needed, which a host does not provide" ;;
    esac
    found=
    for dir in "${libdirs[@]}"; do
        if [ -e "$dir/$needed" ]; then found=$dir/$needed; break; fi
    done
    [ -n "$found" ] || fail "cannot find $needed in ${libdirs[*]}"
    defined "$found" >>"$provided"
done
sort -u -o "$provided" "$provided"
missing=$(readelf --dyn-syms -W "$plugin" |
    awk '$7 == "UND" && $5 != "WEAK" && $8 != "" { sub(/@.*/, "", $8); print $8 }' | sort -u |
    comm -23 - "$provided")
[ -z "$missing" ] || fail "undefined symbols nobody provides:
$missing"
[ -n "$(readelf --dyn-syms -W "$plugin" | awk '$7 == "UND" && $8 ~ /^_ZN12TavoSPDevice|^_ZTI12TavoSPDevice/')" ] ||
    fail "takes nothing from the framework: is this the plug-in?"
echo "abi_check: $plugin ($arch) exports only what a host resolves"
