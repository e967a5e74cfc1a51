// The recorder in a plug-in's place changes nothing the plug-in or the host sees: the channel
// pointers it hands out keep COM identity (the same channel twice is the same pointer, its
// queryInterface answers itself, getHostChannel is the host's own node), the component's
// interfaces share one identity, and a session played through the recorder gives the same answers
// and the same observer calls as one played against the module itself, with clean accounting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <conduvia/conduvia.h>
#include <conduvia_kit/module_loader.h>
#include <conduvia_kit/session_fixture.h>
#include <hostsim/hostsim.h>

#include "play.h"

namespace {

namespace P = Korvane::Kep::Pellacor;
using Korvane::kResultOk;
using recorder_tests::playSession;
using recorder_tests::throughRecorder;

template <class T>
T* query(Korvane::FUnknown* object, const Korvane::TUID& iid) {
    void* out = nullptr;
    if (object->queryInterface(iid, &out) != kResultOk) return nullptr;
    static_cast<Korvane::FUnknown*>(out)->release();  // hostsim and the module keep the object alive
    return static_cast<T*>(out);
}

TEST(Recorder, WrappedObjectsKeepTheIdentityTheHostAndModuleRelyOn) {
    conduvia_kit::Session session(throughRecorder());
    ASSERT_TRUE(session.ready()) << session.error();
    P::IConduvia& service = session.service();

    Korvane::FUnknown* component = query<Korvane::FUnknown>(&service, Korvane::FUnknown_iid);
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(query<P::IConduvia>(component, P::IConduvia_iid), &service);
    EXPECT_EQ(query<Korvane::FUnknown>(query<Korvane::IPluginBase>(component, Korvane::IPluginBase_iid),
                                       Korvane::FUnknown_iid),
              component);

    P::IChannel* first = service.acquireChannel(session.instance());
    P::IChannel* second = service.acquireChannel(session.instance());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second) << "one host channel is one channel pointer";
    EXPECT_EQ(query<P::IChannel>(first, P::IChannel_iid), first);
    EXPECT_EQ(query<Korvane::FUnknown>(first, Korvane::FUnknown_iid), static_cast<Korvane::FUnknown*>(first));
    void* identity = nullptr;
    EXPECT_EQ(first->getHostChannel(&identity), kResultOk);
    EXPECT_EQ(identity, session.channel().identity()) << "the host's node, not a wrapper";

    hostsim::RecordingObserver observer;
    EXPECT_EQ(first->subscribe(&observer, P::kGroupAll), kResultOk);
    EXPECT_EQ(first->unsubscribe(&observer), kResultOk) << "the observer is found by the pointer it subscribed with";
    EXPECT_EQ(service.releaseChannel(first), kResultOk);
    EXPECT_EQ(service.releaseChannel(second), kResultOk);
    EXPECT_EQ(service.releaseChannel(first), Korvane::kResultFalse) << "a channel given back is no longer known";
    for (const std::string& left : session.finish()) ADD_FAILURE() << left;
}

// Both sessions of play.h: the plain one, and the one whose plug-in calls back from inside its
// observer calls (which the recorder records as steps nested in them).
TEST(Recorder, APlugInSeesTheSameSessionThroughTheRecorder) {
    for (auto play : {playSession, recorder_tests::playNestedSession}) {
        conduvia_kit::SessionSetup direct;
        direct.modulePath = CONDUVIA_REAL_MODULE;
        const std::vector<std::string> without = play(direct);
        const std::vector<std::string> with = play(throughRecorder());
        EXPECT_GT(without.size(), 8u);
        EXPECT_EQ(with, without);
    }
}

}  // namespace

namespace {

// Two GetPluginFactory calls give the one factory while the host holds it, through the recorder as
// from the module itself (a host may compare factories or keep the first); both references count.
TEST(Recorder, EveryGetPluginFactoryGivesTheOneFactoryWhileItLives) {
    throughRecorder();  // the environment the recorder reads
    for (const char* path : {CONDUVIA_REAL_MODULE, CONDUVIA_RECORDER}) {
        SCOPED_TRACE(path);
        ModuleFile module(path);
        ASSERT_TRUE(module.loaded()) << module.error();
        ASSERT_TRUE(module.initDll()());
        Korvane::IPluginFactory* first = module.getPluginFactory()();
        Korvane::IPluginFactory* second = module.getPluginFactory()();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first, second);
        first->release();
        EXPECT_GT(second->classCount(), 0) << "the second reference keeps it alive";
        second->release();
        EXPECT_TRUE(module.exitDll()());
    }
}

}  // namespace
