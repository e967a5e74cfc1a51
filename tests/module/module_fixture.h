// The fixture of the black-box tests that need a host: a fresh load of the module file, the
// component made through the factory and initialized with a hostsim host, exactly as the
// workstation does it (the kit's Startup). Teardown undoes it in the host's order (terminate,
// release, ExitDll, unload) and then checks that the module gave back every reference and
// registration it took.
#pragma once

#include <gtest/gtest.h>

#include <conduvia/conduvia.h>
#include <hostsim/hostsim.h>

#include <cstdint>
#include <string>
#include <vector>

#include "module_loader.h"
#include "startup.h"

// The channel's IDependent and IIdleHandler as it hands them to the host. Borrowed: the
// component's cache keeps the channel alive.
inline Korvane::IDependent* dependentOf(Korvane::Kep::Pellacor::IChannel* channel) {
    auto* found = Korvane::queryOwned<Korvane::IDependent>(channel, Korvane::IDependent_iid).get();
    EXPECT_NE(found, nullptr);
    return found;
}
inline Korvane::IIdleHandler* idleHandlerOf(Korvane::Kep::Pellacor::IChannel* channel) {
    auto* found = Korvane::queryOwned<Korvane::IIdleHandler>(channel, Korvane::IIdleHandler_iid).get();
    EXPECT_NE(found, nullptr);
    return found;
}

// The channelTag observers hear for a host channel: the low 32 bits of its identity.
inline Korvane::uint32 tagOf(hostsim::HostChannel& channel) {
    return static_cast<Korvane::uint32>(reinterpret_cast<std::uintptr_t>(channel.identity()));
}

class ModuleHost : public ::testing::Test {
protected:
    using IChannel = Korvane::Kep::Pellacor::IChannel;
    using IConduvia = Korvane::Kep::Pellacor::IConduvia;

    // Builds the mixer before the component starts; override to shape it. The default is one
    // channel "Audio 1" of channelShape() with a plug-in in insert slot 0.
    virtual void buildMixer() {
        auto& channel = host.mixer().addChannel("Audio 1", channelShape());
        plugin = &channel.addPlugin(0);
    }
    // The shape of the default mixer's one channel; override for a channel with other counts.
    virtual hostsim::ChannelShape channelShape() { return {}; }

    void SetUp() override {
        buildMixer();
        ASSERT_TRUE(startup.startModule()) << failed;
        ASSERT_TRUE(startup.makeComponent()) << failed;
        factory = startup.factory();
        pluginBase = startup.component();
        conduvia = startup.service();
        if (initializeInSetUp) {
            ASSERT_EQ(startup.initialize(&host.context()), Korvane::kResultOk);
        }
    }

    void TearDown() override {
        releaseComponent();
        startup.finish();
        EXPECT_EQ(failed, "") << "a teardown step failed";
        // With the module unloaded even the host context must be back to hostsim's own count.
        for (const std::string& left : host.leftovers(hostsim::ContextHold::counted))
            ADD_FAILURE() << "left over: " << left;
    }

    // terminate and the fixture's references on the component; the factory stays.
    void releaseComponent(bool terminateFirst = true) {
        startup.releaseComponent(terminateFirst);
        conduvia = nullptr;
        pluginBase = nullptr;
    }

    // The component's other interfaces, each in a holder of the caller's.
    template <class I>
    Korvane::Owned<I> componentAs(const Korvane::TUID& iid) {
        auto found = Korvane::queryOwned<I>(pluginBase, iid);
        EXPECT_TRUE(found);
        return found;
    }

    IChannel* acquire(hostsim::PluginNode& p) { return conduvia->acquireChannel(p.instance()); }
    IChannel* acquire() { return acquire(*plugin); }

    hostsim::Host host;  // outlives the module: declared first
    std::string failed;  // the steps that failed, with the load's error
    conduvia_kit::Startup startup{ModuleFile(), [this](const conduvia_kit::StepAnswer& answer) {
                                      if (answer.succeeded) return;
                                      failed += std::string(conduvia_kit::stepName(answer.step)) + " failed; ";
                                      if (answer.step == conduvia_kit::Step::load)
                                          failed += startup.file()->path() + ": " + startup.file()->error();
                                  }};
    bool initializeInSetUp = true;
    // Borrowed from startup while the component lives.
    Korvane::IPluginFactory* factory = nullptr;
    Korvane::IPluginBase* pluginBase = nullptr;
    IConduvia* conduvia = nullptr;
    hostsim::PluginNode* plugin = nullptr;
};
