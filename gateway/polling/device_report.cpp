/*
 * Fetches what the device has to say as text: the report through DeviceIoControl into a buffer
 * that the caller can keep between calls, the freshness from the message of the exception that the
 * value query throws.
 */
#include "polling/device_report.h"

#include <stdexcept>
#include <vector>

#include "command_codes.h"

// What the value query says of the data's freshness.
std::string FreshnessText(const TavoSPDevice& device) {
    try {
        device.Get_Value(0, "");
    } catch (const std::out_of_range& e) {
        return e.what();
    }
    return "(a value)";
}

bool ReportTextInto(TavoSPDevice& device, std::vector<char>& room, std::string& text) {
    text.clear();
    if (room.size() < 4096) room.resize(4096);
    int size = 0;
    if (device.DeviceIoControl(kReportCode, nullptr, 0, room.data(), static_cast<int>(room.size()), size) != 0) {
        if (size <= static_cast<int>(room.size())) return false;
        // A refused call can still have set size to the room it needs. Only a size above the
        // present room earns the one retry.
        room.resize(static_cast<std::size_t>(size));
        if (device.DeviceIoControl(kReportCode, nullptr, 0, room.data(), size, size) != 0) return false;
    }
    while (size > 0 && room[static_cast<std::size_t>(size) - 1] == '\n') --size;
    text.assign(room.data(), static_cast<std::size_t>(size));
    return true;
}

std::string ReportText(TavoSPDevice& device) {
    std::vector<char> room;
    std::string report;
    ReportTextInto(device, room, report);
    return report;
}
