// A process that is not built on the framework, loading the plug-in as a
// host would: the plug-in must not bring a framework of its own, so the
// loader refuses it and names the first symbol nobody here defines.
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
        std::printf("refused: %s\n", dlerror());
        return 0;
    }
    std::printf("loaded without a framework in the process\n");
    dlclose(plugin);
    return 1;
}
