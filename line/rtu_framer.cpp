#include "rtu_framer.h"

#include <algorithm>

#include "modbus_frame.h"

namespace {

// The longest RTU frame: station, 253 bytes of PDU, CRC.
constexpr std::size_t kMostFrameBytes = 256;

}  // namespace

void RtuFramer::Add(const std::uint8_t* bytes, std::size_t size, bool after_silence) {
    if (size == 0) return;
    if (hunting_ && !after_silence) {
        dropped_ += size;
        return;
    }
    hunting_ = false;
    if (bytes_.empty()) starts_.assign(1, 0);
    else if (after_silence && starts_.back() != bytes_.size()) starts_.push_back(bytes_.size());
    bytes_.insert(bytes_.end(), bytes, bytes + size);
}

void RtuFramer::MarkSilence() {
    hunting_ = false;
    if (needs_silence_mark()) starts_.push_back(bytes_.size());
}

void RtuFramer::Clear() {
    bytes_.clear();
    starts_.clear();
    hunting_ = false;
    dropped_ = 0;
}

// A frame starting at `start`: complete (with its `length`), still coming,
// or bytes that make no frame.
RtuFramer::Verdict RtuFramer::Judge(std::size_t start, std::size_t& length) const {
    const std::uint8_t* frame = bytes_.data() + start;
    const std::size_t have = bytes_.size() - start;
    const int expected = side_ == Side::Requests ? modbus_frame::RtuRequestLength(frame, have)
                                                 : modbus_frame::RtuAnswerLength(frame, have);
    if (expected < 0) {
        // A function of no known length ends at the next silence.
        const auto end = std::upper_bound(starts_.begin(), starts_.end(), start);
        if (end == starts_.end()) return have > kMostFrameBytes ? Verdict::Broken : Verdict::Incomplete;
        length = *end - start;
    } else if (expected == 0) {
        return have >= kMostFrameBytes ? Verdict::Broken : Verdict::Incomplete;
    } else {
        length = static_cast<std::size_t>(expected);
        if (length <= kMostFrameBytes && have < length) return Verdict::Incomplete;
    }
    return length <= kMostFrameBytes && modbus_frame::RtuCrcHolds(frame, length) ? Verdict::Complete
                                                                                  : Verdict::Broken;
}

// Moves past the first `count` bytes: a frame taken, or bytes that made none.
void RtuFramer::Consume(std::size_t count) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(count));
    // Kept in place: the framer's room serves every frame.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < starts_.size(); ++i)
        if (starts_[i] > count && starts_[i] - count <= bytes_.size()) starts_[kept++] = starts_[i] - count;
    starts_.resize(kept);
    // What follows a frame may start the next one.
    if (!bytes_.empty()) starts_.insert(starts_.begin(), 0);
    else starts_.clear();
}

bool RtuFramer::Take(std::vector<std::uint8_t>& frame) {
    while (!bytes_.empty()) {
        // The earliest place that holds a whole frame wins; a later frame
        // passes a front whose length never came (a master that gave up).
        bool front_broken = false;
        for (std::size_t i = 0; i < starts_.size() && starts_[i] < bytes_.size(); ++i) {
            const std::size_t start = starts_[i];
            std::size_t length = 0;
            const Verdict verdict = Judge(start, length);
            if (verdict == Verdict::Complete) {
                dropped_ += start;
                frame.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(start),
                             bytes_.begin() + static_cast<std::ptrdiff_t>(start + length));
                Consume(start + length);
                return true;
            }
            if (verdict == Verdict::Broken && i == 0) {
                front_broken = true;
                break;
            }
        }
        if (!front_broken) return false;
        // The bytes up to the next place a frame may start make none.
        const std::size_t next = starts_.size() > 1 ? starts_[1] : bytes_.size();
        dropped_ += next;
        if (next == bytes_.size()) {
            // Nothing here can start a frame: drop what comes until a silence.
            hunting_ = starts_.back() != bytes_.size();
            bytes_.clear();
            starts_.clear();
            return false;
        }
        Consume(next);
    }
    return false;
}
