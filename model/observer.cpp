/*
 * Turns well-formed callbacks from a channel into Heard records and passes them through the sink,
 * while calls that break the contract are only counted and still get an ordinary answer.
 */
#include "observer.h"

#include <algorithm>
#include <tuple>

namespace sequence {

using Korvane::int32;
using Korvane::tresult;
using Korvane::uint32;

bool Heard::operator<(const Heard& other) const {
    if (std::tie(kind, tag, id, valueBits) != std::tie(other.kind, other.tag, other.id, other.valueBits))
        return std::tie(kind, tag, id, valueBits) < std::tie(other.kind, other.tag, other.id, other.valueBits);
    // Levels are ordered by bit pattern, not size, so NaN has a fixed place and the order agrees
    // with operator==: 1.0f (0x3f800000) sorts before -1.0f (0xbf800000).
    return std::lexicographical_compare(levels.begin(), levels.end(), other.levels.begin(), other.levels.end(),
                                        [](float a, float b) { return Heard::bits(a) < Heard::bits(b); });
}

tresult SequenceObserver::queryInterface(const Korvane::TUID&, void** obj) noexcept {
    ++unexpected_;
    if (obj) *obj = nullptr;
    return Korvane::kNoInterface;
}

uint32 SequenceObserver::addRef() noexcept {
    ++unexpected_;
    return 1;
}

uint32 SequenceObserver::release() noexcept {
    ++unexpected_;
    return 1;
}

tresult SequenceObserver::onParametersChanged(uint32 tag, const Korvane::Kep::Pellacor::ParameterChange* changes,
                                              int32 count) noexcept {
    // Every report carries exactly one record.
    if (!changes || count != 1) {
        ++malformed_;
        return Korvane::kResultOk;
    }
    hear(Heard{Heard::Kind::changed, tag, changes->id, Heard::bits(changes->value), {}});
    return Korvane::kResultOk;
}

tresult SequenceObserver::onMeterLevels(uint32 tag, const float* levels, int32 count) noexcept {
    // Zero levels with a null pointer is well formed and gives an empty vector; 24 is also the cap
    // in expectIdle.
    if (count < 0 || count > 24 || (count > 0 && !levels)) {
        ++malformed_;
        return Korvane::kResultOk;
    }
    hear(Heard{Heard::Kind::levels, tag, 0, 0, std::vector<float>(levels, levels + count)});
    return Korvane::kResultOk;
}

tresult SequenceObserver::onChannelClosed(uint32 tag) noexcept {
    hear(Heard{Heard::Kind::closed, tag, 0, 0, {}});
    return Korvane::kResultOk;
}

void SequenceObserver::hear(const Heard& heard) {
    // The session's arrived pushes the matched channel and returned pops it, so a last release
    // inside react finds the channel still held and its end waits.
    sink_.arrived(index_, heard);
    sink_.react(*this);
    sink_.returned();
}

}  // namespace sequence
