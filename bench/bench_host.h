// The setting of one benchmark: a hostsim host with its call log off, and the module's component
// made through the factory and initialized against it, as the workstation does. The module's
// sources are linked in, so its globals outlive a BenchHost; finish() gives everything back.
#pragma once

#include <benchmark/benchmark.h>

#include <conduvia/conduvia.h>
#include <hostsim/hostsim.h>

namespace bench {

using Korvane::Kep::Pellacor::IChannel;
using Korvane::Kep::Pellacor::IConduvia;

class BenchHost {
public:
    BenchHost();
    ~BenchHost();
    BenchHost(const BenchHost&) = delete;
    BenchHost& operator=(const BenchHost&) = delete;

    // Creates and initializes the component; build the mixer first.
    void start();
    IChannel* acquire(hostsim::PluginNode& plugin) { return conduvia_->acquireChannel(plugin.instance()); }
    IConduvia* conduvia() const noexcept { return conduvia_; }
    // Terminates and releases the component; marks the benchmark failed when the module left
    // references or registrations behind (the host context aside, which it keeps process-wide).
    void finish(benchmark::State& state);

    hostsim::Host host;

private:
    void stop();

    Korvane::IPluginFactory* factory_ = nullptr;
    Korvane::IPluginBase* component_ = nullptr;
    IConduvia* conduvia_ = nullptr;
};

// The channel's other interfaces, borrowed: the pointers the host itself calls.
Korvane::IDependent* dependentOf(IChannel* channel);
Korvane::IIdleHandler* idleHandlerOf(IChannel* channel);

// Keeps the optimizer from seeing through a pointer the loop calls, so that bare host calls are
// made as virtual calls, exactly as the module makes them.
template <class T>
T* opaque(T* pointer) {
    asm volatile("" : "+r"(pointer));
    return pointer;
}

}  // namespace bench
