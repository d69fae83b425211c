#pragma once

#include <cstdint>
#include <vector>

// libmodbus sends a reply on its context's socket, blocking. The simulator
// gives it one end of a socket pair instead and takes the reply from the
// other, to queue it for a master (sent when the master can take it) or to
// drop it (a broadcast is never answered).
class ReplyCapture {
public:
    ReplyCapture() = default;
    ~ReplyCapture();
    ReplyCapture(const ReplyCapture&) = delete;
    ReplyCapture& operator=(const ReplyCapture&) = delete;

    // Makes the pair on first use; false when it cannot be had.
    bool Open();
    // The end to set as the context's socket.
    int sink() const { return fds_[0]; }
    // Appends what has been sent to the sink since the last call.
    void Take(std::vector<std::uint8_t>& into);

private:
    int fds_[2] = {-1, -1};
};
