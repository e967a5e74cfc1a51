// One session a plug-in plays, as the recorder's tests compare it: every answer and observer call
// as text, played against the module itself or through the recorder in its place.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <conduvia/conduvia.h>
#include <conduvia_kit/session_fixture.h>
#include <hostsim/hostsim.h>

namespace recorder_tests {

namespace P = Korvane::Kep::Pellacor;

inline void setEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

#if defined(CONDUVIA_RECORDER)
// The recorder in the module's place, the real module named for it.
inline conduvia_kit::SessionSetup throughRecorder() {
    setEnvironment("CONDUVIA_RECORDER_MODULE", CONDUVIA_REAL_MODULE);
    setEnvironment("CONDUVIA_RECORD", CONDUVIA_RECORDING);
    conduvia_kit::SessionSetup setup;
    setup.modulePath = CONDUVIA_RECORDER;
    return setup;
}
#endif

// What a plug-in sees of one session: every answer and every observer call, as text.
inline std::vector<std::string> playSession(conduvia_kit::SessionSetup setup) {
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

// A plug-in that calls back from inside its observer calls: on a volume change it reads the mute
// and writes the first send's volume (whose change the module reports from inside that write),
// and when its channel closes it gives the channel back there.
inline std::vector<std::string> playNestedSession(conduvia_kit::SessionSetup setup) {
    std::vector<std::string> seen;
    conduvia_kit::Session session(std::move(setup));
    if (!session.ready()) return {"not ready: " + session.error()};
    P::IChannel* channel = session.service().acquireChannel(session.instance());
    if (!channel) return {"no channel"};
    auto answer = [&](const std::string& what, Korvane::tresult result, double value = 0.0) {
        seen.push_back(what + " " + std::to_string(result) + " " + std::to_string(value));
    };
    hostsim::RecordingObserver observer([&](const hostsim::ObserverCall& call) {
        seen.push_back("heard " + std::to_string(static_cast<int>(call.kind)));
        if (call.kind == hostsim::ObserverCall::Kind::channelClosed && channel) {
            answer("release inside", session.service().releaseChannel(channel));
            channel = nullptr;
            return;
        }
        for (const auto& change : call.changes) {
            seen.back() += " " + std::to_string(change.id) + "=" + std::to_string(change.value);
            if (change.id != P::kVolume || !channel) continue;
            double mute = 0.0;
            answer("read inside", channel->readParameter(P::kMute, &mute), mute);
            answer("write inside", channel->writeParameter(P::kSendVolume, change.value / 2, P::kEditBegin));
            answer("write inside", channel->writeParameter(P::kSendVolume, change.value / 2, P::kEditEnd));
        }
    });
    answer("subscribe", channel->subscribe(&observer, P::kGroupAll));
    answer("write", channel->writeParameter(P::kVolume, 0.6, P::kEditBegin));
    answer("write", channel->writeParameter(P::kVolume, 0.65, P::kEditEnd));
    session.channel().param("mute").hostSet(1.0f);
    session.channel().param("volume").hostSet(0.4f);
    session.idleAt(30);
    session.removeChannel();
    session.idleAt(60);
    for (const std::string& left : session.finish()) seen.push_back("left: " + left);
    return seen;
}

}  // namespace recorder_tests
