// The session fixture of the test kit: what a host does around a plug-in, in the host's order.
// It loads the module file, takes the factory, makes the service, initializes it with a hostsim
// host whose mixer holds one channel with a plug-in object in an insert slot, and at the end tears
// it all down (terminate, release, ExitDll, unload) and reports what the module did not give back.
// Independent of any test framework. One thread, like the host it stands for.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <conduvia/conduvia.h>
#include <hostsim/hostsim.h>

#include "module_loader.h"
#include "startup.h"

namespace conduvia_kit {

struct SessionSetup {
    // The module file; ModuleFile::defaultPath() honours CONDUVIA_MODULE.
    std::string modulePath = ModuleFile::defaultPath();
    std::string channelName = "Audio 1";
    hostsim::ChannelShape shape{};
    std::size_t insertSlot = 0;  // the plug-in object becomes child 0 of this insert slot
    // Runs after the default channel is built and before the service starts: more channels,
    // other shapes, fault modes of the host.
    std::function<void(hostsim::Host&)> shapeHost;
};

class Session {
public:
    using IConduvia = Korvane::Kep::Pellacor::IConduvia;

    explicit Session(SessionSetup setup = {});
    // Finishes the session if finish() was not called; its report is then lost.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // True when every start-up step succeeded; otherwise error() names the first that failed and
    // the accessors of the service must not be used.
    bool ready() const noexcept { return startup_.service() != nullptr && error_.empty(); }
    const std::string& error() const noexcept { return error_; }

    hostsim::Host& host() noexcept { return host_; }
    // The host channel whose insert slot holds the plug-in object.
    hostsim::HostChannel& channel() noexcept { return *channel_; }
    hostsim::PluginNode& plugin() noexcept { return *plugin_; }
    // The pointer a plug-in passes to acquireChannel: what its object answers for IPlugInstance.
    Korvane::IPlugInstance* instance() noexcept { return plugin_->instance(); }
    // The service as a plug-in reaches it; borrowed, valid until finish().
    IConduvia& service() noexcept { return *startup_.service(); }

    // Host events around the plug-in.
    // The project notice that closes and releases every channel.
    void closeProject();
    // Sets the host's idle clock and runs one pass of its idle loop (meter polls).
    void idleAt(Korvane::uint32 clock);
    // Removes the plug-in's host channel from the mixer, as the host does when a user deletes it.
    void removeChannel();

    // Tears the session down in the host's order and returns what the module left behind:
    // references not given back, registrations not undone, accounting errors. Empty when clean.
    // A second call returns nothing.
    std::vector<std::string> finish();

private:
    void heard(const StepAnswer& answer);

    hostsim::Host host_;  // outlives the module: declared first
    SessionSetup setup_;
    hostsim::HostChannel* channel_ = nullptr;
    hostsim::PluginNode* plugin_ = nullptr;
    bool finished_ = false;
    std::string error_;
    std::vector<std::string> report_;  // what the teardown's steps answered amiss
    Startup startup_;
};

}  // namespace conduvia_kit
