// The host's answers as the result convention reads them: every answer >= 0 is a success, S_FALSE
// included, and only an error code is a refusal. Then what the channel lets go: each registration
// is undone once, a refused removal is asked for once more while the channel still holds the
// object, and nothing is asked about an object that went away.
#include "module_fixture.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;

class HostAnswers : public ModuleHost {
protected:
    // The host channel the cases work on; next() replaces it by a fresh one.
    hostsim::HostChannel& audio() { return current ? *current : host.mixer().channel("Audio 1"); }
    hostsim::Parameter& volume() { return audio().param("volume"); }
    void next() {
        if (!audio().removed()) host.mixer().removeChannel(audio());
        current = &host.mixer().addChannel("Audio " + std::to_string(host.mixer().channelCount() + 1));
        plugin = &current->addPlugin(0);
    }
    int unregisters(hostsim::Object& object) { return host.hub().unregisterCalls(object, dependent); }
    // Acquires the channel and notes the dependent it registers as.
    IChannel* open() {
        IChannel* channel = acquire();
        EXPECT_NE(channel, nullptr);
        if (channel) dependent = dependentOf(channel);
        return channel;
    }
    // Gives back the one claim: the channel is closed and, without other references, destroyed.
    void giveBack(IChannel* channel) { EXPECT_EQ(conduvia->releaseChannel(channel), kResultOk); }

    hostsim::HostChannel* current = nullptr;
    IDependent* dependent = nullptr;
    hostsim::RecordingObserver observer;
    hostsim::RecordingObserver second;
};

// writeParameter answers S_OK once it handed the value to the host, whatever the host answered:
// S_FALSE would tell the plug-in that the identifier does not resolve, and one told so for the
// begin phase may never send the end phase.
TEST_F(HostAnswers, WriteParameterAnswersSOkWhateverTheHostAnswered) {
    IChannel* channel = open();
    ASSERT_NE(channel, nullptr);
    struct Case {
        const char* operation;
        bool refused;  // an error code, the work not done; otherwise S_FALSE, the work done
    };
    for (const Case c : {Case{"setNormalizedValue", false}, Case{"setEditOpen", false},
                         Case{"setNormalizedValue", true}, Case{"setEditOpen", true}}) {
        SCOPED_TRACE(std::string(c.operation) + (c.refused ? " refused" : " answering S_FALSE"));
        volume().hostSet(0.0f);
        if (c.refused)
            host.refuse(c.operation);
        else
            host.answerFalse(c.operation);
        float value = 0.0f;
        for (int32 phase : {kEditBegin, kEditPerform, kEditEnd}) {
            value += 0.25f;
            EXPECT_EQ(channel->writeParameter(kVolume, value, phase), kResultOk) << "phase " << phase;
        }
        host.refuse(c.operation, false);
        host.answerFalse(c.operation, false);
        const bool valueRefused = c.refused && std::string(c.operation) == "setNormalizedValue";
        EXPECT_EQ(volume().value(), valueRefused ? 0.0f : 0.75f);
        EXPECT_FALSE(volume().editOpen()) << "no edit left open";
    }
}

// A text the host wrote is the caller's whatever success code came with it; only a failing
// getValueText (an error code) leaves the caller's text untouched and answers S_FALSE.
TEST_F(HostAnswers, FormatParameterPassesOnATextTheHostWroteWithSFalse) {
    IChannel* channel = open();
    ASSERT_NE(channel, nullptr);
    volume().hostSet(0.5f);
    struct Case {
        const char* operation;
        bool refused;
        tresult answer;
    };
    for (const Case c : {Case{"getValueText", false, kResultOk}, Case{"setNormalizedValue", false, kResultOk},
                         Case{"setChangeReporting", false, kResultOk}, Case{"getValueText", true, kResultFalse}}) {
        SCOPED_TRACE(std::string(c.operation) + (c.refused ? " refused" : " answering S_FALSE"));
        if (c.refused)
            host.refuse(c.operation);
        else
            host.answerFalse(c.operation);
        char16 text[kTextLength];
        std::fill(std::begin(text), std::end(text), u'#');
        EXPECT_EQ(channel->formatParameter(kVolume, 0.25, text), c.answer);
        host.refuse(c.operation, false);
        host.answerFalse(c.operation, false);
        if (c.answer == kResultOk) {
            volume().hostSet(0.25f);
            EXPECT_EQ(std::u16string(text), volume().text());
            volume().hostSet(0.5f);
        } else {
            EXPECT_TRUE(std::all_of(std::begin(text), std::end(text), [](char16 u) { return u == u'#'; }));
        }
        EXPECT_EQ(volume().value(), 0.5f) << "the host's value is put back";
        EXPECT_TRUE(volume().changeReporting());
    }
}

