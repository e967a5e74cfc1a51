/*
 * Simulates a host meter: a parameter that also answers the meter interface and hands out one
 * channel object per index. Channel objects are made through the object table on first demand and
 * kept in channels_, so the same index leads to the same object again. The reported count and the
 * refused indexes are separate settings that leave channels already made as they are.
 */
#include "hostsim/meter.h"

#include "hostsim/object.h"

namespace hostsim {

void* MeterChannel::findInterface(const TUID& iid) noexcept {
    return iid == Korvane::FUnknown_iid ? unknown() : nullptr;
}

float MeterChannel::level() noexcept {
    if (!enter("level")) return 0.0f;
    return level_;
}

Meter::Meter(ObjectTable& objects, std::string label, uint32 channelCount)
    : Extend(objects, std::move(label), ParamSetup{}), count_(channelCount) {}

void* Meter::findInterface(const TUID& iid) noexcept {
    if (iid == Korvane::IHostMeter_iid) return static_cast<Korvane::IHostMeter*>(this);
    return Parameter::findInterface(iid);
}

MeterChannel& Meter::channel(uint32 index) {
    // Fills every gap up to the index: asking for 3 first makes channels 0 to 3, so position and
    // label number agree.
    while (channels_.size() <= index)
        channels_.push_back(&objects()->make<MeterChannel>(label() + "/" + std::to_string(channels_.size())));
    return *channels_[index];
}

uint32 Meter::meterCount() noexcept {
    if (!enter("meterCount")) return 0;
    return count_;
}

Korvane::IHostMeterChannel* Meter::meterChannel(uint32 index) noexcept {
    if (!enter("meterChannel", [&] { return std::to_string(index); })) return nullptr;
    // The bound is count_, not channels_.size(): a channel that has not been made yet is still a
    // valid request.
    if (index >= count_ || refused_.count(index) != 0) return nullptr;
    MeterChannel& meterChannel = channel(index);
    // This reference is for the caller.
    meterChannel.retain();
    return &meterChannel;
}

void Meter::setMeterCount(uint32 count) {
    count_ = count;
    notify(kMessageChanged);
}

void Meter::refuseChannel(uint32 index, bool refuse) {
    if (refuse)
        refused_.insert(index);
    else
        refused_.erase(index);
}

}  // namespace hostsim
