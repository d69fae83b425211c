/*
 * Finds the plug-in, server module and page files from the running executable's directory, and
 * names the library file in use. The file lookups test one location for readability and otherwise
 * return a fallback unchecked, so a returned path may not exist.
 */
#include "polling/plugin_path.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

#include "ttime.h"

namespace {

// The directory the tool runs from, empty when it cannot be told.
std::filesystem::path ToolDirectory() {
    std::error_code failed;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", failed);
    return failed ? std::filesystem::path() : exe.parent_path();
}

}  // namespace

std::string DefaultPluginPath() {
    const std::filesystem::path tools = ToolDirectory();
    const std::filesystem::path built = tools / ".." / "lib" / "orvofreshair.so";
    // With an empty `tools`, `built` would be ../lib/orvofreshair.so, resolved against the working
    // directory; hence the test.
    if (!tools.empty() && access(built.c_str(), R_OK) == 0) return built.lexically_normal();
    const std::filesystem::path dir(ORVO_PLUGIN_DIR);
    // For a tool in /usr/bin, a relative lib/x gives /usr/lib/x/orvofreshair.so once normalized;
    // an absolute directory ignores the tool's place.
    const std::filesystem::path installed =
        (dir.is_absolute() ? dir : tools / ".." / dir) / "orvofreshair.so";
    return installed.lexically_normal();
}

std::string FrameworkInUse() {
    Dl_info info{};
    // dladdr names the loaded object that holds get_ttime's address, and returns 0 when none does.
    if (dladdr(reinterpret_cast<void*>(&get_ttime), &info) == 0 || info.dli_fname == nullptr)
        return "(unknown)";
    std::error_code failed;
    const auto path = std::filesystem::canonical(info.dli_fname, failed);
    return failed ? info.dli_fname : path.string();
}

std::string HttpModulePath(bool tls) {
    const char* module = tls ? "orvo-https.so" : "orvo-http.so";
    const std::filesystem::path tools = ToolDirectory();
    const std::filesystem::path built = tools / ".." / "lib" / module;
    if (!tools.empty() && access(built.c_str(), R_OK) == 0) return built.lexically_normal();
    return (tools / ".." / ORVO_TOOLS_MODULE_DIR / module).lexically_normal();
}

std::string WwwDirectory() {
    const std::filesystem::path tools = ToolDirectory();
    const std::filesystem::path installed = tools / ".." / "share" / "orvo-tools" / "www";
    if (!tools.empty() && access((installed / "index.html").c_str(), R_OK) == 0) return installed.lexically_normal();
    return ORVO_WWW_SOURCE_DIR;
}