// The input-gain range reads the texts the host writes with S_FALSE like any other.
TEST_F(HostAnswers, InputGainTextsWrittenWithSFalseAreRead) {
    host.answerFalse("getValueText");
    IChannel* channel = open();
    ASSERT_NE(channel, nullptr);
    double at0 = 0.0, at1 = 0.0;
    ASSERT_EQ(channel->readParameter(kInputGainAt0, &at0), kResultOk);
    ASSERT_EQ(channel->readParameter(kInputGainAt1, &at1), kResultOk);
    EXPECT_DOUBLE_EQ(at0, 0.06309573444801933);
    EXPECT_DOUBLE_EQ(at1, 15.848931924611133);
}

// A host that answers S_FALSE to a removal has removed it: each registration the channel made is
// undone exactly once over the channel's whole life, however it was let go, and no call names an
// object the host took away (hostsim counts those as accounting errors, which teardown checks).
TEST_F(HostAnswers, RemovalsAnsweredSFalseAreNeverAskedAgain) {
    struct Case {
        const char* name;
        uint64 groups;
        std::function<void(IChannel* channel)> letGo;
    };
    const Case cases[] = {
        {"unsubscribe", kGroupAll | kGroupMeters,
         [this](IChannel* c) { EXPECT_EQ(c->unsubscribe(&observer), kResultOk); }},
        {"a watched parameter goes away", kGroupStrip, [this](IChannel*) { volume().remove(); }},
        {"the host channel is removed", kGroupStrip, [this](IChannel*) { host.mixer().removeChannel(audio()); }},
        {"the meter is let go, then the host removes it", kGroupMeters,
         [this](IChannel* c) {
             EXPECT_EQ(c->unsubscribe(&observer), kResultFalse);  // meters alone record no entry
             audio().meter().remove();
         }},
        {"the pan type is replaced", kGroupPanner,
         [this](IChannel* c) {
             hostsim::Parameter& old = audio().param("Panner", "pannerType");
             old.remove();  // the channel holds it still
             hostsim::Parameter& replacement =
                 host.makeParameter(audio().name() + "/Panner/pannerType", hostsim::ParamSetup::steps(0, 10));
             audio().section("Panner").addMember("pannerType", replacement);
             EXPECT_EQ(c->subscribe(&second, kGroupPanner), kResultOk);  // lets the old one go
             EXPECT_EQ(c->unsubscribe(&second), kResultOk);
         }},
    };
    for (const char* operation : {"unregisterDependent", "removeIdleHandler", "removeListener"})
        host.answerFalse(operation);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IChannel* channel = open();
        ASSERT_NE(channel, nullptr);
        hostsim::HostChannel& audio = this->audio();
        std::vector<hostsim::Object*> watched{&audio.node(), &volume(), &audio.meter(),
                                              &audio.param("Panner", "pannerType")};
        ASSERT_EQ(channel->subscribe(&observer, c.groups), kResultOk);
        const int idleRemovals = host.idle().removeCalls();
        c.letGo(channel);
        giveBack(channel);
        int registered = 0;
        for (hostsim::Object* object : watched) {
            if (host.hub().registerCalls(*object, dependent) == 0) continue;
            ++registered;
            EXPECT_EQ(unregisters(*object), 1) << object->label();
        }
        EXPECT_GE(registered, 2) << "the host channel and what the case lets go";
        if (c.groups & kGroupMeters) {
            EXPECT_EQ(host.idle().removeCalls(), idleRemovals + 1);
        }
        EXPECT_TRUE(host.accountingErrors().empty()) << host.accountingErrors().front();
        next();
    }
    pluginBase->terminate();
    releaseComponent();
    EXPECT_EQ(host.mixer().node().removeListenerCalls(), 1) << "the gain listener";
}

