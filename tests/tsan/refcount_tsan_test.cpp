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
// it; the creator's reference is released once everybody is done.
void raceOn(const std::vector<FUnknown*>& pointers) {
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

}  // namespace
}  // namespace Korvane::Conduvia
