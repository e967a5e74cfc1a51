// The fixture of the black-box tests that need a host: a fresh load of the module file, the
// component made through the factory and initialized with a hostsim host, exactly as the
// workstation does it. Teardown undoes it in the host's order (terminate, release, ExitDll,
// unload) and then checks that the module gave back every reference and registration it took.
#pragma once

#include <gtest/gtest.h>

#include <conduvia/conduvia.h>
#include <hostsim/hostsim.h>

#include <cstdint>
#include <string>
#include <vector>

#include "module_loader.h"

// The channel's IDependent and IIdleHandler as it hands them to the host. Borrowed: the
// component's cache keeps the channel alive.
inline Korvane::IDependent* dependentOf(Korvane::Kep::Pellacor::IChannel* channel) {
    void* out = nullptr;
    EXPECT_EQ(channel->queryInterface(Korvane::IDependent_iid, &out), Korvane::kResultOk);
    if (out) static_cast<Korvane::FUnknown*>(out)->release();
    return static_cast<Korvane::IDependent*>(out);
}
inline Korvane::IIdleHandler* idleHandlerOf(Korvane::Kep::Pellacor::IChannel* channel) {
    void* out = nullptr;
    EXPECT_EQ(channel->queryInterface(Korvane::IIdleHandler_iid, &out), Korvane::kResultOk);
    if (out) static_cast<Korvane::FUnknown*>(out)->release();
    return static_cast<Korvane::IIdleHandler*>(out);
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
        ASSERT_TRUE(module.loaded()) << module.path() << ": " << module.error();
        buildMixer();
        ASSERT_TRUE(module.initDll()());
        initDone = true;
        factory = module.getPluginFactory()();
        ASSERT_NE(factory, nullptr);
        void* out = nullptr;
        ASSERT_EQ(factory->makeInstance(&Korvane::kConduviaClassId, &Korvane::IPluginBase_iid, &out),
                  Korvane::kResultOk);
        pluginBase = static_cast<Korvane::IPluginBase*>(out);
        ASSERT_EQ(pluginBase->queryInterface(Korvane::Kep::Pellacor::IConduvia_iid, &out), Korvane::kResultOk);
        conduvia = static_cast<IConduvia*>(out);
        if (initializeInSetUp) {
            ASSERT_EQ(pluginBase->initialize(&host.context()), Korvane::kResultOk);
        }
    }

    void TearDown() override {
        if (!initDone) return;
        if (pluginBase) pluginBase->terminate();
        releaseComponent();
        EXPECT_TRUE(module.exitDll()());
        module.unload();
        // With the module unloaded even the host context must be back to hostsim's own count.
        for (const std::string& left : host.leftovers(hostsim::ContextHold::counted))
            ADD_FAILURE() << "left over: " << left;
    }

    void releaseComponent() {
        if (conduvia) conduvia->release();
        if (pluginBase) pluginBase->release();
        if (factory) factory->release();
        conduvia = nullptr;
        pluginBase = nullptr;
        factory = nullptr;
    }

    // The component's other interfaces, each with a reference the caller releases.
    template <class I>
    I* componentAs(const Korvane::TUID& iid) {
        void* out = nullptr;
        EXPECT_EQ(pluginBase->queryInterface(iid, &out), Korvane::kResultOk);
        return static_cast<I*>(out);
    }

    IChannel* acquire(hostsim::PluginNode& p) { return conduvia->acquireChannel(p.instance()); }
    IChannel* acquire() { return acquire(*plugin); }

    hostsim::Host host;  // outlives the module: declared first
    ModuleFile module;
    bool initializeInSetUp = true;
    bool initDone = false;
    Korvane::IPluginFactory* factory = nullptr;
    Korvane::IPluginBase* pluginBase = nullptr;
    IConduvia* conduvia = nullptr;
    hostsim::PluginNode* plugin = nullptr;
};
