// The kit's start-up: every step in the host's order with its answer, and a teardown that undoes
// exactly what was done. The real module by path for the whole way; a stub module linked into the
// test for the ways a module can fail half way.
#include <gtest/gtest.h>

#include <conduvia/conduvia.h>
#include <hostsim/hostsim.h>

#include <ostream>
#include <string>
#include <vector>

#include "startup.h"

namespace {

using namespace Korvane;
using conduvia_kit::Startup;
using conduvia_kit::Step;
using conduvia_kit::StepAnswer;
namespace P = Korvane::Kep::Pellacor;

// "step" for a success, "step!" for a failure: a whole start and teardown reads as one string.
struct Steps {
    std::string said;
    // The returned function captures this, so a Steps has to outlive the Startup it listens to.
    // The tests declare it outside the inner block for that reason, and so the steps run by the
    // destructor are still recorded.
    Startup::Listener listener() {
        return [this](const StepAnswer& answer) {
            // A space goes in front of every step but the first, so a load that succeeds and an
            // InitDll that fails read "load InitDll!".
            said += std::string(said.empty() ? "" : " ") + conduvia_kit::stepName(answer.step) +
                    (answer.succeeded ? "" : "!");
        };
    }
};

TEST(Startup, RunsEveryStepOfTheRealModuleInTheHostsOrder) {
    hostsim::Host host;
    Steps steps;
    {
        Startup startup(ModuleFile(), steps.listener());
        ASSERT_TRUE(startup.start(&host.context())) << steps.said;
        ASSERT_NE(startup.service(), nullptr);
        // The teardown runs here rather than in the destructor, so that the file's state can still
        // be asked for afterwards. The destructor then adds no steps: each teardown step stands
        // once in the expected string.
        startup.finish();
        EXPECT_FALSE(startup.file()->loaded());
    }
    EXPECT_EQ(steps.said,
              "load InitDll GetPluginFactory makeInstance queryInterface initialize terminate "
              "release of the component release of the factory ExitDll unload");
    EXPECT_TRUE(host.leftovers(hostsim::ContextHold::counted).empty())
        << ::testing::PrintToString(host.leftovers(hostsim::ContextHold::counted));
}

TEST(Startup, AFileThatDoesNotLoadStopsAtTheLoadAndNeedsNoTeardown) {
    Steps steps;
    {
        // The null context is never reached, as start ends at the load.
        Startup startup(ModuleFile("no-such-module-file"), steps.listener());
        EXPECT_FALSE(startup.start(nullptr));
    }
    EXPECT_EQ(steps.said, "load!");
}

// A module linked in: its answers set per case; its objects count the references they hand out.
struct Stub {
    bool initDll = true;
    bool factory = true;
    tresult makeInstance = kResultOk;
    bool conduvia = true;
    tresult initialize = kResultOk;
    // One total for factory, component and service together: a full start brings it to 3, and a
    // missing release of any of them leaves it above 0.
    int references = 0;  // handed out and not given back
    int initDlls = 0;    // InitDll calls less ExitDll calls
} stub;

// The stub objects are static, so a release that reaches zero destroys nothing. Both methods
// return the shared total, not a count of the object's own.
template <class... Interfaces>
class Counted : public Interfaces... {
public:
    uint32 addRef() override { return static_cast<uint32>(++stub.references); }
    uint32 release() override { return static_cast<uint32>(--stub.references); }
};

class StubConduvia final : public Counted<P::IConduvia> {
public:
    tresult queryInterface(const TUID&, void** obj) override { return *obj = nullptr, kNoInterface; }
    P::IChannel* acquireChannel(IPlugInstance*) override { return nullptr; }
    int32 reserved() override { return 0; }
    tresult releaseChannel(P::IChannel*) override { return kResultFalse; }
} stubConduvia;

class StubComponent final : public Counted<IPluginBase> {
public:
    // The service is a separate object from the component, yet its reference goes into the same
    // total. A refusal nulls the pointer and counts nothing, so there is nothing to give back.
    tresult queryInterface(const TUID& iid, void** obj) override {
        *obj = iid == P::IConduvia_iid && stub.conduvia ? static_cast<void*>(&stubConduvia) : nullptr;
        if (!*obj) return kNoInterface;
        ++stub.references;
        return kResultOk;
    }
    tresult initialize(FUnknown*) override { return stub.initialize; }
    tresult terminate() override { return kResultOk; }
} stubComponent;

class StubFactory final : public Counted<IPluginFactory> {
public:
    tresult queryInterface(const TUID&, void** obj) override { return *obj = nullptr, kNoInterface; }
    tresult fillFactoryDescription(FactoryDescription*) override { return kResultOk; }
    int32 classCount() override { return 1; }
    tresult fillClassDescription(int32, ClassDescription*) override { return kResultOk; }
    // The result is nulled before the setting is looked at, so a refused call leaves no pointer
    // and no reference. The cast fixes which base the void pointer stands for.
    tresult makeInstance(const TUID*, const TUID*, void** obj) override {
        *obj = nullptr;
        if (stub.makeInstance != kResultOk) return stub.makeInstance;
        *obj = static_cast<IPluginBase*>(&stubComponent);
        ++stub.references;
        return kResultOk;
    }
} stubFactory;

// The call is counted whatever it answers. A false answer therefore leaves the count at 1 unless
// ExitDll is called as well.
bool stubInitDll() { return ++stub.initDlls, stub.initDll; }
bool stubExitDll() { return --stub.initDlls, true; }
// A null factory is returned before the count goes up, so that case starts with no reference to
// return.
IPluginFactory* stubGetPluginFactory() {
    if (!stub.factory) return nullptr;
    ++stub.references;
    return &stubFactory;
}

struct HalfWay {
    const char* name;
    Stub setting;
    bool started;
    const char* steps;
    // Lets a failing case print its name instead of the bytes of the struct.
    friend void PrintTo(const HalfWay& halfWay, std::ostream* out) { *out << halfWay.name; }
};

class StartupHalfWay : public ::testing::TestWithParam<HalfWay> {};

TEST_P(StartupHalfWay, StopsAtTheFirstFailureAndUndoesOnlyWhatWasDone) {
    // The assignment also sets both counters back to zero, which matters because all tests share
    // the one stub.
    stub = GetParam().setting;
    Steps steps;
    {
        // With entry points in place of a file there is nothing to load, so the expected steps
        // have neither "load" nor "unload".
        Startup startup(EntryPoints{stubInitDll, stubExitDll, stubGetPluginFactory}, steps.listener());
        EXPECT_EQ(startup.start(nullptr), GetParam().started);
    }
    // Checked after the block, since the teardown comes from the destructor.
    EXPECT_EQ(steps.said, GetParam().steps);
    // The steps name a release of the component and of the factory only, so this total is what
    // shows that the service's reference went back too.
    EXPECT_EQ(stub.references, 0) << "references not given back";
    EXPECT_EQ(stub.initDlls, GetParam().setting.initDll ? 0 : 1) << "ExitDll only after an InitDll that answered true";
}

// Each setting names just the answer that differs from a working module. In noConduvia the
// component is terminated although initialize was never called, because makeInstance had already
// produced it.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupHalfWay,
    ::testing::Values(
        HalfWay{"everything",
                {},
                true,
                "InitDll GetPluginFactory makeInstance queryInterface initialize "
                "terminate release of the component release of the factory ExitDll"},
        HalfWay{"initDllFalse", {.initDll = false}, false, "InitDll!"},
        HalfWay{"nullFactory", {.factory = false}, false, "InitDll GetPluginFactory! ExitDll"},
        HalfWay{"makeInstanceFails",
                {.makeInstance = kNoInterface},
                false,
                "InitDll GetPluginFactory makeInstance! release of the factory ExitDll"},
        HalfWay{"noConduvia",
                {.conduvia = false},
                false,
                "InitDll GetPluginFactory makeInstance queryInterface! terminate release of the component "
                "release of the factory ExitDll"},
        // Not initialised, yet made: the host still terminates and releases it.
        HalfWay{"initializeFalse",
                {.initialize = kResultFalse},
                false,
                "InitDll GetPluginFactory makeInstance queryInterface initialize! terminate release of the "
                "component release of the factory ExitDll"}),
    [](const auto& info) { return std::string(info.param.name); });

