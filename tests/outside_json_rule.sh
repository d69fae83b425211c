#!/usr/bin/env bash
# The tools read JSON from outside the process (the broker, the control
# socket, a user's settings) through cli/outside_json.h alone, which bounds
# its size and depth and turns every fault of the library into a refusal.
# No other file of the tools calls jsoncpp's reader.
#   outside_json_rule.sh SOURCE_DIR
set -euo pipefail
source=$1
found=$(cd "$source" && grep -rnE 'CharReader|Json::Reader|parseFromStream|json/reader\.h' \
    cli line history sim gateway publish web --include='*.cpp' --include='*.h' |
    grep -v '^cli/outside_json\.h:' || true)
if [ -n "$found" ]; then
    echo "outside_json_rule: jsoncpp's reader is called past cli/outside_json.h:" >&2
    echo "$found" >&2
    exit 1
fi
echo "outside_json_rule: the tools read outside JSON through cli/outside_json.h alone"
