// The cheapest observer that still does something with what it hears, so that a benchmark
// measures the channel's dispatch and not the observer.
#pragma once

#include <conduvia/ichannel.h>

namespace bench {

class SumObserver final : public Korvane::Kep::Pellacor::IChannelObserver {
public:
    Korvane::tresult queryInterface(const Korvane::TUID&, void** obj) noexcept override {
        *obj = nullptr;
        return Korvane::kNoInterface;
    }
    Korvane::uint32 addRef() noexcept override { return 1; }
    Korvane::uint32 release() noexcept override { return 1; }
    Korvane::tresult onParametersChanged(Korvane::uint32, const Korvane::Kep::Pellacor::ParameterChange* changes,
                                         Korvane::int32 count) noexcept override {
        for (Korvane::int32 i = 0; i < count; ++i) sum += changes[i].value;
        return Korvane::kResultOk;
    }
    Korvane::tresult onMeterLevels(Korvane::uint32, const float* levels, Korvane::int32 count) noexcept override {
        for (Korvane::int32 i = 0; i < count; ++i) sum += levels[i];
        return Korvane::kResultOk;
    }
    Korvane::tresult onChannelClosed(Korvane::uint32) noexcept override { return Korvane::kResultOk; }

    double sum = 0.0;
};

}  // namespace bench