// The contract model's restart: the component goes and a new one comes from the same factory.
TEST(Startup, ReleaseComponentThenMakeComponentKeepsTheFactory) {
    stub = {};
    Steps steps;
    {
        Startup startup(EntryPoints{stubInitDll, stubExitDll, stubGetPluginFactory}, steps.listener());
        // These two calls stop short of initialize, so that step is absent from the expected
        // string.
        ASSERT_TRUE(startup.startModule() && startup.makeComponent());
        EXPECT_EQ(startup.terminate(), kResultOk);
        startup.releaseComponent();
        EXPECT_EQ(startup.service(), nullptr);
        // The second component comes without another InitDll or GetPluginFactory. Its terminate
        // and release are left to the destructor.
        ASSERT_TRUE(startup.makeComponent());
        EXPECT_NE(startup.service(), nullptr);
    }
    EXPECT_EQ(steps.said,
              "InitDll GetPluginFactory makeInstance queryInterface terminate release of the component "
              "makeInstance queryInterface terminate release of the component release of the factory ExitDll");
    EXPECT_EQ(stub.references, 0);
}

// A host cut short: nothing is given back, and no teardown step runs afterwards.
TEST(Startup, AbandonGivesNothingBackAndEndsTheTeardown) {
    stub = {};
    Steps steps;
    {
        Startup startup(EntryPoints{stubInitDll, stubExitDll, stubGetPluginFactory}, steps.listener());
        ASSERT_TRUE(startup.start(nullptr));
        startup.abandon();
    }
    EXPECT_EQ(steps.said, "InitDll GetPluginFactory makeInstance queryInterface initialize");
    // GetPluginFactory, makeInstance and queryInterface each added one. The next test to use the
    // stub resets it, so this remainder doesn't carry over.
    EXPECT_EQ(stub.references, 3) << "the factory's, the component's and the service's";
    EXPECT_EQ(stub.initDlls, 1) << "no ExitDll";
}

}  // namespace
