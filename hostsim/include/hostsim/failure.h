// Failure points: every fallible call the module makes on a hostsim object is counted, and the
// N-th can be made to fail the way that call can fail, once or from N on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hostsim {

// How an injected failure answers. Each call site has its plain failure (an error code, null,
// false, zero); where the interfaces allow a second form, hostile is that one: S_FALSE with a
// non-null pointer, S_OK with an unterminated text, a text without a number.
enum class FailureShape { plain, hostile };

enum class FailureMode {
    off,    // no counting
    count,  // count only, nothing fails
    once,   // the N-th call fails, the others answer as usual
    // The N-th and every later call fail, but for the removals after the N-th (unregisterDependent,
    // removeIdleHandler, removeListener): a host that refuses every removal to the end leaves the
    // module no way to free what it registered. Each removal's own failure is swept by once.
    onward,
};

// Owned by the Host. Every call counts except addRef and release, which cannot fail. One thread.
class FailurePoints {
public:
    // Starts counting from 0 and makes nothing fail.
    void count() noexcept { arm(FailureMode::count, 0, FailureShape::plain); }
    // Starts counting from 0; the n-th call (1-based) fails, and with onward every later one too.
    void failAt(std::uint64_t n, FailureMode mode = FailureMode::once,
                FailureShape shape = FailureShape::plain) noexcept {
        arm(mode, n, shape);
    }
    void off() noexcept { arm(FailureMode::off, 0, FailureShape::plain); }
    // The host works again from now on: nothing more fails, the counts stay.
    void recover() noexcept {
        if (mode_ != FailureMode::off) mode_ = FailureMode::count;
    }

    FailureMode mode() const noexcept { return mode_; }
    FailureShape shape() const noexcept { return shape_; }
    // Fallible calls counted since the last arm.
    std::uint64_t counted() const noexcept { return counted_; }
    // Calls made to fail since the last arm.
    std::uint64_t failed() const noexcept { return failed_; }
    // The first call that was made to fail, "Audio 1/volume.normalizedValue"; empty when none.
    const std::string& firstFailure() const noexcept { return firstFailure_; }

    // Called by every fallible hostsim call: true when this one must fail.
    bool next(const std::string& object, std::string_view operation) noexcept;

private:
    void arm(FailureMode mode, std::uint64_t n, FailureShape shape) noexcept {
        mode_ = mode, at_ = n, shape_ = shape, counted_ = 0, failed_ = 0;
        firstFailure_.clear();
    }

    FailureMode mode_ = FailureMode::off;
    FailureShape shape_ = FailureShape::plain;
    std::uint64_t at_ = 0;
    std::uint64_t counted_ = 0;
    std::uint64_t failed_ = 0;
    std::string firstFailure_;
};

}  // namespace hostsim
