// The sweep's scenarios. Each builds its own mixer on the run's host, plays one session through
// the module's interfaces and gives back everything it took; the sweep replays it once for every
// failure point it counted.
#include <cstdio>

#include "model/source.h"
#include "plugin.h"
#include "sequence.h"
#include "session/session.h"

namespace sweep {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;

namespace {

// The stream is opened on the first call and shared by every later run in the process, so
// replaying the session for each failure point does not take a new handle each time. Callers must
// leave it open.
std::FILE* nullDevice() {
#ifdef _WIN32
    static std::FILE* device = std::fopen("NUL", "w");
#else
    static std::FILE* device = std::fopen("/dev/null", "w");
#endif
    return device;
}

// conduvia-host's built-in session: the default mixer and script, its report thrown away.
void builtInSession(Run& run, std::uint64_t) {
    // This scenario never calls run.start: the session gets the module path and the run's host
    // instead. The leftover check still happens, because Run's destructor calls finish.
    conduvia_host::RunOptions options;
    options.modulePath = ModuleFile::defaultPath();
    options.out = nullDevice();
    options.err = nullDevice();
    options.beforeTeardown = [&run] { run.recover(); };
    const int status = conduvia_host::run(options, run.host());
    run.expect(status == 0 || !run.clean(), "the built-in session runs clean when no host call fails");
}

// Every group subscribed on two channels, every value operation, host changes of each kind, idle
// ticks with meters, then everything undone in the plug-in's order.
void subscribeEverything(Run& run, std::uint64_t) {
    hostsim::Mixer& mixer = run.host().mixer();
    hostsim::HostChannel& vocals = mixer.addChannel("Vocals");
    hostsim::HostChannel& drums = mixer.addChannel("Drums");
    hostsim::PluginNode& vocalsPlugin = vocals.addPlugin(1);
    hostsim::PluginNode& drumsPlugin = drums.addPlugin(0);
    vocals.meter().setLevel(0, 0.5f);
    vocals.meter().setLevel(1, 0.25f);
    // The mixer is built before start, so initialize already meets both channels. When start fails
    // no Plugin exists yet, and Run's own finish undoes whatever was loaded or made.
    if (!run.start()) return;

    Plugin plugin(run);
    Listener& all = plugin.listener(0);
    Listener& meters = plugin.listener(1);
    Listener& sends = plugin.listener(2);
    IChannel* v = plugin.acquire(vocalsPlugin, &vocals);
    // A second claim for the same node and host channel. release(again) gives back this one alone,
    // so the claim behind v must last until teardown.
    IChannel* again = plugin.acquire(vocalsPlugin, &vocals);
    IChannel* d = plugin.acquire(drumsPlugin, &drums);
    plugin.subscribe(v, all, kGroupAll);
    plugin.subscribe(v, meters, kGroupMeters | kGroupStrip);
    plugin.subscribe(d, sends, kGroupSends | kGroupPanner);
    plugin.subscribe(d, meters, kGroupMeters);

    for (uint32 id : {0u, 4u, 10000u, 22001u, 50000u, 70003u, 82000u, 1u, 2u, 10101u, 20000u, 90000u})
        plugin.read(v, id);
    plugin.read(d, 10101);
    // One whole edit gesture on v. The write on d that follows is a lone perform, with no begin
    // before it and no end after.
    plugin.write(v, 0, 0.8, kEditBegin);
    plugin.write(v, 0, 0.85, kEditPerform);
    plugin.write(v, 0, 0.9, kEditEnd);
    plugin.write(d, 22003, 0.4, kEditPerform);
    plugin.format(v, 0, 0.5);
    plugin.format(v, 4, 1.0);
    plugin.parse(v, 0, u"-6 dB");
    plugin.convert(v, 0, 0.5, true);
    plugin.convert(d, 22000, 0.5, false);
    plugin.describe(v, 22002);
    plugin.describe(d, 0);

    // Both counts matter only in a run without failures: an earlier one may have prevented the
    // subscription, and one inside hostSet may lose the report. The check asks for growth, not an
    // exact number of calls.
    const bool cleanBefore = run.clean();
    const std::size_t heardBefore = all.observer().changes().size();
    vocals.param("volume").hostSet(0.3f);
    if (cleanBefore && run.clean())
        run.expect(all.observer().changes().size() > heardBefore, "a host change reaches the observer");
    vocals.param("Sends", 0, "volume").hostSet(0.6f);
    drums.param("mute").hostSet(1.0f);
    drums.param("Panner", "pannerType").setInteger(5);
    mixer.setGain(0.5);
    // The clock reads 0, 30, 60, 90 and 120 here. The meter count then changes before a last tick
    // at 200, so that tick meets a different set of meters.
    for (uint32 t = 0; t < 5; ++t) {
        run.host().idle().setClock(t * 30);
        run.host().idle().tick();
    }
    vocals.meter().setMeterCount(3);
    run.host().idle().setClock(200);
    run.host().idle().tick();
    // The parameters go while listeners are still subscribed to them, so the unsubscribing below
    // has to cope with host objects that were removed in between.
    vocals.param("Sends", 7, "on").remove();
    drums.param("Sends", 1, "volume").remove();

    plugin.unsubscribe(v, all);
    plugin.unsubscribe(v, meters);
    plugin.release(again);
    // Must come before run.finish, which terminates the component and unloads the module: the
    // claims on v and d and the subscriptions left on d end here, while the channels can still be
    // called.
    plugin.teardown();
    run.finish();
}

// Host channel removal, the project notices, a detached gain property, and terminate followed by a
// new initialize, with a plug-in that keeps a reference on a channel across all of it.
void removalAndNotices(Run& run, std::uint64_t) {
    hostsim::Mixer& mixer = run.host().mixer();
    hostsim::HostChannel& a = mixer.addChannel("Audio 1");
    hostsim::HostChannel& b = mixer.addChannel("Audio 2");
    hostsim::HostChannel& c = mixer.addChannel("Audio 3");
    hostsim::PluginNode& pa = a.addPlugin(0);
    hostsim::PluginNode& pb = b.addPlugin(2);
    hostsim::PluginNode& pc = c.addPlugin(3);
    if (!run.start()) return;

    Plugin plugin(run);
    Listener& first = plugin.listener(0);
    Listener& second = plugin.listener(1);
    IChannel* ca = plugin.acquire(pa, &a);
    IChannel* cb = plugin.acquire(pb, &b);
    IChannel* cc = plugin.acquire(pc, &c);
    // Only ca gets a reference of the plug-in's own. It alone stays callable once the cache drops
    // its channels; cb and cc become void then.
    plugin.hold(ca);
    for (IChannel* channel : {ca, cb, cc}) plugin.subscribe(channel, first, kGroupAll | kGroupMeters);
    plugin.subscribe(cb, second, kGroupStrip);
    mixer.setGain(0.25);

    const bool cleanBefore = run.clean();
    // first listens on all three channels, so the exact count shows that only b's channel closed:
    // from 0 it must go to 1, while 2 would mean a second channel closed or one was reported
    // twice.
    const std::size_t closedBefore = first.observer().count(hostsim::ObserverCall::Kind::channelClosed);
    mixer.removeChannel(b);
    if (cleanBefore && run.clean() && cb)
        run.expect(first.observer().count(hostsim::ObserverCall::Kind::channelClosed) == closedBefore + 1,
                   "removing a host channel closes its channel");
    // cb is closed but still claimed, so calling it stays legal. A new acquire for b must find
    // nothing, since b has left the mixer.
    plugin.read(cb, 0);
    plugin.subscribe(cb, plugin.listener(2), kGroupStrip);
    plugin.acquire(pb, &b, false);
    b.param("volume").hostSet(0.5f);

    if (run.notices()) {
        run.notices()->onProjectNotice1();
        run.notices()->onProjectNotice3();
        run.notices()->onProjectNotice4();
        run.expect(run.notices()->onProjectNotice5() == 0, "project notice 5 answers 0");
        // Announced before the notice because channels close inside that call; the claims are void
        // only after it returns.
        plugin.cacheDropping();
        run.notices()->onProjectNotice2();
        plugin.cacheDropped();
    }
    plugin.read(ca, 0);  // kept by the plug-in's reference, closed
    a.param("volume").hostSet(0.25f);
    IChannel* fresh = plugin.acquire(pa, &a);
    // Comparing the pointers means something because the reference on ca keeps the old object
    // alive, so a new channel cannot reuse its address.
    run.expect(!fresh || fresh != ca || !run.clean(), "a channel the cache let go is not handed out again");
    plugin.subscribe(fresh, second, kGroupStrip | kGroupSends);
    a.param("volume").hostSet(0.75f);
    mixer.detach();
    mixer.setGain(0.5);

    plugin.cacheDropping();
    run.expect(run.component()->terminate() == kResultOk, "terminate answers S_OK");
    plugin.cacheDropped();
    // c is still in the mixer, but between terminate and the next initialize even a fault-free
    // module must find no channel.
    plugin.acquire(pc, &c, false);
    const tresult again = run.component()->initialize(&run.host().context());
    run.expect(again == kResultOk || (again == kResultFalse && !run.clean()), "a new initialize answers S_OK");
    // Whether a channel is expected follows from the answer of initialize: after S_FALSE none is
    // demanded.
    IChannel* later = plugin.acquire(pc, &c, again == kResultOk);
    plugin.subscribe(later, first, kGroupSoloMute);
    c.param("mute").hostSet(1.0f);
    plugin.teardown();
    run.finish();
}

// A subscribe made from inside another's registrations (the host reports a change from inside
// each): the inner one takes the room the outer one reserved unless it reserves beyond it, and the
// outer one's next entry or membership then needs an allocation after a host call.
void subscribeInsideSubscribe(Run& run, std::uint64_t) {
    hostsim::HostChannel& vocals = run.host().mixer().addChannel("Vocals");
    hostsim::PluginNode& vocalsPlugin = vocals.addPlugin(0);
    run.host().hub().setOrder(hostsim::HubOrder::changedInRegister);
    if (!run.start()) return;

    Plugin plugin(run);
    Listener& outer = plugin.listener(0);
    IChannel* v = plugin.acquire(vocalsPlugin, &vocals);
    // The first change the outer observer hears comes from inside its own subscribe.
    outer.armSubscribe(plugin.listener(1), kGroupAll | kGroupMeters);
    plugin.subscribe(v, outer, kGroupAll | kGroupMeters);
    vocals.param("volume").hostSet(0.5f);
    plugin.teardown();
    run.finish();
}

// The same seed yields the same source on each replay, so a failure point counted in one run
// refers to the same place in the next.
void seededSequence(Run& run, std::uint64_t seed) {
    sequence::SeededSource source(seed, 1 << 14);
    playSequence(run, source);
}

}  // namespace

std::vector<Scenario> scenarios() {
    std::vector<Scenario> all = {
        {"built-in session", &builtInSession},
        {"subscribe everything and tear down", &subscribeEverything},
        {"host channel removal and project notices", &removalAndNotices},
    };
    for (std::uint64_t seed = 1; seed <= 6; ++seed) all.push_back({"seeded sequence", &seededSequence, seed});
    all.push_back({"a subscribe from inside another's registrations", &subscribeInsideSubscribe});
    return all;
}

}  // namespace sweep
