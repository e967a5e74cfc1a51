// Reference counts are the one state that may change from several threads. Run under
// ThreadSanitizer: addRef/release race through every interface pointer of the factory, the
// component and a channel, and each object must be destroyed exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/iids.h"
#include "channel/channel.h"
#include "component/component.h"
#include "factory/pluginfactory.h"

extern "C" Korvane::IPluginFactory* GetPluginFactory();

namespace Korvane::Conduvia {
namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 20000;

// Each thread takes a reference through its own interface pointer, then hammers addRef/release on
// it. With creatorsReference the creator lets go while the threads run, so that the destructor runs
// on whichever thread gives back the last reference; otherwise the creator's reference outlives them.
void raceOn(const std::vector<FUnknown*>& pointers, FUnknown* creatorsReference = nullptr) {
    for (FUnknown* p : pointers)
        for (int t = 0; t < kThreads; ++t) p->addRef();
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (FUnknown* p : pointers) {
                for (int i = 0; i < kRounds; ++i) {
                    p->addRef();
                    p->release();
                }
            }
            for (FUnknown* p : pointers) p->release();  // this thread's own reference
            (void)t;
        });
    }
    go = true;
    if (creatorsReference) creatorsReference->release();
    for (auto& th : threads) th.join();
}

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
    auto* channel = new CountedChannel();
    raceOn({channel->unknown(), as<IChannel>(channel), as<IIdleHandler>(channel)}, channel->unknown());
    EXPECT_EQ(gChannelsDestroyed.load(), 1);
}

TEST(RefCountTsan, ComponentIsDestroyedOnceThroughEveryInterface) {
    FUnknown* unknown = Component::createInstance(nullptr);
    ASSERT_NE(unknown, nullptr);
    Component* component = gComponent;
    raceOn({unknown, as<IPluginBase>(component), as<Kep::Pellacor::IConduvia>(component),
            as<IProjectNotification>(component), as<IMixerGainPropertyNotification>(component)});
    EXPECT_EQ(gComponent, component);
    EXPECT_EQ(unknown->release(), 0u);
    EXPECT_EQ(gComponent, nullptr) << "the destructor ran and forgot the singleton";
}

TEST(RefCountTsan, ComponentIsDestroyedOnceByTheThreadWithTheLastReference) {
    FUnknown* unknown = Component::createInstance(nullptr);
    ASSERT_NE(unknown, nullptr);
    Component* component = gComponent;
    raceOn({unknown, as<IPluginBase>(component), as<Kep::Pellacor::IConduvia>(component),
            as<IProjectNotification>(component), as<IMixerGainPropertyNotification>(component)},
           unknown);
    EXPECT_EQ(gComponent, nullptr);
}

TEST(RefCountTsan, FactoryIsDestroyedOnceThroughBothPointers) {
    IPluginFactory* factory = GetPluginFactory();
    ASSERT_NE(factory, nullptr);
    void* internal = nullptr;
    ASSERT_EQ(factory->queryInterface(IPluginFactoryInternal_iid, &internal), kResultOk);
    raceOn({factory, static_cast<FUnknown*>(static_cast<IPluginFactoryInternal*>(internal))});
    EXPECT_EQ(static_cast<IPluginFactoryInternal*>(internal)->release(), 1u);
    EXPECT_EQ(gFactoryInstance, static_cast<CPluginFactory*>(static_cast<IPluginFactory3*>(factory)));
    EXPECT_EQ(factory->release(), 0u);
    EXPECT_EQ(gFactoryInstance, nullptr);
}

TEST(RefCountTsan, FactoryIsDestroyedOnceByTheThreadWithTheLastReference) {
    IPluginFactory* factory = GetPluginFactory();
    ASSERT_NE(factory, nullptr);
    void* internal = nullptr;
    ASSERT_EQ(factory->queryInterface(IPluginFactoryInternal_iid, &internal), kResultOk);
    auto* second = static_cast<FUnknown*>(static_cast<IPluginFactoryInternal*>(internal));
    second->release();  // the query's reference; the creator's remains
    raceOn({factory, second}, factory);
    EXPECT_EQ(gFactoryInstance, nullptr);
}

}  // namespace
}  // namespace Korvane::Conduvia
