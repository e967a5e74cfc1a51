/*
 * Records what a channel reports to its observer, so that the calls can be examined afterwards.
 * Each report becomes one ObserverCall, which is appended to calls_ in order of arrival and then
 * passed to callback_ if one is set. Queries and reference counting are not expected on this
 * object: they only raise unexpected_ and do not affect its lifetime.
 */
#include "hostsim/observer.h"

#include <algorithm>

namespace hostsim {

using Korvane::int32;
using Korvane::tresult;
using Korvane::uint32;

namespace {
// Guards against a wild count: a channel reports one change, and at most a few dozen levels.
constexpr int32 kMostRecorded = 1024;
}  // namespace

tresult RecordingObserver::queryInterface(const Korvane::TUID&, void** obj) noexcept {
    ++unexpected_;
    if (obj) *obj = nullptr;
    return Korvane::kNoInterface;
}

uint32 RecordingObserver::addRef() noexcept {
    ++unexpected_;
    return 1;
}

uint32 RecordingObserver::release() noexcept {
    ++unexpected_;
    return 1;
}

tresult RecordingObserver::onParametersChanged(uint32 channelTag, const ParameterChange* changes,
                                               int32 count) noexcept {
    ObserverCall call{ObserverCall::Kind::parametersChanged, channelTag, count, {}, {}};
    // The call keeps the count as received, while the copying is bounded: -3 is recorded as -3 but
    // copies nothing, and 5000 copies 1024 entries. A null array leaves the list empty.
    if (changes) call.changes.assign(changes, changes + std::clamp(count, 0, kMostRecorded));
    return record(std::move(call));
}

tresult RecordingObserver::onMeterLevels(uint32 channelTag, const float* levels, int32 count) noexcept {
    ObserverCall call{ObserverCall::Kind::meterLevels, channelTag, count, {}, {}};
    if (levels) call.levels.assign(levels, levels + std::clamp(count, 0, kMostRecorded));
    return record(std::move(call));
}

tresult RecordingObserver::onChannelClosed(uint32 channelTag) noexcept {
    return record(ObserverCall{ObserverCall::Kind::channelClosed, channelTag, 0, {}, {}});
}

tresult RecordingObserver::record(ObserverCall call) {
    // Stored before the callback runs, so the callback already finds this call in the list and
    // calls nested inside it come after it.
    calls_.push_back(call);
    // A copy: the callback may call back into the channel, which may call this observer again.
    if (callback_) callback_(call);
    return Korvane::kResultOk;
}

std::size_t RecordingObserver::count(ObserverCall::Kind kind) const noexcept {
    return static_cast<std::size_t>(
        std::count_if(calls_.begin(), calls_.end(), [&](const ObserverCall& call) { return call.kind == kind; }));
}

std::vector<ParameterChange> RecordingObserver::changes() const {
    std::vector<ParameterChange> all;
    // Nothing is merged: a parameter changed twice appears twice, in order of arrival.
    for (const auto& call : calls_) all.insert(all.end(), call.changes.begin(), call.changes.end());
    return all;
}

}  // namespace hostsim
