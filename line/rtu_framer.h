#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Frames Modbus RTU on a Linux end of the line. A frame is complete once
// its function's length is in and its CRC holds, however its bytes were
// paced: a USB adapter's latency timer or a loaded host puts pauses inside
// frames. Silence (3.5 characters) serves only to find where a frame may
// start again after bytes that make no frame, and to end a frame whose
// function gives no length.
class RtuFramer {
public:
    enum class Side {
        Requests,  // what a unit reads: a master's requests
        Answers,   // what a master reads: a unit's answers
    };

    explicit RtuFramer(Side side) : side_(side) {}

    // Bytes as they were read; `after_silence` when the line had been quiet
    // for 3.5 characters before the first of them.
    void Add(const std::uint8_t* bytes, std::size_t size, bool after_silence);
    // The line has been quiet for 3.5 characters since the last byte added.
    void MarkSilence();
    // Moves the next whole frame (station to CRC) into `frame`; false while
    // none is in. Bytes before it that made no frame are dropped.
    bool Take(std::vector<std::uint8_t>& frame);

    // Bytes held that are not yet a frame.
    std::size_t pending() const { return bytes_.size(); }
    // Bytes dropped as making no frame since the framer was made or cleared.
    std::size_t dropped() const { return dropped_; }
    // True while bytes are held and no silence was seen since the last:
    // the reader then wakes after 3.5 characters to mark one.
    bool needs_silence_mark() const { return !bytes_.empty() && starts_.back() != bytes_.size(); }
    void Clear();

private:
    enum class Verdict { Complete, Incomplete, Broken };
    Verdict Judge(std::size_t start, std::size_t& length) const;
    void Consume(std::size_t count);

    Side side_;
    std::vector<std::uint8_t> bytes_;
    // Offsets into bytes_ where a frame may start (after a silence, or right
    // after a frame), ascending; bytes_[0] is always one while bytes are held.
    std::vector<std::size_t> starts_;
    bool hunting_ = false;  // dropping bytes until the next silence
    std::size_t dropped_ = 0;
};
