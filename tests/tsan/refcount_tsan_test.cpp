// Reference counts are the one state that may change from several threads. Run under
// ThreadSanitizer: addRef/release race through every interface pointer of the factory, the
// component and a channel, and each object must be destroyed exactly once. The factory and the
// component come from the module's entry points through the kit's start-up, as every caller's do.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "base/iids.h"
#include "channel/channel.h"
#include "component/component.h"
#include "factory/pluginfactory.h"
#include "startup.h"

extern "C" bool InitDll();
extern "C" bool ExitDll();
extern "C" Korvane::IPluginFactory* GetPluginFactory();

namespace Korvane::Conduvia {
namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 20000;

// Each thread takes a reference through its own interface pointer, then hammers addRef/release on
// it. With letGo the creator gives back its references while the threads run, so that the
// destructor runs on whichever thread gives back the last reference; otherwise the creator's
// references outlive them.
void raceOn(const std::vector<FUnknown*>& pointers, const std::function<void()>& letGo = {}) {
    for (FUnknown* p : pointers)
        for (int t = 0; t < kThreads; ++t) p->addRef();
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (FUnknown* p : pointers) {
                for (int i = 0; i < kRounds; ++i) {
                    p->addRef();
                    p->release();
                }
            }
            for (FUnknown* p : pointers) p->release();  // this thread's own reference
        });
    }
    go = true;
    if (letGo) letGo();
    for (auto& th : threads) th.join();
}

// The module linked into this program, started as a host starts it; a failed step fails the test.
class LinkedModule {
public:
    LinkedModule()
        : startup{::EntryPoints{&InitDll, &ExitDll, &GetPluginFactory}, [](const conduvia_kit::StepAnswer& answer) {
                      EXPECT_TRUE(answer.succeeded) << conduvia_kit::stepName(answer.step);
                  }} {}
    conduvia_kit::Startup startup;
};

std::atomic<int> gChannelsDestroyed{0};

class CountedChannel : public Channel {
public:
    CountedChannel() noexcept : Channel(nullptr, 0) {}
    ~CountedChannel() override { gChannelsDestroyed.fetch_add(1); }
};

template <class I, class T>
FUnknown* as(T* object) {
    return static_cast<I*>(object);
}

TEST(RefCountTsan, ChannelIsDestroyedOnceThroughEveryInterface) {
    gChannelsDestroyed = 0;
    auto* channel = new CountedChannel();
    raceOn({channel->unknown(), as<IChannel>(channel), as<IIdleHandler>(channel)});
    EXPECT_EQ(gChannelsDestroyed.load(), 0);
    EXPECT_EQ(channel->release(), 0u);  // the creator's reference
    EXPECT_EQ(gChannelsDestroyed.load(), 1);
}

TEST(RefCountTsan, ChannelIsDestroyedOnceByTheThreadWithTheLastReference) {
    gChannelsDestroyed = 0;
    Owned<Channel> created(new CountedChannel());  // the creator's reference
    Channel* channel = created.get();
    raceOn({channel->unknown(), as<IChannel>(channel), as<IIdleHandler>(channel)}, [&] { created.reset(); });
    EXPECT_EQ(gChannelsDestroyed.load(), 1);
}

// Every interface pointer of the component: its FObject one, the IPluginBase and IConduvia ones the
// start-up holds, and the two notifications.
std::vector<FUnknown*> componentPointers(conduvia_kit::Startup& startup) {
    Component* component = gComponent;
    return {component->unknown(), startup.component(), startup.service(), as<IProjectNotification>(component),
            as<IMixerGainPropertyNotification>(component)};
}

TEST(RefCountTsan, ComponentIsDestroyedOnceThroughEveryInterface) {
    LinkedModule module;
    ASSERT_TRUE(module.startup.startModule());
    ASSERT_TRUE(module.startup.makeComponent());
    Component* component = gComponent;
    ASSERT_NE(component, nullptr);
    raceOn(componentPointers(module.startup));
    EXPECT_EQ(gComponent, component);
    module.startup.releaseComponent(false);  // never initialized: nothing to terminate
    EXPECT_EQ(gComponent, nullptr) << "the destructor ran and forgot the singleton";
}

TEST(RefCountTsan, ComponentIsDestroyedOnceByTheThreadWithTheLastReference) {
    LinkedModule module;
    ASSERT_TRUE(module.startup.startModule());
    ASSERT_TRUE(module.startup.makeComponent());
    ASSERT_NE(gComponent, nullptr);
    raceOn(componentPointers(module.startup), [&] { module.startup.releaseComponent(false); });
    EXPECT_EQ(gComponent, nullptr);
}

TEST(RefCountTsan, FactoryIsDestroyedOnceThroughBothPointers) {
    LinkedModule module;
    ASSERT_TRUE(module.startup.startModule());
    IPluginFactory* factory = module.startup.factory();
    void* internal = nullptr;
    ASSERT_EQ(factory->queryInterface(IPluginFactoryInternal_iid, &internal), kResultOk);
    raceOn({factory, static_cast<FUnknown*>(static_cast<IPluginFactoryInternal*>(internal))});
    EXPECT_EQ(static_cast<IPluginFactoryInternal*>(internal)->release(), 1u) << "the start-up's remains";
    EXPECT_EQ(gFactoryInstance, static_cast<CPluginFactory*>(static_cast<IPluginFactory3*>(factory)));
    module.startup.finish();
    EXPECT_EQ(gFactoryInstance, nullptr);
}

TEST(RefCountTsan, FactoryIsDestroyedOnceByTheThreadWithTheLastReference) {
    LinkedModule module;
    ASSERT_TRUE(module.startup.startModule());
    IPluginFactory* factory = module.startup.factory();
    void* internal = nullptr;
    ASSERT_EQ(factory->queryInterface(IPluginFactoryInternal_iid, &internal), kResultOk);
    auto* second = static_cast<FUnknown*>(static_cast<IPluginFactoryInternal*>(internal));
    EXPECT_EQ(second->release(), 1u) << "the query's reference; the start-up's remains";
    raceOn({factory, second}, [&] { module.startup.finish(); });
    EXPECT_EQ(gFactoryInstance, nullptr);
}

}  // namespace
}  // namespace Korvane::Conduvia
