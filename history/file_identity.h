#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

// A file as the system knows it, whatever its name: a file replaced at a
// path, or a name that now holds another file, is told apart by this.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileIdentity& other) const { return dev == other.dev && ino == other.ino; }
};

inline std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}
