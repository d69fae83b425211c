/*
 * Claims an already open serial line with a non-blocking BSD lock followed by the terminal's
 * exclusive mode. When the lock is refused, the holder is searched for in /proc/locks and named
 * through /proc. The lock lives as long as the open file behind the descriptor, which stays the
 * caller's to close, also after a refusal.
 */
#include "serial_claim.h"

#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

std::string ProcessName(const std::string& pid) {
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace

std::string SerialLineHolder(const std::string& device) {
    struct stat st {};
    // stat follows links, so a symbolic name for the port leads to the same inode as the device
    // node itself.
    if (stat(device.c_str(), &st) != 0) return "";
    // 1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF: the lock's pid and the
    // file's device (major:minor in hex) and inode.
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, file;
        // A waiter's line has "->" where the kind stands, so it is skipped and only a granted lock
        // can match.
        if (!(fields >> number >> kind >> mode >> access >> pid >> file) || kind != "FLOCK" || file != wanted)
            continue;
        // The name is empty if the process has ended since; the pid is then given alone.
        const std::string name = ProcessName(pid);
        return "pid " + pid + (name.empty() ? "" : " (" + name + ")");
    }
    return "";
}

bool ClaimSerialLine(int fd, const std::string& device, std::string& error) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return true;  // a device that takes no lock: the exclusive mode alone
        const std::string holder = SerialLineHolder(device);
        error = device + " is in use by another program" + (holder.empty() ? "" : ", " + holder) +
                ": a serial line has one master; stop it first";
        return false;
    }
    ioctl(fd, TIOCEXCL);
    return true;
}
