#pragma once

#include <dlfcn.h>

#include <memory>
#include <string>

// A shared library loaded at run time (the plug-in, the status server's
// module, libmosquitto, libsystemd), closed when it goes. Every loader of
// the tools opens its library here, with the same flags and the same
// words for what went wrong.
class SharedLibrary {
public:
    // The library at `path` (or by its soname), every symbol bound now and
    // kept to itself; nullptr with `error` as the dynamic loader says it.
    static std::unique_ptr<SharedLibrary> Open(const std::string& path, std::string& error) {
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            error = why != nullptr ? why : "cannot load " + path;
            return nullptr;
        }
        return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle, path));
    }
    ~SharedLibrary() { dlclose(handle_); }
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The entry `symbol` as a pointer of type T; nullptr with `error`
    // naming the library and the symbol it lacks.
    template <typename T>
    T Find(const char* symbol, std::string& error) const {
        dlerror();
        void* found = dlsym(handle_, symbol);
        if (found == nullptr) {
            const char* why = dlerror();
            error = why != nullptr ? why : path_ + " has no " + symbol;
        }
        return reinterpret_cast<T>(found);
    }
    const std::string& path() const { return path_; }

private:
    SharedLibrary(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    void* handle_;
    std::string path_;
};
