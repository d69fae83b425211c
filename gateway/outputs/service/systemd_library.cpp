/*
 * Loads libsystemd at run time and looks up the two calls the service link uses. The handle is not
 * closed after success, so the function pointers stay valid.
 */
#include "systemd_library.h"

#include <dlfcn.h>

namespace {

// libsystemd's own soname, as the package that carries it installs it.
constexpr const char* kSoname = "libsystemd.so.0";

SystemdLibrary Load(std::string& why) {
    SystemdLibrary library;
    void* handle = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* text = dlerror();
        // The reason must not stay empty, since LoadSystemd takes an empty one as success; the
        // soname stands in when dlerror has no text.
        why = text != nullptr ? text : kSoname;
        return library;
    }
    library.sd_notify = reinterpret_cast<decltype(library.sd_notify)>(dlsym(handle, "sd_notify"));
    library.sd_watchdog_enabled =
        reinterpret_cast<decltype(library.sd_watchdog_enabled)>(dlsym(handle, "sd_watchdog_enabled"));
    if (library.sd_notify == nullptr || library.sd_watchdog_enabled == nullptr)
        why = std::string(kSoname) + " lacks sd_notify or sd_watchdog_enabled";
    return library;
}

}  // namespace

const SystemdLibrary* LoadSystemd(std::string& error) {
    static std::string why;
    // The static runs Load on the first call only, so a failure is remembered too and later calls
    // return the same error without trying again.
    static const SystemdLibrary library = Load(why);
    if (why.empty()) return &library;
    error = "cannot load " + why;
    return nullptr;
}
