// The channel object a plug-in receives: its three interface sides on one count, the operations
// that need no host, the counts its structure discovery reads, and the mixer gain it passes on.
#include <gmock/gmock.h>

#include <cstdint>
#include <string>
#include <vector>

#include "module_fixture.h"

namespace {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;
using hostsim::ChannelShape;
using hostsim::HostChannel;
using hostsim::ObserverCall;
using hostsim::RecordingObserver;
using hostsim::Section;
using hostsim::SectionKind;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Exercises the channel object from the plug-in's side while a simulated host stands behind it. A
// test shapes the host's mixer, acquires a channel, and compares the answers with the host's own
// state, the reference counts and the host's call log. The component's cache holds a reference to
// an acquired channel until releaseChannel gives it back, so the expected counts start from that
// reference. The looping tests release each channel before the next case, so that each case starts
// with a newly acquired one.
class ChannelObject : public ModuleHost {
protected:
    HostChannel& audio() { return host.mixer().channel("Audio 1"); }
    // addRef returns the count after adding, so subtracting one gives the count before the call,
    // and the release puts it back. With three references held, addRef answers 4 and the result is
    // 3.
    static uint32 countOf(FUnknown* side) {
        uint32 now = side->addRef() - 1;
        side->release();
        return now;
    }
    static double read(IChannel* channel, uint32 id) {
        // The start value is neither a count nor a gain used here, so a read that leaves it
        // untouched cannot pass as a real answer. The check is an EXPECT because the ASSERT macros
        // return from the function without a value, which a function returning double does not
        // allow.
        double value = -1.0;
        EXPECT_EQ(channel->readParameter(id, &value), kResultOk) << id;
        return value;
    }
};

TEST_F(ChannelObject, ThreeSidesAnswerEveryQueryOnOneCount) {
    IChannel* channel = acquire();
    ASSERT_NE(channel, nullptr);
    void* idle = nullptr;
    void* object = nullptr;
    ASSERT_EQ(channel->queryInterface(IIdleHandler_iid, &idle), kResultOk);
    ASSERT_EQ(channel->queryInterface(FUnknown_iid, &object), kResultOk);
    // The three pointers must differ as addresses: the queries below are sent through each of
    // them, and equal pointers would repeat one side instead of testing three.
    EXPECT_NE(idle, static_cast<void*>(channel));
    EXPECT_NE(object, static_cast<void*>(channel));
    EXPECT_NE(object, idle);

    struct Expected {
        const TUID* iid;
        void* pointer;
    };
    // IDependent has no side of its own here; it shares the pointer that answers FUnknown, so
    // three sides serve four interface ids.
    const Expected answers[] = {
        {&IChannel_iid, channel}, {&IIdleHandler_iid, idle}, {&FUnknown_iid, object}, {&IDependent_iid, object}};
    const TUID madeUp = uidFromString("{0BADF00D-0000-4000-8000-00000000CAFE}");
    const TUID* refused[] = {&IConduvia_iid,      &IPluginBase_iid, &IPlugInstance_iid,
                             &IHostParameter_iid, &IChangeHub_iid,  &madeUp};
    void* sides[] = {channel, idle, object};
    uint32 count = countOf(channel);
    EXPECT_EQ(count, 3u) << "the cache's reference and the two queries";
    for (void* side : sides) {
        auto* asked = static_cast<FUnknown*>(side);
        // A successful query adds a reference and its release takes it back, so count goes 3, 4, 3
        // for each answer. The count is read through channel whichever side was asked, which ties
        // the sides to one counter.
        for (const Expected& answer : answers) {
            void* out = nullptr;
            ASSERT_EQ(asked->queryInterface(*answer.iid, &out), kResultOk);
            EXPECT_EQ(out, answer.pointer);
            EXPECT_EQ(countOf(channel), ++count);
            EXPECT_EQ(static_cast<FUnknown*>(out)->release(), --count);
        }
        for (const TUID* iid : refused) {
            // The non-null start value shows that a refused query writes null itself instead of
            // leaving the caller's pointer as it was.
            void* out = reinterpret_cast<void*>(0x1);
            EXPECT_EQ(asked->queryInterface(*iid, &out), kNoInterface);
            EXPECT_EQ(out, nullptr);
        }
        EXPECT_EQ(countOf(static_cast<FUnknown*>(side)), count) << "every side counts on the one count";
    }
    // The two queries at the top are given back through the sides they returned: 3 falls to 2,
    // then to 1, which is the cache's reference.
    EXPECT_EQ(static_cast<FUnknown*>(idle)->release(), 2u);
    EXPECT_EQ(static_cast<FUnknown*>(object)->release(), 1u);
}

TEST_F(ChannelObject, HostlessOperationsAnswerAlsoWhenClosed) {
    IChannel* channel = acquire();
    ASSERT_NE(channel, nullptr);
    // This reference keeps the object alive once releaseChannel has dropped the cache's. Without
    // it the closed round would call a destroyed object.
    channel->addRef();
    for (bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed" : "open");
        if (closed) {
            ASSERT_EQ(conduvia->releaseChannel(channel), kResultOk);
        }
        // Cleared after the closing step, so that host calls made by releaseChannel do not count
        // against the operations below.
        host.log().clear();
        void* identity = nullptr;
        EXPECT_EQ(channel->getHostChannel(&identity), kResultOk);
        EXPECT_EQ(identity, audio().identity());
        void* reserved = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(channel->getReservedObject(&reserved), kNotImplemented);
        EXPECT_EQ(reserved, nullptr);
        EXPECT_EQ(channel->reservedOperation(), kNotImplemented);
        EXPECT_TRUE(host.log().empty()) << host.log().dump();
    }
    // The test's own reference is the last one left, so closing has already dropped the cache's,
    // and this release ends the object.
    EXPECT_EQ(channel->release(), 0u);
}

// Sends, direct-routing outputs and foldbacks as counted at construction: the first child of
// exactly that name, by index, whatever the parameter table reaches.
TEST_F(ChannelObject, DiscoveryCountsTheFirstSectionOfEachName) {
    struct Case {
        const char* name;
        ChannelShape shape;
        double sends, directRouting, foldbacks;
    };
    auto shape = [](int sends, int directRouting, int foldbacks, std::vector<Section> leading = {},
                    std::vector<Section> trailing = {}) {
        ChannelShape s;
        s.sends = sends;
        s.directRoutingOutputs = directRouting;
        s.foldbacks = foldbacks;
        // Leading sections go before the shape's own layout and trailing ones after it. The order
        // decides the result: an extra Sends of 3 beside the usual 8 gives 3 when leading and 8
        // when trailing.
        s.layout.insert(s.layout.begin(), leading.begin(), leading.end());
        s.layout.insert(s.layout.end(), trailing.begin(), trailing.end());
        return s;
    };
    const Case cases[] = {
        {"own counts", shape(3, 5, 2), 3.0, 5.0, 2.0},
        {"more sends than the table", shape(12, 8, 4), 12.0, 8.0, 4.0},
        {"no foldbacks, direct routing or sends", shape(0, 0, 0), 0.0, 0.0, 0.0},
        {"two Sends, the earlier smaller", shape(8, 8, 4, {Section::of(SectionKind::sends, 3)}), 3.0, 8.0, 4.0},
        {"two Sends, the later smaller", shape(8, 8, 4, {}, {Section::of(SectionKind::sends, 3)}), 8.0, 8.0, 4.0},
        {"names that are not exact",
         shape(0, 0, 0,
               {Section::of(SectionKind::sends, 12).named("sends"),
                Section::of(SectionKind::foldbacks, 3).named("Foldbacks "),
                Section::of(SectionKind::directRouting, 2).named("Direct")}),
         0.0, 0.0, 0.0},
        {"null and nameless children skipped",
         shape(2, 1, 1, {Section::nullChild(), Section::of(SectionKind::sends, 6).withNullName()}), 2.0, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own host channel and plug-in, because the counts are taken at
        // construction and a channel already built would keep its earlier ones.
        HostChannel& channel = host.mixer().addChannel(c.name, c.shape);
        IChannel* found = acquire(channel.addPlugin(0));
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(read(found, kSendCount), c.sends);
        EXPECT_EQ(read(found, kDirectRoutingCount), c.directRouting);
        EXPECT_EQ(read(found, kFoldbackCount), c.foldbacks);
        EXPECT_EQ(conduvia->releaseChannel(found), kResultOk);
    }
}

// A new mixer gain reaches the channel's observers by their groups, one record a call, before
// the channel stores it.
TEST_F(ChannelObject, MixerGainIsToldByGroup) {
    struct Case {
        const char* name;
        std::vector<uint64> subscriptions;  // one observer, subscribed with each mask in turn
        std::vector<uint32> ids;
    };
    const Case cases[] = {
        {"strip and sends", {kGroupStrip | kGroupSends}, {kMixerGain, kSendMixerGain}},
        {"sends", {kGroupSends}, {kSendMixerGain}},
        {"foldbacks only", {kGroupFoldbacks}, {}},
        {"strip twice", {kGroupStrip, kGroupStrip | kGroupSelection}, {kMixerGain, kMixerGain}},
        {"meters alone record no entry", {kGroupMeters}, {}},
        {"meters with strip", {kGroupMeters | kGroupStrip}, {kMixerGain}},
        {"all groups", {kGroupAll}, {kMixerGain, kSendMixerGain}},
        {"no observer", {}, {}},
    };
    double gain = 3.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IChannel* channel = acquire();
        ASSERT_NE(channel, nullptr);
        RecordingObserver observer;
        for (uint64 groups : c.subscriptions) ASSERT_EQ(channel->subscribe(&observer, groups), kResultOk);
        // The gain rises before each case, from 4.0 in the first to 11.0 in the last, so a value
        // left over from the previous case cannot match.
        gain += 1.0;
        host.mixer().setGain(gain);

        std::vector<uint32> ids;
        for (const ObserverCall& call : observer.calls()) {
            ASSERT_EQ(call.kind, ObserverCall::Kind::parametersChanged);
            EXPECT_EQ(call.count, 1);
            EXPECT_EQ(call.channelTag, tagOf(audio()));
            // An ASSERT, since the lines below index the first change and must not run on an empty
            // list.
            ASSERT_EQ(call.changes.size(), 1u);
            EXPECT_EQ(call.changes[0].value, gain);
            ids.push_back(call.changes[0].id);
        }
        // Both order and repeats matter: strip comes before sends, and an observer subscribed
        // twice with the strip group gets kMixerGain twice.
        EXPECT_THAT(ids, ElementsAreArray(c.ids));
        EXPECT_EQ(read(channel, kMixerGain), gain);
        // Repeated until refused, since a case may subscribe the observer more than once or not at
        // all. The observer lives for one round, so no subscription may outlast it.
        while (channel->unsubscribe(&observer) == kResultOk) {}
        EXPECT_EQ(conduvia->releaseChannel(channel), kResultOk);
        EXPECT_THAT(host.idle().handlers(), IsEmpty());
    }
}

}  // namespace
