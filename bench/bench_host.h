// What every case is built on: a kit session, that is the module file loaded and started as a
// host does it (InitDll, the factory, the service initialized against a hostsim host), with the
// host's call log off, so that it builds no argument text. Module and bare sides of a case run
// on this one host and its one mixer, so they walk the same heap.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <conduvia/conduvia.h>
#include <conduvia_kit/session_fixture.h>
#include <hostsim/hostsim.h>

#include "bench_observer.h"

namespace bench {

using Korvane::Kep::Pellacor::IChannel;
using Korvane::Kep::Pellacor::IConduvia;

// One measured operation: the module's call and the bare host calls it cannot avoid, each run
// `iterations` times in a row. The harness alternates the two in short blocks.
class Case {
public:
    virtual ~Case() = default;
    Case(const Case&) = delete;
    Case& operator=(const Case&) = delete;

    virtual void module(int iterations) noexcept = 0;
    virtual void bare(int iterations) noexcept = 0;
    // False for an operation without host calls (releaseChannel of a pointer it does not hold).
    virtual bool hasBare() const noexcept { return true; }

    // Empty when the setting was built; otherwise what failed.
    const std::string& error() const noexcept { return error_.empty() ? session_.error() : error_; }
    // Undoes the case's own subscriptions and channels, then ends the session in the host's order;
    // returns what the module left behind (empty when clean).
    std::vector<std::string> finish();

protected:
    // shape adds channels and plug-ins before the service starts; the session's own channel
    // ("Audio 1", standard shape, plug-in in slot 0) is mixer().channel(0).
    explicit Case(std::function<void(hostsim::Host&)> shape = {}, hostsim::ChannelShape first = {});
    virtual void tearDown() noexcept {}
    void fail(std::string what) { error_ = std::move(what); }

    conduvia_kit::Session& session() noexcept { return session_; }
    hostsim::Host& host() noexcept { return session_.host(); }
    IConduvia& service() noexcept { return session_.service(); }
    IChannel* acquire(hostsim::PluginNode& plugin) noexcept { return service().acquireChannel(plugin.instance()); }
    // The channel of the session's plug-in, with every observer subscribed to groups. The case
    // fails when the module answers otherwise; the channel, if acquired, is answered all the same,
    // for the case's tearDown to give back.
    IChannel* acquireSubscribed(std::vector<SumObserver>& observers, Korvane::uint64 groups);
    bool ready() const noexcept { return session_.ready() && error_.empty(); }

private:
    conduvia_kit::Session session_;
    std::string error_;
    bool finished_ = false;
};

// The channel's other interfaces, borrowed: the pointers the host itself calls. The cache's
// reference keeps the channel alive.
Korvane::IDependent* dependentOf(IChannel* channel);
Korvane::IIdleHandler* idleHandlerOf(IChannel* channel);

// Keeps the optimizer from seeing through a pointer the loop calls, so that bare host calls are
// made as virtual calls, exactly as the module makes them.
template <class T>
T* opaque(T* pointer) {
    asm volatile("" : "+r"(pointer));
    return pointer;
}

// Stops the optimizer from dropping a value a loop computes.
template <class T>
void keep(T const& value) {
    asm volatile("" : : "r,m"(value) : "memory");
}

}  // namespace bench
