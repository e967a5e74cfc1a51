// The sequences' observer: hands each call to the session, which matches it with the walks it
// predicted, and, when armed, calls back into the module from inside the call, the way a plug-in
// reacting to a change would.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <conduvia/ichannel.h>

namespace sequence {

// One observer call; values compared bit for bit, so that NaN equals itself.
struct Heard {
    enum class Kind { changed, levels, closed };
    Kind kind;
    std::uint32_t tag;
    std::uint32_t id = 0;         // changed
    std::uint64_t valueBits = 0;  // changed
    std::vector<float> levels;    // levels: the reported count of them

    static std::uint64_t bits(double value) {
        std::uint64_t b;
        std::memcpy(&b, &value, sizeof b);
        return b;
    }
    static std::uint32_t bits(float level) {
        std::uint32_t b;
        std::memcpy(&b, &level, sizeof b);
        return b;
    }
    bool operator==(const Heard& other) const {
        return kind == other.kind && tag == other.tag && id == other.id && valueBits == other.valueBits &&
               std::equal(levels.begin(), levels.end(), other.levels.begin(), other.levels.end(),
                          [](float a, float b) { return bits(a) == bits(b); });
    }
    bool operator<(const Heard& other) const;
};

// What an armed observer does from inside its next calls, or the hub from inside the removals of
// a channel's destruction.
struct Reaction {
    enum class What { none, subscribe, unsubscribe, releaseChannel, read, write, holdAndRelease, gainChange, acquire };
    What what = What::none;
    int target = 0;  // the observer subscribed or unsubscribed
    std::uint64_t groups = 0;
    std::uint32_t id = 0;     // read, write
    double value = 0.0;       // write, gainChange (the host reports a change of the mixer gain)
    std::size_t channel = 0;  // the channel acted on: an index into the model's channels
    std::size_t plugin = 0;   // acquire: the plug-in whose channel is asked for
    int times = 0;            // calls left that react
};

class SequenceObserver;

// Where an observer hands each call it gets (the session, which matches it with the walks it
// predicted): the call, then the observer's reaction, then the call's return.
class CallSink {
public:
    virtual void arrived(int observer, const Heard& heard) = 0;
    virtual void react(SequenceObserver& observer) = 0;
    virtual void returned() = 0;

protected:
    ~CallSink() = default;
};

class SequenceObserver final : public Korvane::Kep::Pellacor::IChannelObserver {
public:
    SequenceObserver(CallSink& sink, int index) : sink_(sink), index_(index) {}

    // The channel borrows observers and must never call these three.
    Korvane::tresult queryInterface(const Korvane::TUID&, void** obj) noexcept override;
    Korvane::uint32 addRef() noexcept override;
    Korvane::uint32 release() noexcept override;

    Korvane::tresult onParametersChanged(Korvane::uint32 tag, const Korvane::Kep::Pellacor::ParameterChange* changes,
                                         Korvane::int32 count) noexcept override;
    Korvane::tresult onMeterLevels(Korvane::uint32 tag, const float* levels, Korvane::int32 count) noexcept override;
    Korvane::tresult onChannelClosed(Korvane::uint32 tag) noexcept override;

    int index() const { return index_; }
    Reaction& reaction() { return reaction_; }
    int unexpectedCalls() const { return unexpected_; }
    int malformedCalls() const { return malformed_; }

private:
    void hear(const Heard& heard);  // hands the call to the sink, then lets it react

    CallSink& sink_;
    int index_;
    Reaction reaction_;
    int unexpected_ = 0;
    int malformed_ = 0;
};

}  // namespace sequence
