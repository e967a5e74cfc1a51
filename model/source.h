// Where a sequence takes its choices from: the bytes of a fuzz input, or a seeded generator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sequence {

class Source {
public:
    virtual ~Source() = default;
    // False once the choices are used up; the sequence then ends.
    virtual bool more() const = 0;
    // The next byte; 0 once the choices are used up.
    virtual std::uint8_t byte() = 0;

    // 0 .. n-1; n of 0 counts as 1.
    std::uint32_t below(std::uint32_t n) {
        if (n <= 1) return 0;
        if (n <= 256) return byte() % n;
        return word() % n;
    }
    bool oneIn(std::uint32_t n) { return below(n) == 0; }
    std::uint32_t word() {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w = w << 8 | byte();
        return w;
    }
    std::uint64_t wide() { return std::uint64_t{word()} << 32 | word(); }
};

// The bytes of one fuzz input, read once from the front.
class BytesSource final : public Source {
public:
    BytesSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool more() const override { return at_ < size_; }
    std::uint8_t byte() override { return at_ < size_ ? data_[at_++] : 0; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A deterministic stream of bytes from a seed (splitmix64), ending after `length` bytes.
class SeededSource final : public Source {
public:
    SeededSource(std::uint64_t seed, std::size_t length) : state_(seed), left_(length) {}
    bool more() const override { return left_ > 0; }
    std::uint8_t byte() override {
        if (left_ == 0) return 0;
        --left_;
        if (spare_ == 0) {
            std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            bits_ = z ^ (z >> 31);
            spare_ = 8;
        }
        --spare_;
        const auto b = static_cast<std::uint8_t>(bits_);
        bits_ >>= 8;
        return b;
    }

private:
    std::uint64_t state_;
    std::size_t left_;
    std::uint64_t bits_ = 0;
    int spare_ = 0;
};

}  // namespace sequence
