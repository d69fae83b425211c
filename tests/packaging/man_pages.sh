#!/usr/bin/env bash
# The man pages read without a warning, and name every long option that
# orvo-host's and orvo-sim's --help give, and the keys of a [[unit]].
#   man_pages.sh SOURCE_DIR ORVO_HOST ORVO_SIM
set -euo pipefail
source=$1
host=$2
sim=$3
pages=$source/packaging/man
fail() { echo "man_pages: $*" >&2; exit 1; }
command -v man >/dev/null || fail "man is missing (man-db): scripts/install-deps test"

for page in "$pages"/*.[15]; do
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man cannot read $page"
    [ -z "$warnings" ] || fail "$page: $warnings"
done

# An option as the page writes it: \- for each hyphen.
in_page() { grep -qF -- "$(sed 's/-/\\-/g' <<<"$1")" "$2"; }
missing=()
for tool in "$host:orvo-host.1" "$sim:orvo-sim.1"; do
    binary=${tool%%:*}
    page=$pages/${tool##*:}
    for option in $("$binary" --help | grep -oE -- '--[a-z][a-z0-9-]+' | grep -vx -- '--opt' | sort -u); do
        in_page "$option" "$page" || missing+=("${tool##*:}: $option")
    done
done
# The file's option keys are checked against the options' table by
# option_table_test; here, the keys of a [[unit]].
for key in station dev_id name; do
    grep -qE "^\.B(R)? $key( |$)" "$pages/orvo-host.toml.5" || missing+=("orvo-host.toml.5: $key")
done
[ ${#missing[@]} -eq 0 ] || fail "not in the man pages:
$(printf '  %s\n' "${missing[@]}")"
echo "man_pages: $(ls "$pages" | wc -l) pages, no warning, every option and key named"
