// The service component against the host: one object behind all its interfaces, initialize and
// terminate with good, refusing and failing contexts, the gain listener it registers and removes,
// and its host-visible slots called by number.
#include <gmock/gmock.h>

#include <cstdint>
#include <string>
#include <vector>

#include "module_fixture.h"
#include "rawslots.h"

namespace {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;
using hostsim::Availability;
using hostsim::ObserverCall;
using hostsim::Service;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives the service component through its life against a simulated host: initialize, hand out
// channels, terminate, and be released. Unlike a fixture that starts the component in its set-up,
// this one leaves initialize to the test, which first arranges what the host will offer or refuse.
// Results are judged by three kinds of evidence: the references the component holds on host
// objects, the mixer's listener list, and the order of calls in the host's log. The log is usually
// cleared just before the step under test, while the listener call counters keep running through a
// test.
class Component : public ModuleHost {
protected:
    // Set in the constructor because it has to be in place before the fixture's set-up runs, which
    // comes after construction.
    Component() { initializeInSetUp = false; }

    tresult initializeWith(hostsim::Context& context) { return pluginBase->initialize(&context); }
    // The measure of what the component keeps of a host object: 1 while it holds the context or a
    // service, and 0 once it has let go.
    static std::int64_t held(const hostsim::Object& object) { return object.extraReferences(); }
    // The count of the component, read without changing it.
    uint32 componentCount() {
        // addRef reports the count with its own reference included, hence the minus one; the
        // release then restores it.
        uint32 now = pluginBase->addRef() - 1;
        pluginBase->release();
        return now;
    }
    hostsim::MixerNode& mixerNode() { return host.mixer().node(); }
};

TEST_F(Component, EveryInterfaceIsOneObjectOnOneCount) {
    ASSERT_EQ(componentCount(), 2u) << "the fixture holds IPluginBase and IConduvia";
    void* again = nullptr;
    ASSERT_EQ(factory->makeInstance(&kConduviaClassId, &IConduvia_iid, &again), kResultOk);
    EXPECT_EQ(again, static_cast<void*>(conduvia)) << "makeInstance hands out the singleton";
    EXPECT_EQ(componentCount(), 3u);

    struct Answer {
        const char* name;
        const TUID* iid;
        void* pointer = nullptr;
    };
    Answer answers[] = {{"IConduvia", &IConduvia_iid},
                        {"IProjectNotification", &IProjectNotification_iid},
                        {"IMixerGainPropertyNotification", &IMixerGainPropertyNotification_iid},
                        {"IPluginBase", &IPluginBase_iid},
                        {"FUnknown", &FUnknown_iid},
                        {"IDependent", &IDependent_iid}};
    uint32 count = 3;
    for (Answer& answer : answers) {
        ASSERT_EQ(pluginBase->queryInterface(*answer.iid, &answer.pointer), kResultOk) << answer.name;
        EXPECT_EQ(componentCount(), ++count) << answer.name;
    }
    void* const fobject = answers[4].pointer;
    EXPECT_EQ(answers[0].pointer, static_cast<void*>(conduvia));
    EXPECT_EQ(answers[3].pointer, static_cast<void*>(pluginBase));
    EXPECT_EQ(answers[5].pointer, fobject) << "IDependent is answered with the FObject pointer";
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(answers[i].pointer, fobject) << answers[i].name;
        for (int j = i + 1; j < 4; ++j) EXPECT_NE(answers[i].pointer, answers[j].pointer) << answers[i].name;
        // Identity: FUnknown from any interface is the FObject pointer.
        const auto identity = queryOwned<FUnknown>(static_cast<FUnknown*>(answers[i].pointer), FUnknown_iid);
        EXPECT_EQ(static_cast<void*>(identity.get()), fobject) << answers[i].name;
    }
    // Each pointer works as the interface it was asked for (none of these needs a host).
    EXPECT_EQ(static_cast<IConduvia*>(answers[0].pointer)->reserved(), 0);
    EXPECT_EQ(static_cast<IProjectNotification*>(answers[1].pointer)->onProjectNotice5(), 0);
    EXPECT_EQ(static_cast<IMixerGainPropertyNotification*>(answers[2].pointer)->onGainPropertyChanged(1.0), kResultOk);
    EXPECT_EQ(static_cast<IPluginBase*>(answers[3].pointer)->terminate(), kResultOk);

