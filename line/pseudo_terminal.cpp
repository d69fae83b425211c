/*
 * Opens both ends of a pseudo-terminal pair and sets it raw; a failure to open or name an end
 * closes whatever was open.
 */
#include "pseudo_terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool PseudoTerminal::Open(std::string& error) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        // Built before Close, whose own calls may change errno.
        error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        Close();
        return false;
    }
    const char* name = ptsname(master);
    if (name == nullptr) {
        error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
        Close();
        return false;
    }
    // Copied, since ptsname's static buffer is overwritten by later calls.
    slave_path = name;
    held_slave = open(name, O_RDWR | O_NOCTTY);
    if (held_slave < 0) {
        error = "cannot open " + slave_path + ": " + std::strerror(errno);
        Close();
        return false;
    }
    termios raw{};
    tcgetattr(held_slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(held_slave, TCSANOW, &raw);
    return true;
}

// Works after a half-done Open and when repeated, as -1 marks an end not open.
void PseudoTerminal::Close() {
    if (held_slave >= 0) close(held_slave);
    if (master >= 0) close(master);
    held_slave = master = -1;
}
