// Failure points and hostile call orders of the host stand-in, driven through the host interfaces
// the way the module calls them: what counts, what fails and how, and what a hostile order calls.
#include <conduvia/owned.h>
#include <hostsim/hostsim.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Korvane;
using hostsim::FailureMode;
using hostsim::FailureShape;
using hostsim::Host;

// A listener that records its messages and can run a test's own code from inside the hub's call.
// It is owned by the test, so its reference counts are constant and releasing it destroys nothing.
class Dependent final : public IDependent {
public:
    std::function<void(FUnknown*, int32)> onUpdate;
    std::vector<int32> messages;
    // The comma expression clears the output first and then answers kNoInterface.
    tresult queryInterface(const TUID&, void** obj) noexcept override { return *obj = nullptr, kNoInterface; }
    uint32 addRef() noexcept override { return 1; }
    uint32 release() noexcept override { return 1; }
    void update(FUnknown* object, int32 message) noexcept override {
        // Recorded before onUpdate runs, so messages stay in order of arrival even when the
        // callback calls the hub again.
        messages.push_back(message);
        if (onUpdate) onUpdate(object, message);
    }
};

struct Points : ::testing::Test {
    Host host;
    hostsim::HostChannel& channel = host.mixer().addChannel("Audio 1");
    hostsim::Parameter& volume = channel.param("volume");
    // The context's provider, one queryInterface counted.
    Owned<IHostServiceProvider> provider() {
        return queryOwned<IHostServiceProvider>(host.context().unknown(), IHostServiceProvider_iid);
    }
};

TEST_F(Points, CountsEveryFallibleCallButReferenceCountsAndFailsTheNthOnce) {
    host.failures().count();
    const auto services = provider();  // 1: queryInterface
    services->addRef();
    services->release();
    EXPECT_EQ(host.failures().counted(), 1u) << "addRef and release do not count";
    host.failures().failAt(2);
    EXPECT_EQ(volume.hostParameter()->setNormalizedValue(0.5f, false), kResultOk);  // 1
    EXPECT_EQ(volume.hostParameter()->setNormalizedValue(0.25f, false), hostsim::kFailed) << "the 2nd fails";
    EXPECT_EQ(volume.value(), 0.5f) << "a failed call changes nothing";
    EXPECT_EQ(volume.hostParameter()->setNormalizedValue(0.25f, false), kResultOk) << "once only";
    EXPECT_EQ(host.failures().failed(), 1u);
    EXPECT_EQ(host.failures().firstFailure(), "Audio 1/volume.setNormalizedValue");
}

TEST_F(Points, HostileShapesAnswerTheirSecondWayOfFailing) {
    const auto services = provider();
    void* hub = nullptr;
    host.failures().failAt(1, FailureMode::once, FailureShape::hostile);
    EXPECT_EQ(services->getService(IChangeHub_iid, &hub), kResultFalse);
    EXPECT_NE(hub, nullptr) << "S_FALSE with a non-null pointer";
    host.failures().failAt(1, FailureMode::once, FailureShape::hostile);
    char16 text[8] = {};
    int32 size = sizeof text;
    EXPECT_EQ(volume.hostParameter()->getValueText(text, &size), kResultOk);
    EXPECT_EQ(std::find(std::begin(text), std::end(text), char16{0}), std::end(text)) << "no terminator";
    host.failures().failAt(1, FailureMode::once, FailureShape::hostile);
    EXPECT_STREQ(channel.node().hostNode()->name(), "") << "an empty name";
    EXPECT_TRUE(host.accountingErrors().empty()) << "the garbage pointer was not called";
}

TEST_F(Points, FromTheNthOnEverythingFailsButTheRemovals) {
    auto* hub = &host.hub();
    Dependent dependent;
    // Registered before failures begin, so that there is something to remove while everything else
    // fails.
    ASSERT_EQ(hub->registerDependent(volume.unknown(), &dependent), kResultOk);
    host.failures().failAt(1, FailureMode::onward);
    EXPECT_EQ(volume.hostParameter()->normalizedValue(), 0.0f);
    EXPECT_EQ(hub->registerDependent(channel.node().unknown(), &dependent), hostsim::kFailed);
    EXPECT_EQ(hub->unregisterDependent(volume.unknown(), &dependent), kResultOk) << "a removal still works";
    // Zero also proves that the refused registration for the channel's node left nothing behind.
    EXPECT_EQ(hub->registrationCount(), 0u);
    host.failures().recover();
    EXPECT_EQ(hub->registerDependent(volume.unknown(), &dependent), kResultOk) << "recovered";
    EXPECT_EQ(hub->unregisterDependent(volume.unknown(), &dependent), kResultOk);
}

