// The setting of one benchmark: a hostsim host with its call log off, and the module started
// against it by the kit's Startup, as the workstation does (InitDll to initialize). The module's
// sources are linked in, so its globals outlive a BenchHost; finish() gives everything back.
#pragma once

#include <benchmark/benchmark.h>

#include <conduvia/conduvia.h>
#include <hostsim/hostsim.h>

#include <string>

#include "startup.h"

namespace bench {

using Korvane::Kep::Pellacor::IChannel;
using Korvane::Kep::Pellacor::IConduvia;

class BenchHost {
public:
    BenchHost();
    ~BenchHost();
    BenchHost(const BenchHost&) = delete;
    BenchHost& operator=(const BenchHost&) = delete;

    // Starts the module and initializes the component; build the mixer first. A step that fails
    // fails the benchmark at finish().
    void start() { startup_.start(&host.context()); }
    IChannel* acquire(hostsim::PluginNode& plugin) { return conduvia()->acquireChannel(plugin.instance()); }
    IConduvia* conduvia() const noexcept { return startup_.service(); }
    // Tears the module down; marks the benchmark failed when a start-up or teardown step failed,
    // or the module left references or registrations behind.
    void finish(benchmark::State& state);

    hostsim::Host host;  // declared before the start-up: outlives the module

private:
    std::string problems_;  // the steps that failed
    conduvia_kit::Startup startup_;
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
