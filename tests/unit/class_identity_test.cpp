// White-box: the class-identity and change slots of FObject, which only the module itself can
// call, on a Component and on Channels, and the FObject identity made at load.
#include <gtest/gtest.h>

#include <hostsim/hostsim.h>

#include "base/hostcontext.h"
#include "base/iids.h"
#include "channel/channel.h"
#include "component/component.h"

namespace Korvane::Conduvia {
namespace {

using namespace Kep::Pellacor;

// The FUnknown pointer object answers; borrowed, the object's own count keeps it.
FUnknown* identityOf(FUnknown* object) {
    const auto identity = queryOwned<FUnknown>(object, FUnknown_iid);
    EXPECT_TRUE(identity);
    return identity.get();
}

// addRef returns the new count, so one less is the count before the call: at 1 it answers 2, the
// function returns 1, and release restores it. The result holds only while no other thread touches
// the object.
uint32 countOf(FObject* object) {
    uint32 now = object->addRef() - 1;
    object->release();
    return now;
}

// Neither class answers with its C++ name: a Component calls itself PluginBase and a Channel
// FObject. The test pins these strings and the matching rules built on them.
TEST(ClassIdentity, NamesAndKindsOfComponentAndChannel) {
    FUnknown* made = Component::createInstance(nullptr);
    ASSERT_NE(made, nullptr);
    Component* component = gComponent;
    ASSERT_EQ(made, component->unknown());
    auto* channel = new Channel(nullptr, 0);

    EXPECT_STREQ(component->classIdentity(), "PluginBase");
    EXPECT_STREQ(channel->classIdentity(), "FObject");

    struct Case {
        const char* name;
        bool checkBases;
        bool component;
        bool channel;
    };
    // Each row gives the name, whether bases count, and the answers expected of the component and
    // the channel. FObject shows the difference: the component denies it without bases and admits
    // it with them, while the channel admits it both ways. The later rows demand an exact match,
    // so other case, a trailing space, a cut-off name, an empty one and null are all refused.
    const Case cases[] = {
        {"PluginBase", false, true, false},  {"PluginBase", true, true, false},  {"FObject", false, false, true},
        {"FObject", true, true, true},       {"Component", false, false, false}, {"Component", true, false, false},
        {"Channel", false, false, false},    {"Channel", true, false, false},    {"pluginbase", true, false, false},
        {"PluginBase ", true, false, false}, {"FObjec", true, false, false},     {"", true, false, false},
        {nullptr, false, false, false},      {nullptr, true, false, false},
    };
    for (const Case& c : cases) {
        // The last two rows have no name, so a printable text is chosen for the failure messages.
        const char* shown = c.name ? c.name : "(null)";
        EXPECT_EQ(component->isKindOf(c.name, c.checkBases), c.component) << shown << " " << c.checkBases;
        EXPECT_EQ(channel->isKindOf(c.name, c.checkBases), c.channel) << shown << " " << c.checkBases;
        // isExactly is isKindOf without the bases.
        if (!c.checkBases) {
            EXPECT_EQ(component->isExactly(c.name), c.component) << shown;
            EXPECT_EQ(channel->isExactly(c.name), c.channel) << shown;
        }
    }
    EXPECT_FALSE(component->isExactly("FObject"));

    EXPECT_EQ(channel->release(), 0u);
    // The last release runs the destructor, which clears gComponent and leaves the next test free
    // to make its own component.
    EXPECT_EQ(made->release(), 0u);
    EXPECT_EQ(gComponent, nullptr);
}

// The comparison is by address. An interface pointer such as channelInterface() is therefore first
// turned into the object's identity with identityOf, and two objects of the same class must still
// be told apart.
TEST(ClassIdentity, SameInstanceOnlyForTheObjectsOwnFObjectPointer) {
    FUnknown* made = Component::createInstance(nullptr);
    Component* component = gComponent;
    auto* channel = new Channel(nullptr, 0);
    auto* other = new Channel(nullptr, 0);

    EXPECT_TRUE(component->isSameInstance(identityOf(made)));
    EXPECT_TRUE(channel->isSameInstance(identityOf(channel->channelInterface())));
    EXPECT_FALSE(component->isSameInstance(identityOf(channel->channelInterface())));
    EXPECT_FALSE(channel->isSameInstance(identityOf(other->channelInterface())));
    // made is a valid FObject pointer, but of the component, so the refusal rests on the object
    // and not on the kind of pointer.
    EXPECT_FALSE(channel->isSameInstance(made));
    EXPECT_FALSE(channel->isSameInstance(nullptr));

    EXPECT_EQ(other->release(), 0u);
    EXPECT_EQ(channel->release(), 0u);
    EXPECT_EQ(made->release(), 0u);
}

// The FObject identity is made afresh at load; both classes answer it with the FObject pointer.
TEST(ClassIdentity, FObjectIdentityIsAnsweredAndAnotherFreshOneIsNot) {
    EXPECT_FALSE(gFObjectIid == TUID{}) << "generated at load";
    // Serves as the counterexample: an identity generated the same way, which no object has heard
    // of.
    FUID fresh;
    ASSERT_TRUE(fresh.generateNew());
    ASSERT_FALSE(fresh == gFObjectIid.uid());

    FUnknown* made = Component::createInstance(nullptr);
    auto* channel = new Channel(nullptr, 0);
    for (FUnknown* object : {made, static_cast<FUnknown*>(channel->channelInterface())}) {
        const auto answered = queryOwned<FUnknown>(object, gFObjectIid.uid());
        ASSERT_TRUE(answered);
        // Asking for the FObject identity and asking for FUnknown must lead to the same address.
        EXPECT_EQ(answered.get(), identityOf(object));
        // Starts as a non-null value that is never dereferenced, so the null check below proves
        // that the refused query wrote null itself.
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(object->queryInterface(fresh.uid(), &out), kNoInterface);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(channel->release(), 0u);
    EXPECT_EQ(made->release(), 0u);
}

// announceChange and its relatives touch neither the host, the observers nor the count. The
// component runs against a hostsim host with a cached channel, so any host call would show.
TEST(ClassIdentity, AnnouncingAChangeDoesNothing) {
    hostsim::Host host;
    hostsim::PluginNode& plugin = host.mixer().addChannel("Audio 1").addPlugin(0);
    FUnknown* made = Component::createInstance(nullptr);
    Component* component = gComponent;
    ASSERT_EQ(component->initialize(&host.context()), kResultOk);
    // The pointer is borrowed from the component's cache, which is why no release of it follows at
    // the end.
    auto* acquired = static_cast<Channel*>(component->acquireChannel(plugin.instance()));
    ASSERT_NE(acquired, nullptr);
    hostsim::RecordingObserver observer;
    ASSERT_EQ(acquired->subscribe(&observer, kGroupAll), kResultOk);
    // Setting up has already called the host, so the log is emptied here; whatever it holds later
    // comes from the calls under test.
    host.log().clear();
    auto* hostless = new Channel(nullptr, 0);
    EXPECT_TRUE(host.log().empty()) << "a channel without a host node asks for no service";

    for (FObject* object :
         {static_cast<FObject*>(component), static_cast<FObject*>(acquired), static_cast<FObject*>(hostless)}) {
        // Taken before the calls, so a reference kept by any of them shows as a difference
        // afterwards.
        const uint32 count = countOf(object);
        for (int32 message : {0, 1, 2, 3, -1}) {
            object->announceChange(message);
            object->announceChangeLater(message);
            object->changeAnnounced(message);
        }
        // In the second pass the object is acquired itself, so attaching a channel to itself is
        // covered too.
        object->attachDependent(acquired);
        object->detachDependent(acquired);
        EXPECT_EQ(countOf(object), count) << object->classIdentity();
    }
    EXPECT_TRUE(host.log().empty()) << host.log().dump();
    EXPECT_TRUE(observer.calls().empty());
    // Comes after the log has been checked, since a read may itself call the host.
    double gain = 0.0;
    EXPECT_EQ(acquired->readParameter(kMixerGain, &gain), kResultOk) << "still open";

    EXPECT_EQ(hostless->release(), 0u);
    EXPECT_EQ(acquired->unsubscribe(&observer), kResultOk);
    // The observer is unsubscribed while the channel is still open, and the component is
    // terminated before its last reference goes.
    EXPECT_EQ(component->terminate(), kResultOk);
    EXPECT_EQ(made->release(), 0u);
    // The context must be let go before leftovers is asked, or the module's hold on the host would
    // be counted.
    gHostContext.reset();  // what the module's unload would do
    EXPECT_TRUE(host.leftovers(hostsim::ContextHold::counted).empty());
}

}  // namespace
}  // namespace Korvane::Conduvia
