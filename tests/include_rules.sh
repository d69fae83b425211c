#!/usr/bin/env bash
# Includes point one way between the project's folders: each folder may
# include only from those its rule names. A header of the gateway's rooms
# is included by its room's path (polling/health.h); any other header's
# folder is found by its name, so header names are unique across folders.
#   include_rules.sh SOURCE_DIR
set -euo pipefail
cd "$1"
fail() { echo "include_rules: $*" >&2; exit 1; }

# folder: the folders it may include from, besides its own.
declare -A may=(
    [framework]=""
    [device]="framework"
    [freshair]="device framework"
    [plugin]="freshair device framework"
    [cli]=""
    [line]="cli framework"
    [history]="freshair device framework cli"
    [sim]="line cli"
    [publish]="freshair device framework cli"
    [web]="publish history freshair device framework cli"
    # orvo-host's rooms: its options, its polling, and the outputs of its
    # rounds, each output its own room, none including another; main.cpp
    # alone composes them all.
    [gateway/config]="line cli publish web freshair device framework"
    [gateway/polling]="gateway/config line cli history freshair device framework"
    # The commands' one path, between the polling and the doors.
    [gateway/commands]="gateway/polling gateway/config line cli history freshair device framework"
    # What brings commands in, each door its own room, none including
    # another or an output.
    [gateway/inputs/command_line]="gateway/commands gateway/polling gateway/config line cli history freshair device framework"
    [gateway/inputs/control_socket]="gateway/commands gateway/polling gateway/config line cli freshair device framework"
    [gateway/inputs/mqtt]="gateway/commands gateway/polling gateway/config line cli history publish freshair device framework"
    [gateway/inputs/modbus_server]="gateway/commands gateway/polling gateway/config line cli freshair device framework"
    [gateway/inputs/page]="gateway/commands gateway/polling gateway/config line cli web publish history freshair device framework"
    [gateway/outputs/report]="gateway/polling gateway/config line cli history freshair device framework"
    [gateway/outputs/history]="gateway/polling gateway/config line cli history freshair device framework"
    [gateway/outputs/mqtt]="gateway/polling gateway/config line cli history publish freshair device framework"
    [gateway/outputs/live]="gateway/polling gateway/config line cli history publish web freshair device framework"
    [gateway/outputs/service]="gateway/polling gateway/config line cli freshair device framework"
    [gateway]="gateway/config gateway/polling gateway/commands gateway/inputs/command_line gateway/inputs/control_socket
               gateway/inputs/mqtt gateway/inputs/modbus_server gateway/inputs/page
               gateway/outputs/report gateway/outputs/history gateway/outputs/mqtt
               gateway/outputs/live gateway/outputs/service
               line cli history publish web freshair device framework"
)
# The gateway's polling starts the simulated child through this header alone.
gateway_door="simulator.h"

declare -A home=()
for folder in "${!may[@]}"; do
    for header in "$folder"/*.h; do
        [ -e "$header" ] || continue
        name=${header##*/}
        [ -z "${home[$name]:-}" ] || fail "$name is in both ${home[$name]}/ and $folder/"
        home[$name]=$folder
    done
done

crossings=()
for folder in "${!may[@]}"; do
    for file in "$folder"/*.h "$folder"/*.cpp; do
        [ -e "$file" ] || continue
        while IFS= read -r name; do
            # The gateway's rooms are named with their header: polling/health.h.
            if [[ $name == */* ]]; then
                [ -e "gateway/$name" ] || fail "$file includes $name, which is no header of the gateway's rooms"
                target=gateway/${name%/*}
            else
                target=${home[$name]:-}
                case $target in gateway/*) crossings+=("$file includes $name without its room (${target#gateway/}/$name)");; esac
            fi
            [ -n "$target" ] && [ "$target" != "$folder" ] || continue
            if [ "$folder" = gateway/polling ] && [ "$target" = sim ] && [ "$name" = "$gateway_door" ]; then continue; fi
            case " $(echo ${may[$folder]}) " in
                *" $target "*) ;;
                *) crossings+=("$file includes $target/$name") ;;
            esac
        done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
    done
done
[ ${#crossings[@]} -eq 0 ] || fail "includes that cross the layout's rules:
$(printf '  %s\n' "${crossings[@]}")"
echo "include_rules: every include of ${!may[*]} points the way the layout allows"
