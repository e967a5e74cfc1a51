// A ready-made IChannelObserver for tests, the stand-in host program and fuzzers.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include <conduvia/ichannel.h>

namespace hostsim {

using Korvane::Kep::Pellacor::ParameterChange;

// One observer call as the channel made it; the records are copied, as they live only for the call.
struct ObserverCall {
    enum class Kind { parametersChanged, meterLevels, channelClosed };
    Kind kind;
    Korvane::uint32 channelTag;
    Korvane::int32 count;
    std::vector<ParameterChange> changes;  // parametersChanged
    std::vector<float> levels;             // meterLevels
};

// Records every call and then runs the optional callback with a copy of the record, from inside
// the channel's call, so a test can call back into the channel. The channel borrows the observer
// and must never call its FUnknown slots: those calls are counted as unexpected.
class RecordingObserver final : public Korvane::Kep::Pellacor::IChannelObserver {
public:
    using Callback = std::function<void(const ObserverCall&)>;
    explicit RecordingObserver(Callback callback = {}) : callback_(std::move(callback)) {}

    Korvane::tresult queryInterface(const Korvane::TUID& iid, void** obj) noexcept override;
    Korvane::uint32 addRef() noexcept override;
    Korvane::uint32 release() noexcept override;
    Korvane::tresult onParametersChanged(Korvane::uint32 channelTag, const ParameterChange* changes,
                                         Korvane::int32 count) noexcept override;
    Korvane::tresult onMeterLevels(Korvane::uint32 channelTag, const float* levels,
                                   Korvane::int32 count) noexcept override;
    Korvane::tresult onChannelClosed(Korvane::uint32 channelTag) noexcept override;

    void setCallback(Callback callback) { callback_ = std::move(callback); }
    const std::vector<ObserverCall>& calls() const noexcept { return calls_; }
    std::size_t count(ObserverCall::Kind kind) const noexcept;
    // Every ParameterChange of every onParametersChanged, in order.
    std::vector<ParameterChange> changes() const;
    int unexpectedCalls() const noexcept { return unexpected_; }
    void clear() noexcept { calls_.clear(); }

private:
    Korvane::tresult record(ObserverCall call);

    Callback callback_;
    std::vector<ObserverCall> calls_;
    int unexpected_ = 0;
};

}  // namespace hostsim
