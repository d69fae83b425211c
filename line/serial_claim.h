#pragma once

#include <string>

// A serial line has one master. Once open, the line is claimed the two ways
// other programs on a gateway respect: the terminal's exclusive mode
// (TIOCEXCL: a second open fails, root's aside) and a BSD lock on the
// device (flock, which root's programs honour too). A line another program
// holds is refused at once, and the holder named where the system says it.
bool ClaimSerialLine(int fd, const std::string& device, std::string& error);

// Who holds a BSD lock on `device`, from /proc/locks: "pid 1234 (minicom)",
// or empty when the system does not say.
std::string SerialLineHolder(const std::string& device);
