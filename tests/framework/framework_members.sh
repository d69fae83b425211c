#!/usr/bin/env bash
# Every framework member the plug-in imports must be one the host's device
# interface gives to that same class; a gateway's framework has no other.
# An import of anything else (an override the stand-in added, a member
# moved to another class) makes dlopen fail on a real host.
# Every symbol the plug-in leaves to the framework library counts, whatever
# it names.
#   framework_members.sh PLUGIN FRAMEWORK_LIBRARY
set -euo pipefail
plugin=$1
framework=$2
fail() { echo "framework_members: $*" >&2; exit 1; }

# Class and member, as the device interface places them: the virtual-table
# entries the host fills, and the operations a device calls.
allowed=$(cat <<'TABLE'
TavoVDevice::DeviceIoControl
TavoVDevice::InitV
TavoVDevice::IsSupportDevice
TavoVDevice::SendSP
TavoVDevice::SendDelayData
TavoVDevice::SendDoData
TavoVDevice::ReadDi
TavoVDevice::ReadAi
TavoVDevice::Get_SP_Value
TavoVDevice::SaveDeviceHistory
TavoVDevice::CheckAOReport
TavoVDevice::CheckThreshold
TavoVDevice::DoBatchCheckThreshold
TavoVDevice::(typeinfo)
TavoSPDevice::Reset
TavoSPDevice::Init
TavoSPDevice::RefreshStatus
TavoSPDevice::IsProcessing
TavoSPDevice::IsStalled
TavoSPDevice::SendData
TavoSPDevice::SendParityData
TavoSPDevice::OpenPort
TavoSPDevice::ClosePort
TavoSPDevice::(typeinfo)
SPModbus::SPModbus
SPModbus::~SPModbus
SPModbus::InitSetting
SPModbus::process
SPModbus::modbus_read_registers
SPModbus::modbus_read_bits
SPModbus::modbus_write_register
SPModbus::modbus_write_registers
SPModbus::modbus_write_bit
SPModbus::(typeinfo)
::get_ttime
TABLE
)

# The plug-in's undefined symbols that the framework library defines, and
# those that name a framework class or function wherever they are defined,
# each as Class::member. Anything of the framework that fits no such form
# (a free function, another class's type information) is named as it is,
# and so can be on no table.
classes='VDeviceInterface|TavoVDevice|TavoSPDevice|SPModbus|TavoController|Provider|TavoSPDeviceProvider|rule_value'
symbols() {  # FILE UND|DEF
    readelf --dyn-syms -W "$1" |
        awk -v want="$2" '$8 != "" && (($7 == "UND") == (want == "UND")) { sub(/@.*/, "", $8); print $8 }' | sort -u
}
undefined=$(symbols "$plugin" UND)
from_framework=$(comm -12 <(echo "$undefined") <(symbols "$framework" DEF) | c++filt)
by_name=$(echo "$undefined" | c++filt |
    grep -E "^((typeinfo (name )?|vtable )for )?($classes)(::|\$)|^get_ttime\\(" || true)
imported=$(printf '%s\n%s\n' "$from_framework" "$by_name" | sed '/^$/d' |
    sed -E "s/^typeinfo (name )?for ($classes)\$/\\2::(typeinfo)/; t
            s/^vtable for ($classes)\$/\\1::(vtable)/; t
            s/^($classes)::(~?[A-Za-z_0-9]+)\\(.*/\\1::\\2/; t
            s/^get_ttime\\(.*/::get_ttime/; t
            s/^/(not of the interface) /" | sort -u)
[ -n "$imported" ] || fail "$plugin imports nothing from the framework: is this the plug-in?"
stray=$(comm -23 <(echo "$imported") <(echo "$allowed" | sort -u))
[ -z "$stray" ] || fail "$plugin imports framework members the host's interface does not give that class:
$stray"
echo "framework_members: $plugin imports $(wc -l <<<"$imported") framework members, each where the host defines it"
