/*
 * Opens libmosquitto at run time and fills a table of function pointers by name, once per process;
 * a failure is remembered too, and not tried again.
 */
#include "mosquitto_library.h"

#include <dlfcn.h>

namespace {

// libmosquitto's own soname, as the package that carries it installs it.
constexpr const char* kSoname = "libmosquitto.so.1";

MosquittoLibrary Load(std::string& why) {
    MosquittoLibrary library;
    void* handle = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* text = dlerror();
        why = text != nullptr ? text : kSoname;
        return library;
    }
// Only the first missing call is reported; the handle stays open because the pointers lead into
// it.
#define ORVO_MOSQUITTO_FIND(name)                                                          \
    library.name = reinterpret_cast<decltype(library.name)>(dlsym(handle, #name));        \
    if (library.name == nullptr && why.empty()) why = std::string(kSoname) + " has no " #name;
    ORVO_MOSQUITTO_CALLS(ORVO_MOSQUITTO_FIND)
#undef ORVO_MOSQUITTO_FIND
    return library;
}

}  // namespace

const MosquittoLibrary* LoadMosquitto(std::string& error) {
    // Static like the table, so later callers get the same reason.
    static std::string why;
    static const MosquittoLibrary library = Load(why);
    if (why.empty()) return &library;
    error = "MQTT: cannot load " + why;
    return nullptr;
}