    const TUID madeUp = uidFromString("{0BADF00D-0000-4000-8000-00000000CAFE}");
    for (const TUID* iid : {&IChannel_iid, &IIdleHandler_iid, &IPlugInstance_iid, &IHostServiceProvider_iid,
                            &IPluginFactory_iid, &IMixerGainProperty_iid, &madeUp}) {
        void* none = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(pluginBase->queryInterface(*iid, &none), kNoInterface);
        EXPECT_EQ(none, nullptr);
    }
    EXPECT_EQ(componentCount(), count) << "refused queries add nothing";

    // A release through any interface lowers the one count by one.
    for (Answer& answer : answers) EXPECT_EQ(static_cast<FUnknown*>(answer.pointer)->release(), --count) << answer.name;
    EXPECT_EQ(static_cast<FUnknown*>(again)->release(), 2u);
}

// A context that cannot give a service provider, while none is held, stops initialize before
// any service is asked for.
TEST_F(Component, InitializeWithoutAServiceProviderAsksForNothing) {
    host.log().clear();
    // A null context is a caller's error with its own result code; a context that exists but has
    // no provider gives kResultFalse instead.
    EXPECT_EQ(pluginBase->initialize(nullptr), kInvalidArgument);
    EXPECT_TRUE(host.log().empty()) << host.log().dump();

    for (Availability refusal : {Availability::absent, Availability::garbage}) {
        SCOPED_TRACE(refusal == Availability::absent ? "absent" : "garbage");
        host.context().setProvider(refusal);
        host.log().clear();
        EXPECT_EQ(initializeWith(host.context()), kResultFalse);
        EXPECT_THAT(host.log().lines(true), ElementsAre("context.queryInterface(IHostServiceProvider)"));
        // A refusing context must not be kept, since no later step could use it, and a reference
        // held here would never have been asked for by a successful initialize.
        EXPECT_EQ(held(host.context()), 0);
        EXPECT_EQ(acquire(), nullptr);
    }
    EXPECT_THAT(host.accountingErrors(), IsEmpty()) << "the garbage provider is never called";

    host.context().setProvider(Availability::present);
    // The same context now succeeds, so the earlier refusals left nothing in the component that
    // blocks a later start.
    EXPECT_EQ(initializeWith(host.context()), kResultOk);
    EXPECT_NE(acquire(), nullptr);
}

TEST_F(Component, ASecondContextReplacesTheFirstWhichIsReleasedOnce) {
    ASSERT_EQ(initializeWith(host.context()), kResultOk);
    EXPECT_EQ(held(host.context()), 1);
    EXPECT_EQ(held(host.registry()), 1);
    EXPECT_EQ(held(host.directory()), 1);

    EXPECT_EQ(pluginBase->initialize(nullptr), kInvalidArgument);
    EXPECT_EQ(held(host.context()), 1) << "a null context changes nothing";

    // From here the log covers the second initialize alone, so the count of 0 for the first
    // context below means that it is not asked again.
    host.log().clear();
    ASSERT_EQ(initializeWith(host.secondContext()), kResultOk);
    EXPECT_EQ(held(host.context()), 0);
    EXPECT_EQ(host.log().count("context", "release"), 1u);
    EXPECT_EQ(held(host.secondContext()), 1);
    EXPECT_EQ(host.log().count("context 2", "getService"), 2u) << "both services come from the new context";
    EXPECT_EQ(host.log().count("context", "getService"), 0u);
    EXPECT_EQ(held(host.registry()), 1) << "the services held before were released";
    EXPECT_EQ(held(host.directory()), 1);
    // The counter runs over the whole test: one add from each initialize. The list still has one
    // entry, so the replacement did not leave two listeners.
    EXPECT_EQ(mixerNode().addListenerCalls(), 2) << "the listener is added again without looking";
    EXPECT_EQ(mixerNode().listeners().size(), 1u);

    IChannel* channel = acquire();
    ASSERT_NE(channel, nullptr);
    // Two of these requests were made by initialize, so at least one more must come from acquiring
    // the channel, after the context was replaced.
    EXPECT_GE(host.log().count("context 2", "getService"), 3u) << "the channel's hub comes from the new context";
    EXPECT_EQ(conduvia->releaseChannel(channel), kResultOk);
}

