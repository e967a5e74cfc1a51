// The channel's meter: the "meter" member of a host channel node and its meter channels.
#pragma once

#include <cstddef>
#include <set>
#include <vector>

#include <conduvia/host.h>

#include "parameter.h"

namespace hostsim {

// Stands for one IHostMeterChannel; meterChannel hands it out with one reference.
// Logged: queryInterface, level.
class MeterChannel final : public Com<Korvane::IHostMeterChannel> {
public:
    MeterChannel(ObjectTable& objects, std::string label) : Com(objects, std::move(label)) {}
    float level() noexcept override;
    void setLevel(float level) noexcept { level_ = level; }

private:
    void* findInterface(const TUID& iid) noexcept override;
    float level_ = 0.0f;
};

// Stands for the "meter" member: a parameter (findMember hands it out as IHostParameter) that also
// answers IHostMeter. Meter channels are created on demand and kept for the Host's life.
// Logged as well: meterCount, meterChannel.
class Meter final : public Extend<Parameter, Korvane::IHostMeter> {
public:
    Meter(ObjectTable& objects, std::string label, uint32 channelCount);

    uint32 meterCount() noexcept override;
    Korvane::IHostMeterChannel* meterChannel(uint32 index) noexcept override;

    Korvane::IHostMeter* hostMeter() noexcept { return this; }
    uint32 count() const noexcept { return count_; }
    // New count; notifies dependents with 1 (always, whatever the change-reporting flag).
    void setMeterCount(uint32 count);
    // Creates the meter channel when needed.
    MeterChannel& channel(uint32 index);
    void setLevel(uint32 index, float level) { channel(index).setLevel(level); }
    // meterChannel answers null for this index.
    void refuseChannel(uint32 index, bool refuse = true);

protected:
    void* findInterface(const TUID& iid) noexcept override;

private:
    std::vector<MeterChannel*> channels_;
    std::set<uint32> refused_;
    uint32 count_ = 0;
};

}  // namespace hostsim