// The hub calls the dependent back from inside its own calls: a change after registering, a change
// or a going-away before unregistering; the call back may unregister the pair itself.
TEST_F(Points, HubOrdersCallTheDependentBackFromInsideItsCalls) {
    auto* hub = &host.hub();
    Dependent dependent;
    // The hub reports a change before registerDependent() returns, so a caller must be ready for
    // update() by the time it registers.
    host.hub().setOrder(hostsim::HubOrder::changedInRegister);
    ASSERT_EQ(hub->registerDependent(volume.unknown(), &dependent), kResultOk);
    EXPECT_EQ(dependent.messages, std::vector<int32>{kMessageChanged});
    host.hub().setOrder(hostsim::HubOrder::goingAwayInUnregister);
    // Set only now, so the callback does not undo the registration while it is being made. It
    // repeats the removal that is already in progress.
    dependent.onUpdate = [&](FUnknown* object, int32) { hub->unregisterDependent(object, &dependent); };
    // The outer call still succeeds although the nested one has removed the pair by the time it
    // resumes.
    EXPECT_EQ(hub->unregisterDependent(volume.unknown(), &dependent), kResultOk);
    EXPECT_EQ(dependent.messages, (std::vector<int32>{kMessageChanged, kMessageGoingAway})) << "one call back";
    EXPECT_EQ(hub->registrationCount(), 0u);
    // The outer and the nested call both count, yet only one going-away message was sent, so the
    // nested call did not start another round.
    EXPECT_EQ(hub->unregisterCalls(volume), 2);
}

// In a refused removal the mixer takes a registered object away from inside the call: a parameter
// with 2, a host channel node with 3, each gone afterwards; a pair not registered takes nothing.
TEST_F(Points, GoneInRefusedUnregisterTakesTheObjectAwayInsideTheCall) {
    auto* hub = &host.hub();
    Dependent dependent;
    hostsim::Parameter& mute = channel.param("mute");
    ASSERT_EQ(hub->registerDependent(volume.unknown(), &dependent), kResultOk);
    ASSERT_EQ(hub->registerDependent(channel.node().unknown(), &dependent), kResultOk);
    host.refuse("unregisterDependent");
    hub->setOrder(hostsim::HubOrder::goneInRefusedUnregister);
    EXPECT_EQ(hub->unregisterDependent(mute.unknown(), &dependent), hostsim::kFailed);
    EXPECT_FALSE(mute.isGone()) << "not registered: nothing taken";
    EXPECT_EQ(hub->unregisterDependent(volume.unknown(), &dependent), hostsim::kFailed);
    EXPECT_EQ(hub->unregisterDependent(channel.node().unknown(), &dependent), hostsim::kFailed);
    EXPECT_EQ(dependent.messages, (std::vector<int32>{kMessageGoingAway, kMessageChannelRemoved}));
    EXPECT_TRUE(volume.removed() && volume.isGone());
    EXPECT_TRUE(channel.removed() && channel.node().isGone());
    EXPECT_TRUE(hub->registrations(false).empty()) << "the registrations went with them";
}

// Long runs: with history off the hub keeps records of live registrations only.
TEST_F(Points, WithoutHistoryTheHubForgetsWhatIsUndone) {
    auto* hub = &host.hub();
    hub->setKeepHistory(false);
    // Sized once and never grown, so the addresses given to the hub stay valid.
    std::vector<Dependent> dependents(50);
    for (auto& dependent : dependents) {
        ASSERT_EQ(hub->registerDependent(volume.unknown(), &dependent), kResultOk);
        ASSERT_EQ(hub->unregisterDependent(volume.unknown(), &dependent), kResultOk);
    }
    // Fifty pairs were added and removed; a record kept for each would show up here as 50.
    EXPECT_EQ(hub->pairsKept(), 0u);
    ASSERT_EQ(hub->registerDependent(volume.unknown(), &dependents[0]), kResultOk);
    // Dropping old records must not harm delivery: the dependent registered again gets exactly one
    // message for this change.
    volume.hostSet(0.5f);
    EXPECT_EQ(dependents[0].messages, std::vector<int32>{kMessageChanged});
    EXPECT_EQ(hub->registrations(), std::vector<std::string>{"Audio 1/volume <- #1"});
    EXPECT_EQ(hub->unregisterDependent(volume.unknown(), &dependents[0]), kResultOk);
}