TEST_F(Component, ARefusingSecondContextKeepsTheFirstAndStillStartsTheComponent) {
    ASSERT_EQ(initializeWith(host.context()), kResultOk);
    // Counts the add made by the first initialize; the two refusals below bring it to 2 and then
    // 3.
    int listenerCalls = 1;
    for (Availability refusal : {Availability::absent, Availability::garbage}) {
        SCOPED_TRACE(refusal == Availability::absent ? "absent" : "garbage");
        host.secondContext().setProvider(refusal);
        host.log().clear();
        // Success here comes from the provider already held. The refused context is dropped, and
        // the component starts again with the first one, asking it for both services anew.
        EXPECT_EQ(initializeWith(host.secondContext()), kResultOk);
        EXPECT_EQ(held(host.context()), 1);
        EXPECT_EQ(held(host.secondContext()), 0);
        EXPECT_EQ(host.log().count("context", "getService"), 2u);
        EXPECT_EQ(mixerNode().addListenerCalls(), ++listenerCalls);
        EXPECT_EQ(held(host.registry()), 1);
        EXPECT_EQ(held(host.directory()), 1);
    }
    EXPECT_NE(acquire(), nullptr);
}

// One service and the way it fails. The name becomes part of the test's name, where GoogleTest
// accepts only letters, digits and underscores.
struct ServiceFault {
    const char* name;
    Service service;
    Availability availability;
};

class ComponentServiceFault : public Component, public ::testing::WithParamInterface<ServiceFault> {};

