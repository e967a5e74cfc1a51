// The level follower against the real module file, through the installed test kit: each case is
// one session (fresh module load, a hostsim mixer, the service initialized) and ends with the
// kit's accounting, which must find nothing the module kept. Plain checks, no test framework.
#include <conduvia_kit/session_fixture.h>

#include <cstdio>
#include <string>
#include <vector>

#include "level_follower.h"

namespace {

int failures = 0;
int cases = 0;

void check(bool ok, const char* test, const std::string& what) {
    if (ok) return;
    ++failures;
    std::printf("FAILED %s: %s\n", test, what.c_str());
}

std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Every case starts a session through here.
bool started(conduvia_kit::Session& session, const char* test) {
    ++cases;
    check(session.ready(), test, session.error());
    return session.ready();
}

void checkClean(conduvia_kit::Session& session, const char* test) {
    for (const std::string& left : session.finish()) check(false, test, "left over: " + left);
}

// Attaching reads and formats the volume the host holds, and host changes follow.
void followsTheVolume() {
    const char* test = "followsTheVolume";
    conduvia_kit::Session session;
    if (!started(session, test)) return;
    hostsim::Parameter& volume = session.channel().param("volume");
    volume.hostSet(0.75f);
    {
        example::LevelFollower follower(session.service(), session.instance());
        check(follower.attach(), test, "attach");
        check(follower.volume() == 0.75, test, "volume read at attach: " + std::to_string(follower.volume()));
        check(follower.volumeText() == narrow(volume.text()), test,
              "text at attach: '" + follower.volumeText() + "', host shows '" + narrow(volume.text()) + "'");
        volume.hostSet(0.5f);
        check(follower.volume() == 0.5, test, "volume after a host change: " + std::to_string(follower.volume()));
        check(follower.volumeText() == narrow(volume.text()), test, "text after a host change");
    }
    checkClean(session, test);
}

// Meter levels arrive on the host's idle loop, at most once per 25 clock units.
void followsTheMeters() {
    const char* test = "followsTheMeters";
    conduvia_kit::Session session;
    if (!started(session, test)) return;
    example::LevelFollower follower(session.service(), session.instance());
    check(follower.attach(), test, "attach");
    session.channel().meter().setLevel(0, 0.25f);
    session.channel().meter().setLevel(1, 0.5f);
    const struct {
        Korvane::uint32 clock;
        int polls;
    } ticks[] = {{10, 0}, {30, 1}, {40, 1}, {55, 2}};
    for (const auto& tick : ticks) {
        session.idleAt(tick.clock);
        check(follower.meterUpdates() == tick.polls, test,
              "polls at clock " + std::to_string(tick.clock) + ": " + std::to_string(follower.meterUpdates()));
    }
    check(follower.peak() == 0.5f, test, "peak " + std::to_string(follower.peak()));
    follower.detach();
    checkClean(session, test);
}

// Every way a channel closes reaches the follower, which detaches itself from inside the call;
// the session then finds nothing left, also when the channel was destroyed right after the call.
void detachesWhenTheChannelCloses() {
    const char* test = "detachesWhenTheChannelCloses";
    enum class Close { hostRemovesChannel, projectNotice, terminate };
    const struct {
        const char* name;
        Close close;
    } cases[] = {
        {"host removes the channel", Close::hostRemovesChannel},
        {"project notice", Close::projectNotice},
        {"terminate", Close::terminate},
    };
    for (const auto& c : cases) {
        const std::string name = std::string(test) + " (" + c.name + ")";
        conduvia_kit::Session session;
        if (!started(session, name.c_str())) continue;
        example::LevelFollower follower(session.service(), session.instance());
        check(follower.attach(), name.c_str(), "attach");
        std::vector<std::string> left;
        switch (c.close) {
            case Close::hostRemovesChannel:
                session.removeChannel();
                break;
            case Close::projectNotice:
                session.closeProject();
                break;
            case Close::terminate:
                left = session.finish();
                break;
        }
        check(follower.channelClosed(), name.c_str(), "onChannelClosed heard");
        check(!follower.attached(), name.c_str(), "detached itself");
        if (c.close == Close::hostRemovesChannel) {
            // The claim was the last: giving it back destroyed the channel, which undid every
            // registration with the host and gave back the meter.
            check(session.host().hub().registrationCount() == 0, name.c_str(), "dependents left registered");
            check(session.host().idle().handlerCount() == 0, name.c_str(), "idle handler left registered");
            check(session.channel().meter().extraReferences() == 0, name.c_str(), "meter still referenced");
        }
        if (c.close == Close::projectNotice) check(follower.attach(), name.c_str(), "attach again after the notice");
        if (c.close != Close::terminate) left = session.finish();
        for (const std::string& item : left) check(false, name.c_str(), "left over: " + item);
    }
}

// A plug-in object the host does not hold in an insert slot gets no channel.
void attachFailsOutsideAnInsertSlot() {
    const char* test = "attachFailsOutsideAnInsertSlot";
    conduvia_kit::Session session;
    if (!started(session, test)) return;
    hostsim::PluginNode& loose = session.host().makePlugin("loose plug-in");
    example::LevelFollower follower(session.service(), loose.instance());
    check(!follower.attach(), test, "attach outside a slot must fail");
    checkClean(session, test);
}

}  // namespace

int main() {
    followsTheVolume();
    followsTheMeters();
    detachesWhenTheChannelCloses();
    attachFailsOutsideAnInsertSlot();
    std::printf("%s: %d cases, %d failed checks\n", failures == 0 ? "passed" : "FAILED", cases, failures);
    return failures == 0 ? 0 : 1;
}
