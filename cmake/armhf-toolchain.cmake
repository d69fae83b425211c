# Cross-build for the gateway: 32-bit ARM, little-endian, hard-float ABI,
# against Debian's armhf multiarch libraries. Programs run under qemu-arm.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The emulator's library prefix is the multiarch root: the programs load
# Debian's armhf runtime (libstdc++, jsoncpp, Boost, libmodbus), which does
# not mix with the cross toolchain's own copy of the C library; with it,
# programs that start threads crash under emulation.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm;-L;/)
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")  # notes on a GCC 7.1 ABI change that concerns no interface of ours