// A host that refuses a removal with an error code keeps the registration: the channel asks once
// more when it is destroyed, holding the object meanwhile, unless the object has gone away by then.
TEST_F(HostAnswers, ARefusedRemovalIsAskedOnceMoreUnlessTheObjectWentAway) {
    struct Case {
        const char* name;
        int unregisters;  // of the refused object, over the channel's life
        std::function<void(IChannel* channel)> act;
    };
    const Case cases[] = {
        {"refused at unsubscribe", 2,
         [this](IChannel* c) {
             host.refuse("unregisterDependent");
             EXPECT_EQ(c->unsubscribe(&observer), kResultOk);
             host.refuse("unregisterDependent", false);
         }},
        {"refused at unsubscribe, then gone", 1,
         [this](IChannel* c) {
             host.refuse("unregisterDependent");
             EXPECT_EQ(c->unsubscribe(&observer), kResultOk);
             host.refuse("unregisterDependent", false);
             audio().param("selected").remove();
         }},
        {"refused while it goes away", 1,
         [this](IChannel*) {
             host.refuse("unregisterDependent");
             audio().param("selected").remove();
             host.refuse("unregisterDependent", false);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IChannel* channel = open();
        ASSERT_NE(channel, nullptr);
        hostsim::Parameter& watched = audio().param("selected");
        ASSERT_EQ(channel->subscribe(&observer, kGroupSelection), kResultOk);
        c.act(channel);
        giveBack(channel);
        EXPECT_EQ(unregisters(watched), c.unregisters);
        EXPECT_FALSE(host.hub().isRegistered(watched, dependent) && !watched.isGone());
        EXPECT_TRUE(host.accountingErrors().empty()) << host.accountingErrors().front();
        next();
    }
}

// The going-away wins over a refused removal in either order: the object says it is going away
// from inside the refused call (the host channel with 3 while the cache closes the channel, the
// others with 2 while the observer unsubscribes), or after the call returned. Either way the
// channel never asks about it again, and nothing names it once the host freed it.
TEST_F(HostAnswers, AGoingAwayWinsOverARefusedRemovalInEitherOrder) {
    struct Case {
        const char* name;
        uint64 groups;
        std::function<hostsim::Object&()> object;
        bool closing;  // let go by closing the channel, otherwise by unsubscribing
    };
    const Case cases[] = {
        {"a parameter", kGroupSelection, [this]() -> hostsim::Object& { return audio().param("selected"); }, false},
        {"the meter", kGroupMeters, [this]() -> hostsim::Object& { return audio().meter(); }, false},
        {"the pan type", kGroupPanner, [this]() -> hostsim::Object& { return audio().param("Panner", "pannerType"); },
         false},
        {"the host channel", kGroupStrip, [this]() -> hostsim::Object& { return audio().node(); }, true},
    };
    for (const bool inside : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (inside ? ", gone inside the refused call" : ", gone after it"));
            IChannel* channel = open();
            ASSERT_NE(channel, nullptr);
            hostsim::Object& object = c.object();
            ASSERT_EQ(channel->subscribe(&observer, c.groups), kResultOk);
            channel->addRef();  // outlives its closing
            host.refuse("unregisterDependent");
            if (inside) host.hub().setOrder(hostsim::HubOrder::goneInRefusedUnregister);
            if (c.closing)
                giveBack(channel);
            else
                channel->unsubscribe(&observer);  // meters alone answer S_FALSE
            host.refuse("unregisterDependent", false);
            host.hub().setOrder(hostsim::HubOrder::plain);
            EXPECT_EQ(object.isGone(), inside);
            if (!inside) host.mixer().takeAway(object);  // 3 for the host channel, 2 for the others
            ASSERT_TRUE(object.isGone());
            if (!c.closing) giveBack(channel);
            channel->release();
            EXPECT_EQ(unregisters(object), 1) << object.label();
            EXPECT_TRUE(host.accountingErrors().empty()) << host.accountingErrors().front();
            next();
        }
    }
}

