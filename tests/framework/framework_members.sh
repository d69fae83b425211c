#!/usr/bin/env bash
# Every framework member the plug-in imports must be one the host's device
# interface gives to that same class; a gateway's framework has no other.
# An import of anything else (an override the stand-in added, a member
# moved to another class) makes dlopen fail on a real host.
#   framework_members.sh PLUGIN
set -euo pipefail
plugin=$1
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

# The plug-in's undefined symbols that name a framework class or function,
# as Class::member.
classes='VDeviceInterface|TavoVDevice|TavoSPDevice|SPModbus|TavoController|Provider|TavoSPDeviceProvider|rule_value'
imported=$(readelf --dyn-syms -W "$plugin" |
    awk '$7 == "UND" && $8 != "" { sub(/@.*/, "", $8); print $8 }' | sort -u | c++filt |
    sed -nE "s/^typeinfo (name )?for ($classes)\$/\\2::(typeinfo)/p;
             s/^vtable for ($classes)\$/\\1::(vtable)/p;
             s/^($classes)::(~?[A-Za-z_0-9]+)\\(.*/\\1::\\2/p;
             s/^get_ttime\\(.*/::get_ttime/p" | sort -u)
[ -n "$imported" ] || fail "$plugin imports nothing from the framework: is this the plug-in?"
stray=$(comm -23 <(echo "$imported") <(echo "$allowed" | sort -u))
[ -z "$stray" ] || fail "$plugin imports framework members the host's interface does not give that class:
$stray"
echo "framework_members: $plugin imports $(wc -l <<<"$imported") framework members, each where the host defines it"
