#include "mosquitto_library.h"

#include "shared_library.h"

namespace {

// libmosquitto's own soname, as the package that carries it installs it.
constexpr const char* kSoname = "libmosquitto.so.1";

// Kept for the process's life: the client's thread runs its code until
// the end.
MosquittoLibrary Load(std::string& why) {
    MosquittoLibrary library;
    static const SharedLibrary* loaded = nullptr;  // never closed
    loaded = SharedLibrary::Open(kSoname, why).release();
    if (loaded == nullptr) return library;
#define ORVO_MOSQUITTO_FIND(name)                                                  \
    library.name = loaded->Find<decltype(library.name)>(#name, missing);          \
    if (library.name == nullptr && why.empty()) why = missing;
    std::string missing;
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