TEST_P(ComponentServiceFault, AnswersFalseAndFindsNoChannel) {
    const ServiceFault& fault = GetParam();
    host.context().setService(fault.service, fault.availability);
    host.log().clear();
    EXPECT_EQ(initializeWith(host.context()), kResultFalse);
    // The registry is asked for before the directory, so its failure ends initialize after one
    // request. When the directory fails instead, the registry obtained just before stays held
    // although initialize answers false.
    if (fault.service == Service::instanceRegistry) {
        EXPECT_THAT(host.log().linesNamed("getService"), ElementsAre("context.getService(IInstanceRegistry)"))
            << "the later service is not asked for";
        EXPECT_EQ(held(host.registry()), 0);
    } else {
        EXPECT_EQ(held(host.registry()), 1);
        EXPECT_EQ(held(host.directory()), 0);
    }
    EXPECT_EQ(host.log().count("", "findObject"), 0u);
    EXPECT_EQ(mixerNode().addListenerCalls(), 0);
    EXPECT_EQ(acquire(), nullptr);
    // Checked a second time because acquire ran in between: without both services it gives up
    // before it searches the directory.
    EXPECT_EQ(host.log().count("", "findObject"), 0u);
    EXPECT_THAT(host.accountingErrors(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Services, ComponentServiceFault,
    ::testing::Values(ServiceFault{"registryAbsent", Service::instanceRegistry, Availability::absent},
                      ServiceFault{"registryGarbage", Service::instanceRegistry, Availability::garbage},
                      ServiceFault{"directoryAbsent", Service::objectDirectory, Availability::absent},
                      ServiceFault{"directoryGarbage", Service::objectDirectory, Availability::garbage}),
    [](const auto& info) { return std::string(info.param.name); });

// A service that fails on a later initialize empties its own field; the field of the step after
// it keeps what it held.
TEST_F(Component, AFailedServiceEmptiesItsFieldAndLeavesTheLaterOne) {
    ASSERT_EQ(initializeWith(host.context()), kResultOk);
    host.context().setService(Service::instanceRegistry, Availability::absent);
    EXPECT_EQ(initializeWith(host.context()), kResultFalse);
    EXPECT_EQ(held(host.registry()), 0);
    // The directory is still the one from the first initialize, because the failing step comes
    // before it is replaced. A channel needs both services, so acquire fails although this one is
    // held.
    EXPECT_EQ(held(host.directory()), 1);
    EXPECT_EQ(acquire(), nullptr);

    host.context().setService(Service::instanceRegistry, Availability::present);
    host.context().setService(Service::objectDirectory, Availability::garbage);
    EXPECT_EQ(initializeWith(host.context()), kResultFalse);
    // The reverse state: the registry step succeeds and fills its field again, then the directory
    // step fails and empties the one that had survived.
    EXPECT_EQ(held(host.registry()), 1);
    EXPECT_EQ(held(host.directory()), 0);
    EXPECT_EQ(acquire(), nullptr);

    host.context().setService(Service::objectDirectory, Availability::present);
    EXPECT_EQ(initializeWith(host.context()), kResultOk);
    EXPECT_EQ(held(host.registry()), 1);
    EXPECT_EQ(held(host.directory()), 1);
    EXPECT_NE(acquire(), nullptr);
}

// A repeated initialize removes the listener it added before, through the directory that found
// the mixer, so neither a lost directory nor a host that keeps duplicates leaves a listener behind
// that outlives the component (the teardown's leftovers check would report it).
TEST_F(Component, RepeatedInitializeNeverLeavesAListenerBehind) {
    const auto listener = componentAs<IMixerGainPropertyNotification>(IMixerGainPropertyNotification_iid);
    ASSERT_EQ(initializeWith(host.context()), kResultOk);
    host.log().clear();
    ASSERT_EQ(initializeWith(host.context()), kResultOk);
    EXPECT_EQ(mixerNode().addListenerCalls(), 2);
    EXPECT_EQ(mixerNode().removeListenerCalls(), 1);
    EXPECT_TRUE(host.log().containsInOrder({"KEP Mixer.removeListener(#1)", "KEP Mixer.addListener(#1)"}))
        << host.log().dump();
    EXPECT_THAT(mixerNode().listeners(), ElementsAre(listener.get()));

    host.context().setService(Service::objectDirectory, Availability::absent);
    EXPECT_EQ(initializeWith(host.context()), kResultFalse);
    EXPECT_THAT(mixerNode().listeners(), IsEmpty()) << "removed while the directory was still held";
}

TEST_F(Component, ReleasedWithoutTerminateRemovesItsListener) {
    ASSERT_EQ(initializeWith(host.context()), kResultOk);
    ASSERT_EQ(mixerNode().listeners().size(), 1u);
    // The argument skips terminate, so the removal has to happen while the component is being
    // destroyed. Otherwise the mixer would keep a pointer to an object that no longer exists.
    releaseComponent(false);
    EXPECT_THAT(mixerNode().listeners(), IsEmpty());
}

TEST_F(Component, WithoutMixerOrGainPropertyItStartsWithoutAListener) {
    struct Case {
        const char* name;
        bool mixerPresent;
        bool gainPresent;
    };
    // The two gaps differ in effect: without a mixer there is no channel to find, while without
    // the gain property channels still work and only the gain updates are missing. Initialize
    // succeeds in both.
    for (const Case& c : {Case{"no mixer", false, true}, Case{"no gain property", true, false}}) {
        SCOPED_TRACE(c.name);
        host.directory().setMixerPresent(c.mixerPresent);
        mixerNode().setGainPropertyPresent(c.gainPresent);
        host.log().clear();
        EXPECT_EQ(initializeWith(host.context()), kResultOk);
        EXPECT_EQ(mixerNode().addListenerCalls(), 0);
        EXPECT_THAT(mixerNode().listeners(), IsEmpty());

        IChannel* channel = acquire();
        if (!c.mixerPresent) {
            EXPECT_EQ(channel, nullptr);
        } else {
            ASSERT_NE(channel, nullptr);
            double gain = 0.0;
            EXPECT_EQ(channel->readParameter(kMixerGain, &gain), kResultOk);
            EXPECT_EQ(gain, 2.0) << "the channel keeps its default";
            // The default was not read from the host: with no gain property to ask, the mixer's
            // value is never requested.
            EXPECT_EQ(host.log().count("KEP Mixer", "getValue"), 0u);
        }
        EXPECT_EQ(pluginBase->terminate(), kResultOk);
        // Terminate must not remove what was never added; the counter covers both rounds and stays
        // at 0.
        EXPECT_EQ(mixerNode().removeListenerCalls(), 0);
    }
}

TEST_F(Component, TheListenerIsTheGainNotificationInterfaceAndTerminateRemovesItLast) {
    ASSERT_EQ(initializeWith(host.context()), kResultOk);
    const auto listener = componentAs<IMixerGainPropertyNotification>(IMixerGainPropertyNotification_iid);
    ASSERT_TRUE(listener);
    EXPECT_THAT(mixerNode().listeners(), ElementsAre(listener.get()));

    IChannel* channel = acquire();
    ASSERT_NE(channel, nullptr);
    IDependent* const dependent = dependentOf(channel);
    hostsim::RecordingObserver observer;
    ASSERT_EQ(channel->subscribe(&observer, kGroupSelection), kResultOk);

    host.log().clear();
    EXPECT_EQ(pluginBase->terminate(), kResultOk);
    EXPECT_EQ(observer.count(ObserverCall::Kind::channelClosed), 1u);
    EXPECT_THAT(mixerNode().listeners(), IsEmpty());
    EXPECT_EQ(mixerNode().removeListenerCalls(), 1);
    // Channels first, then the listener, then the registry and the directory.
    const std::string channelRegistration = "hub.unregisterDependent(Audio 1, " + host.describe(dependent) + ")";
    EXPECT_TRUE(host.log().containsInOrder({channelRegistration,
                                            "KEP Mixer.removeListener(" + host.describe(listener.get()) + ")",
                                            "registry.release()", "directory.release()"}))
        << host.log().dump();
    EXPECT_EQ(held(host.registry()), 0);
    EXPECT_EQ(held(host.directory()), 0);
    EXPECT_EQ(held(host.context()), 1) << "terminate keeps the host context";
    EXPECT_EQ(acquire(), nullptr) << "no services after terminate";
}

TEST_F(Component, TerminateWithoutInitializeCallsNoHost) {
    host.log().clear();
    EXPECT_EQ(pluginBase->terminate(), kResultOk);
    // The second call finds nothing to undo and must answer like the first, without reaching the
    // host.
    EXPECT_EQ(pluginBase->terminate(), kResultOk);
    EXPECT_TRUE(host.log().empty()) << host.log().dump();
}

TEST_F(Component, InitializeWorksAgainAfterTerminate) {
    ASSERT_EQ(initializeWith(host.context()), kResultOk);
    // This claim is never returned with releaseChannel, so it is terminate that has to close the
    // channel.
    ASSERT_NE(acquire(), nullptr);
    ASSERT_EQ(pluginBase->terminate(), kResultOk);
    ASSERT_EQ(acquire(), nullptr);

    EXPECT_EQ(initializeWith(host.context()), kResultOk);
    // Terminate keeps the context, so initializing with the same one must not leave a second
    // reference; the count stays at 1.
    EXPECT_EQ(held(host.context()), 1) << "the context is held once, not once per initialize";
    IChannel* channel = acquire();
    ASSERT_NE(channel, nullptr);
    void* identity = nullptr;
    EXPECT_EQ(channel->getHostChannel(&identity), kResultOk);
    EXPECT_EQ(identity, host.mixer().channel("Audio 1").identity());
    // One registration belongs to each acquired channel. Had the closed channel been handed out
    // again from the cache, the count would have stayed at 1.
    EXPECT_EQ(host.hub().registerCalls(host.mixer().channel("Audio 1").node()), 2) << "a new channel";
    EXPECT_EQ(mixerNode().listeners().size(), 1u);
}

// The slots a host and a plug-in built by another compiler call, by number.
TEST_F(Component, ServiceSlotsByNumber) {
    // Each interface pointer leads to its own table of slots, so the same number means different
    // methods: slot 3 is initialize through this pointer and acquireChannel through the next. The
    // numbers start at 3 because the three FUnknown methods come first.
    void* base = pluginBase;
    void* service = conduvia;
    // Converted to FUnknown before the call, because a call by slot number passes the pointer
    // exactly as given and no compiler adjusts it to the base the method expects.
    FUnknown* context = &host.context();
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ((callSlot<tresult, FUnknown*>(base, 3, context)), kResultOk);  // initialize

    void* channel = callSlot<void*, void*>(service, 3, plugin->instance());  // acquireChannel
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel, static_cast<void*>(acquire())) << "the same IChannel, now claimed twice";
    EXPECT_EQ((callSlot<int32>(service, 4)), 0);  // reserved

    void* identity = nullptr;
    EXPECT_EQ((callSlot<tresult, void**>(channel, 3, &identity)), kResultOk);  // getHostChannel
    EXPECT_EQ(identity, host.mixer().channel("Audio 1").identity());
    double gain = 0.0;
    EXPECT_EQ((callSlot<tresult, uint32, double*>(channel, 5, kMixerGain, &gain)), kResultOk);  // readParameter
    EXPECT_EQ(gain, host.mixer().node().gain());

    // Claims are counted: the slot call and acquire made two, so two releases succeed and the
    // third is refused with kResultFalse.
    EXPECT_EQ((callSlot<tresult, void*>(service, 5, channel)), kResultOk);  // releaseChannel
    EXPECT_EQ((callSlot<tresult, void*>(service, 5, channel)), kResultOk);
    EXPECT_EQ((callSlot<tresult, void*>(service, 5, channel)), kResultFalse);
    EXPECT_EQ((callSlot<tresult>(base, 4)), kResultOk);  // terminate
    EXPECT_THAT(mixerNode().listeners(), IsEmpty());
}

}  // namespace