// A real host may answer S_FALSE to a call it carried out: each operation told to do so still
// does its work, and only that operation answers S_FALSE.
TEST_F(Points, OperationsToldToAnswerSFalseStillDoTheirWork) {
    auto* hub = &host.hub();
    auto* parameter = volume.hostParameter();
    Dependent dependent;
    // Pairs a call with a check of the host's own state, since the answer alone cannot show
    // whether the work was done.
    struct Case {
        const char* operation;
        std::function<tresult()> call;
        std::function<bool()> done;
    };
    // Declared outside the table because the lambdas capture both by reference and run later, in
    // the loop.
    char16 text[32] = {};
    int32 size = sizeof text;
    // The order matters for the first two: the removal needs the registration made by the case
    // before it.
    const Case cases[] = {
        {"registerDependent", [&] { return hub->registerDependent(volume.unknown(), &dependent); },
         [&] { return hub->isRegistered(volume, &dependent); }},
        {"unregisterDependent", [&] { return hub->unregisterDependent(volume.unknown(), &dependent); },
         [&] { return !hub->isRegistered(volume, &dependent); }},
        {"setNormalizedValue", [&] { return parameter->setNormalizedValue(0.75f, false); },
         [&] { return volume.value() == 0.75f; }},
        {"setEditOpen", [&] { return parameter->setEditOpen(true); }, [&] { return volume.editOpen(); }},
        {"setChangeReporting", [&] { return parameter->setChangeReporting(false); },
         [&] { return !volume.changeReporting(); }},
        {"getValueText", [&] { return parameter->getValueText(text, &size); },
         [&] { return std::u16string(text) == volume.text(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        host.answerFalse(c.operation);
        EXPECT_EQ(c.call(), kResultFalse);
        EXPECT_TRUE(c.done());
        // Switched off again before the next case, so that an S_FALSE there can come only from its
        // own operation.
        host.answerFalse(c.operation, false);
    }
    // setNormalizedValue was one of the cases, so S_OK here also shows that switching the answer
    // off took effect.
    EXPECT_EQ(parameter->setNormalizedValue(0.5f, false), kResultOk) << "the others answer S_OK";
}

// A parameter the host removed is freed once nobody holds it: from then on a call on it, or one
// that names it, is an accounting error; its registrations went with it.
TEST_F(Points, CallsAboutAGoneObjectAreAccountingErrors) {
    auto* hub = &host.hub();
    Dependent dependent;
    hostsim::Parameter& held = channel.param("mute");
    ASSERT_EQ(hub->registerDependent(volume.unknown(), &dependent), kResultOk);
    auto modulesReference = Owned<IHostParameter>::share(held.hostParameter());
    volume.remove();
    held.remove();
    EXPECT_EQ(dependent.messages, std::vector<int32>{kMessageGoingAway});
    EXPECT_TRUE(hub->registrations(false).empty()) << "the registration went with it: no leftover";
    EXPECT_EQ(held.hostParameter()->normalizedValue(), held.value());
    EXPECT_TRUE(host.accountingErrors().empty()) << "a held object may still be called";
    modulesReference.reset();
    volume.hostParameter()->normalizedValue();
    hub->unregisterDependent(volume.unknown(), &dependent);
    held.hostParameter()->normalizedValue();
    EXPECT_EQ(host.accountingErrors(),
              (std::vector<std::string>{"call on Audio 1/volume after it was gone: normalizedValue",
                                        "unregisterDependent names Audio 1/volume after it was gone",
                                        "call on Audio 1/mute after it was gone: normalizedValue"}));
}

}  // namespace
