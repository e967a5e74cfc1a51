// A host that crashes mid-session: the module through the recorder (CONDUVIA_MODULE names the
// recorder, CONDUVIA_RECORD the file), plug-in calls, host changes and idle ticks, then the
// process ends at once as a crash ends it: nothing unloaded, nothing flushed, no exit handler.
// Exit status 3 when it got that far; crash_round_trip.sh replays what it left.
#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <conduvia/conduvia.h>
#include <conduvia_kit/session_fixture.h>
#include <hostsim/hostsim.h>

namespace P = Korvane::Kep::Pellacor;

int main() {
    conduvia_kit::Session session;
    if (!session.ready()) {
        std::fprintf(stderr, "the session did not start: %s\n", session.error().c_str());
        return 1;
    }
    hostsim::RecordingObserver observer;
    P::IChannel* channel = session.service().acquireChannel(session.instance());
    if (!channel) return 1;
    channel->subscribe(&observer, P::kGroupAll);
    channel->writeParameter(P::kVolume, 0.6, P::kEditBegin);
    channel->writeParameter(P::kVolume, 0.65, P::kEditEnd);
    session.idleAt(30);
    session.channel().param("mute").hostSet(1.0f);
    session.channel().param("Sends", 0, "volume").hostSet(0.3f);
    session.idleAt(60);
    double value = 0.0;
    channel->readParameter(P::kSendVolume, &value);
    session.idleAt(90);
    // After the last tick's write: a call the file cannot hold.
    channel->readParameter(P::kVolume, &value);
    std::fflush(stdout);
#if defined(_WIN32)
    TerminateProcess(GetCurrentProcess(), 3);
#endif
    _exit(3);
}
