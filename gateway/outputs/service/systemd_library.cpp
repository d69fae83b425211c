#include "outputs/service/systemd_library.h"

#include "shared_library.h"

namespace {

// libsystemd's own soname, as the package that carries it installs it.
constexpr const char* kSoname = "libsystemd.so.0";

// Kept for the process's life: the service link notifies until the end.
SystemdLibrary Load(std::string& why) {
    SystemdLibrary library;
    static const SharedLibrary* loaded = nullptr;  // never closed
    loaded = SharedLibrary::Open(kSoname, why).release();
    if (loaded == nullptr) return library;
    library.sd_notify = loaded->Find<decltype(library.sd_notify)>("sd_notify", why);
    library.sd_watchdog_enabled = loaded->Find<decltype(library.sd_watchdog_enabled)>("sd_watchdog_enabled", why);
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
