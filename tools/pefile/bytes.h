// Bounds-checked little-endian reads from a file image. Every parser asks has() before it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dllfile {

class Bytes {
public:
    Bytes() = default;
    explicit Bytes(std::span<const std::uint8_t> data) : data_(data) {}

    std::size_t size() const { return data_.size(); }
    std::span<const std::uint8_t> span() const { return data_; }

    // True when [offset, offset + count) lies inside; safe against overflow.
    bool has(std::size_t offset, std::size_t count) const {
        return offset <= data_.size() && count <= data_.size() - offset;
    }

    std::uint8_t u8(std::size_t offset) const { return data_[offset]; }
    std::uint16_t u16(std::size_t offset) const {
        return static_cast<std::uint16_t>(data_[offset] | data_[offset + 1] << 8);
    }
    std::uint32_t u32(std::size_t offset) const {
        return static_cast<std::uint32_t>(u16(offset)) | static_cast<std::uint32_t>(u16(offset + 2)) << 16;
    }

    // Empty when the range is not wholly inside.
    Bytes slice(std::size_t offset, std::size_t count) const {
        return has(offset, count) ? Bytes(data_.subspan(offset, count)) : Bytes();
    }

private:
    std::span<const std::uint8_t> data_;
};

}  // namespace dllfile
