// The sweep's scenarios. Each builds its own mixer on the run's host, plays one session through
// the module's interfaces and gives back everything it took; the sweep replays it once for every
// failure point it counted.
#include <cstdio>

#include "model/source.h"
#include "model/table.h"
#include "plugin.h"
#include "session.h"

namespace sweep {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;

namespace {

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
    conduvia_host::RunOptions options;
    options.modulePath = ModuleFile::defaultPath();
    options.out = nullDevice();
    options.err = nullDevice();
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
    if (!run.start()) return;

    Plugin plugin(run);
    Listener& all = plugin.listener(0);
    Listener& meters = plugin.listener(1);
    Listener& sends = plugin.listener(2);
    IChannel* v = plugin.acquire(vocalsPlugin, &vocals);
    IChannel* again = plugin.acquire(vocalsPlugin, &vocals);
    IChannel* d = plugin.acquire(drumsPlugin, &drums);
    plugin.subscribe(v, all, kGroupAll);
    plugin.subscribe(v, meters, kGroupMeters | kGroupStrip);
    plugin.subscribe(d, sends, kGroupSends | kGroupPanner);
    plugin.subscribe(d, meters, kGroupMeters);

    for (uint32 id : {0u, 4u, 10000u, 22001u, 50000u, 70003u, 82000u, 1u, 2u, 10101u, 20000u, 90000u})
        plugin.read(v, id);
    plugin.read(d, 10101);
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

    const bool cleanBefore = run.clean();
    const std::size_t heardBefore = all.observer().changes().size();
    vocals.param("volume").hostSet(0.3f);
    if (cleanBefore && run.clean())
        run.expect(all.observer().changes().size() > heardBefore, "a host change reaches the observer");
    vocals.param("Sends", 0, "volume").hostSet(0.6f);
    drums.param("mute").hostSet(1.0f);
    drums.param("Panner", "pannerType").setInteger(5);
    mixer.setGain(0.5);
    for (uint32 t = 0; t < 5; ++t) {
        run.host().idle().setClock(t * 30);
        run.host().idle().tick();
    }
    vocals.meter().setMeterCount(3);
    run.host().idle().setClock(200);
    run.host().idle().tick();
    vocals.param("Sends", 7, "on").remove();
    drums.param("Sends", 1, "volume").remove();

    plugin.unsubscribe(v, all);
    plugin.unsubscribe(v, meters);
    plugin.release(again);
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
    plugin.hold(ca);
    for (IChannel* channel : {ca, cb, cc}) plugin.subscribe(channel, first, kGroupAll | kGroupMeters);
    plugin.subscribe(cb, second, kGroupStrip);
    mixer.setGain(0.25);

    const bool cleanBefore = run.clean();
    const std::size_t closedBefore = first.observer().count(hostsim::ObserverCall::Kind::channelClosed);
    mixer.removeChannel(b);
    if (cleanBefore && run.clean() && cb)
        run.expect(first.observer().count(hostsim::ObserverCall::Kind::channelClosed) == closedBefore + 1,
                   "removing a host channel closes its channel");
    plugin.read(cb, 0);
    plugin.subscribe(cb, plugin.listener(2), kGroupStrip);
    plugin.acquire(pb, &b, false);
    b.param("volume").hostSet(0.5f);

    if (run.notices()) {
        run.notices()->onProjectNotice1();
        run.notices()->onProjectNotice3();
        run.notices()->onProjectNotice4();
        run.expect(run.notices()->onProjectNotice5() == 0, "project notice 5 answers 0");
        run.notices()->onProjectNotice2();
        plugin.cacheDropped();
    }
    plugin.read(ca, 0);  // kept by the plug-in's reference, closed
    a.param("volume").hostSet(0.25f);
    IChannel* fresh = plugin.acquire(pa, &a);
    run.expect(!fresh || fresh != ca || !run.clean(), "a channel the cache let go is not handed out again");
    plugin.subscribe(fresh, second, kGroupStrip | kGroupSends);
    a.param("volume").hostSet(0.75f);
    mixer.detach();
    mixer.setGain(0.5);

