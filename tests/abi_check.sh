#!/usr/bin/env bash
# What the plug-in shows a host, checked on the built file:
#   abi_check.sh PLUGIN ARCH LIBDIR...
# ARCH is x86-64 or armhf; LIBDIRs are searched for the libraries the
# plug-in needs (the framework's first).
set -euo pipefail
plugin=$1 arch=$2
shift 2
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

# Every symbol the plug-in leaves undefined must come from a library it
# names, and every library it names must be one a host provides: the
# framework, the C and C++ runtimes, jsoncpp and Boost.
provided=$(mktemp)
trap 'rm -f "$provided"' EXIT
for needed in $(readelf -d "$plugin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    case $needed in
        libtavoframework.so|libstdc++.so.*|libm.so.*|libc.so.*|libgcc_s.so.*|libjsoncpp.so.*|libboost_date_time.so.*) ;;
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
echo "abi_check: $plugin ($arch) exports only what a host resolves"
