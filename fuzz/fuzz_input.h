#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// Reads a fuzzer's bytes as a script: small integers and byte strings taken
// from the front, zeros once the input is used up.
class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return at_ >= size_; }

    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }

    template <typename T>
    T Take() {
        T value{};
        const std::size_t n = sizeof value < size_ - at_ ? sizeof value : size_ - at_;
        if (!empty()) std::memcpy(&value, data_ + at_, n);
        at_ += n;
        return value;
    }

    // Up to `most` bytes, as many as the next byte says.
    std::vector<std::uint8_t> Bytes(std::size_t most) {
        std::size_t n = Byte();
        if (n > most) n = most;
        if (n > size_ - at_) n = size_ - at_;
        std::vector<std::uint8_t> bytes(data_ + at_, data_ + at_ + n);
        at_ += n;
        return bytes;
    }

    // The rest of the input.
    std::vector<std::uint8_t> Rest() {
        std::vector<std::uint8_t> bytes(data_ + at_, data_ + size_);
        at_ = size_;
        return bytes;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};
