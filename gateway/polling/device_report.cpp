#include "device_report.h"

#include <stdexcept>
#include <vector>

// What the value query says of the data's freshness.
std::string FreshnessText(const TavoSPDevice& device) {
    try {
        device.Get_Value(0, "");
    } catch (const std::out_of_range& e) {
        return e.what();
    }
    return "(a value)";
}

std::string ReportText(TavoSPDevice& device) {
    int size = 0;
    std::vector<char> text(4096);
    if (device.DeviceIoControl(801, nullptr, 0, text.data(), static_cast<int>(text.size()), size) != 0) {
        text.resize(static_cast<std::size_t>(size > 0 ? size : 0));
        if (size <= 0 || device.DeviceIoControl(801, nullptr, 0, text.data(), size, size) != 0) return {};
    }
    std::string report(text.data(), static_cast<std::size_t>(size));
    while (!report.empty() && report.back() == '\n') report.pop_back();
    return report;
}
