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
#include <conduvia_kit/session_fixture.h>
#include <hostsim/hostsim.h>

namespace {

namespace P = Korvane::Kep::Pellacor;
using Korvane::kResultOk;

void setEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

// The recorder in the module's place, the real module named for it.
conduvia_kit::SessionSetup throughRecorder() {
    setEnvironment("CONDUVIA_RECORDER_MODULE", CONDUVIA_REAL_MODULE);
    setEnvironment("CONDUVIA_RECORD", CONDUVIA_RECORDING);
    conduvia_kit::SessionSetup setup;
    setup.modulePath = CONDUVIA_RECORDER;
    return setup;
}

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

// What a plug-in sees of one session: every answer and every observer call, as text.
std::vector<std::string> playSession(conduvia_kit::SessionSetup setup) {
    std::vector<std::string> seen;
    conduvia_kit::Session session(std::move(setup));
    if (!session.ready()) return {"not ready: " + session.error()};
    hostsim::RecordingObserver observer;
    P::IChannel* channel = session.service().acquireChannel(session.instance());
    if (!channel) return {"no channel"};
    auto answer = [&](const std::string& what, Korvane::tresult result, double value = 0.0) {
        seen.push_back(what + " " + std::to_string(result) + " " + std::to_string(value));
    };
    answer("subscribe", channel->subscribe(&observer, P::kGroupAll));
    answer("write", channel->writeParameter(P::kVolume, 0.6, P::kEditBegin));
    answer("write", channel->writeParameter(P::kVolume, 0.65, P::kEditEnd));
    session.channel().param("Sends", 0, "volume").hostSet(0.3f);
    session.channel().param("mute").hostSet(1.0f);
    session.idleAt(30);
    session.idleAt(60);
    double value = 0.0;
    answer("read", channel->readParameter(P::kSendVolume, &value), value);
    Korvane::char16 text[P::kTextLength] = {};
    answer("format", channel->formatParameter(P::kVolume, 0.5, text));
    seen.push_back(std::string(text, text + std::char_traits<Korvane::char16>::length(text)));
    answer("unsubscribe", channel->unsubscribe(&observer));
    answer("release", session.service().releaseChannel(channel));
    for (const hostsim::ObserverCall& call : observer.calls()) {
        std::string line = "heard " + std::to_string(static_cast<int>(call.kind)) + " " + std::to_string(call.count);
        for (const auto& change : call.changes)
            line += " " + std::to_string(change.id) + "=" + std::to_string(change.value);
        seen.push_back(line);
    }
    for (const std::string& left : session.finish()) seen.push_back("left: " + left);
    return seen;
}

TEST(Recorder, APlugInSeesTheSameSessionThroughTheRecorder) {
    conduvia_kit::SessionSetup direct;
    direct.modulePath = CONDUVIA_REAL_MODULE;
    const std::vector<std::string> without = playSession(direct);
    const std::vector<std::string> with = playSession(throughRecorder());
    EXPECT_GT(without.size(), 8u);
    EXPECT_EQ(with, without);
}

}  // namespace