// A removal refused at destruction is asked once more at once, but not about an object that said
// from inside the refusal that it is going away: the host may have freed it by then.
TEST_F(HostAnswers, ARefusalAtDestructionIsNotRepeatedForAnObjectGoneInsideIt) {
    IChannel* channel = open();
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(channel->subscribe(&observer, kGroupAll | kGroupMeters), kResultOk);
    const std::vector<hostsim::Object*> watched{&volume(), &audio().param("selected"), &audio().meter(),
                                                &audio().param("Panner", "pannerType")};
    channel->addRef();
    giveBack(channel);  // closed, everything still watched
    host.refuse("unregisterDependent");
    host.hub().setOrder(hostsim::HubOrder::goneInRefusedUnregister);
    channel->release();
    host.refuse("unregisterDependent", false);
    host.hub().setOrder(hostsim::HubOrder::plain);
    for (hostsim::Object* object : watched) {
        EXPECT_TRUE(object->isGone()) << object->label();
        EXPECT_EQ(unregisters(*object), 1) << object->label();
    }
    EXPECT_TRUE(host.accountingErrors().empty()) << host.accountingErrors().front();
}

// A parameter registration the host refuses is not watched: the host never promised to report
// the parameter going away, so its address must not stay in the resolution cache.
TEST_F(HostAnswers, AParameterWhoseRegistrationIsRefusedIsNotWatched) {
    IChannel* channel = open();
    ASSERT_NE(channel, nullptr);
    host.refuse("registerDependent");
    ASSERT_EQ(channel->subscribe(&observer, kGroupSelection), kResultOk);
    host.refuse("registerDependent", false);
    hostsim::Parameter& selected = audio().param("selected");
    selected.remove();
    double value = -1.0;
    EXPECT_EQ(channel->readParameter(kSelected, &value), kResultFalse) << "resolved afresh: gone";
    EXPECT_EQ(value, -1.0);
    EXPECT_EQ(channel->unsubscribe(&observer), kResultOk);
    giveBack(channel);
    EXPECT_EQ(unregisters(selected), 0);
    EXPECT_TRUE(host.accountingErrors().empty()) << host.accountingErrors().front();
}

// The channel's own registrations refused: with its host channel node when the cache lets it go
// (asked once more at destruction) or when the host removes the channel (never again), and the
// idle handler (asked once more through the idle service the channel keeps).
TEST_F(HostAnswers, RefusedRemovalsOfTheChannelsOwnRegistrations) {
    IChannel* channel = open();
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(channel->subscribe(&observer, kGroupMeters), kResultOk);
    channel->addRef();  // outlives its closing
    host.refuse("unregisterDependent");
    host.refuse("removeIdleHandler");
    EXPECT_EQ(channel->unsubscribe(&observer), kResultFalse);
    giveBack(channel);
    host.refuse("unregisterDependent", false);
    host.refuse("removeIdleHandler", false);
    EXPECT_TRUE(host.hub().isRegistered(audio().node(), dependent)) << "refused";
    EXPECT_EQ(channel->release(), 0u) << "the plug-in's was the last";
    EXPECT_EQ(unregisters(audio().node()), 2);
    EXPECT_EQ(unregisters(audio().meter()), 2);
    EXPECT_EQ(host.idle().removeCalls(), 2);

    next();
    channel = open();
    ASSERT_NE(channel, nullptr);
    host.refuse("unregisterDependent");
    host.mixer().removeChannel(audio());
    host.refuse("unregisterDependent", false);
    giveBack(channel);
    EXPECT_EQ(unregisters(audio().node()), 1) << "a removed host channel is not asked about again";
}

}  // namespace