    run.expect(run.component()->terminate() == kResultOk, "terminate answers S_OK");
    plugin.cacheDropped();
    plugin.acquire(pc, &c, false);
    const tresult again = run.component()->initialize(&run.host().context());
    run.expect(again == kResultOk || (again == kResultFalse && !run.clean()), "a new initialize answers S_OK");
    IChannel* later = plugin.acquire(pc, &c, again == kResultOk);
    plugin.subscribe(later, first, kGroupSoloMute);
    c.param("mute").hostSet(1.0f);
    plugin.teardown();
    run.finish();
}

// A seeded sequence: a small mixer of random shape, hostile host orders chosen for the whole run,
// and random plug-in calls and host events, observers reacting from inside their calls.
void seededSequence(Run& run, std::uint64_t seed) {
    sequence::SeededSource source(seed, 1 << 14);
    hostsim::Host& host = run.host();
    hostsim::Mixer& mixer = host.mixer();
    std::vector<hostsim::HostChannel*> channels;
    std::vector<hostsim::PluginNode*> plugins;
    const std::uint32_t count = 1 + source.below(3);
    for (std::uint32_t i = 0; i < count; ++i) {
        hostsim::ChannelShape shape;
        shape.inserts = 1 + static_cast<int>(source.below(3));
        shape.sends = static_cast<int>(source.below(9));
        shape.foldbacks = static_cast<int>(source.below(5));
        shape.meterChannels = source.below(4);
        hostsim::HostChannel& channel = mixer.addChannel("Audio " + std::to_string(i + 1), shape);
        for (std::uint32_t k = 0; k < channel.meter().count(); ++k) channel.meter().setLevel(k, 0.1f * (k + 1));
        channels.push_back(&channel);
        plugins.push_back(&channel.addPlugin(source.below(static_cast<std::uint32_t>(shape.inserts))));
    }
    host.hub().setOrder(static_cast<hostsim::HubOrder>(source.below(4)));
    host.idle().setOrder(static_cast<hostsim::IdleOrder>(source.below(3)));
    mixer.node().setOrder(static_cast<hostsim::GainOrder>(source.below(3)));
    if (!run.start()) return;

    Plugin plugin(run);
    auto channelOf = [&](std::uint32_t i) { return channels[i % channels.size()]; };
    auto pickUsable = [&]() -> IChannel* {
        const auto usable = plugin.usable();
        return usable.empty() ? nullptr : usable[source.below(static_cast<std::uint32_t>(usable.size()))];
    };
    auto pickId = [&]() {
        const auto& ids = sequence::tableIdentifiers();
        if (source.oneIn(5)) return sequence::kDerivedIdentifiers[source.below(10)];
        return ids[source.below(static_cast<std::uint32_t>(ids.size()))];
    };
    auto pickParameter = [&]() -> hostsim::Parameter* { return hostParameter(*channelOf(source.below(3)), pickId()); };
    static constexpr uint64 kGroups[] = {kGroupAll,    kGroupStrip | kGroupMeters,      kGroupSends, kGroupPanner,
                                         kGroupMeters, kGroupSoloMute | kGroupFoldbacks};
    for (int step = 0; step < 60; ++step) {
        switch (source.below(16)) {
            case 0:
            case 1: {
                const std::uint32_t i = source.below(static_cast<std::uint32_t>(plugins.size()));
                plugin.acquire(*plugins[i], channels[i]);
                break;
            }
            case 2:
                plugin.release(pickUsable());
                break;
            case 3:
            case 4:
                plugin.subscribe(pickUsable(), plugin.listener(static_cast<int>(source.below(3))),
                                 kGroups[source.below(std::size(kGroups))]);
                break;
            case 5:
                plugin.unsubscribe(pickUsable(), plugin.listener(static_cast<int>(source.below(3))));
                break;
            case 6:
                plugin.read(pickUsable(), pickId());
                break;
            case 7:
                plugin.write(pickUsable(), pickId(), 0.25 * source.below(5), static_cast<int32>(source.below(3)));
                break;
            case 8:
                switch (source.below(4)) {
                    case 0:
                        plugin.format(pickUsable(), pickId(), 0.5);
                        break;
                    case 1:
                        plugin.parse(pickUsable(), pickId(), u"0.5");
                        break;
                    case 2:
                        plugin.convert(pickUsable(), pickId(), 0.5, source.oneIn(2));
                        break;
                    default:
                        plugin.describe(pickUsable(), pickId());
                        break;
                }
                break;
            case 9:
            case 10:
                if (hostsim::Parameter* parameter = pickParameter()) parameter->hostSet(0.1f * source.below(10));
                break;
            case 11:
                switch (source.below(8)) {
                    case 0:
                        if (hostsim::Parameter* parameter = pickParameter()) parameter->remove();
                        break;
                    case 1: {
                        hostsim::HostChannel& channel = *channelOf(source.byte());
                        if (!channel.removed()) mixer.removeChannel(channel);
                        break;
                    }
                    case 2:
                        if (run.notices()) run.notices()->onProjectNotice2();
                        plugin.cacheDropped();
                        break;
                    case 3:
                        mixer.detach();
                        break;
                    default:
                        mixer.setGain(0.125 * source.below(8));
                        break;
                }
                break;
            case 12:
            case 13:
                host.idle().advanceClock(10 + source.below(40));
                host.idle().tick();
                break;
            case 14: {
                hostsim::HostChannel& channel = *channelOf(source.below(3));
                channel.meter().setMeterCount(source.below(4));
                break;
            }
            default: {
                Listener& listener = plugin.listener(static_cast<int>(source.below(3)));
                const auto reaction = static_cast<Listener::Reaction>(source.below(5));
                listener.arm(reaction, pickParameter(), channelOf(source.below(3)));
                if (source.oneIn(3)) plugin.hold(pickUsable());
                break;
            }
        }
    }
    plugin.teardown();
    run.finish();
}

}  // namespace

std::vector<Scenario> scenarios() {
    std::vector<Scenario> all = {
        {"built-in session", &builtInSession},
        {"subscribe everything and tear down", &subscribeEverything},
        {"host channel removal and project notices", &removalAndNotices},
    };
    for (std::uint64_t seed = 1; seed <= 6; ++seed) all.push_back({"seeded sequence", &seededSequence, seed});
    return all;
}

}  // namespace sweep
