// A sequence against a failing host: a small mixer of random shape, hostile host orders chosen for
// the whole run, random plug-in calls and host events, and observers reacting from inside their
// calls. No model predicts it: each answer is checked as the failure handling allows.
#include "sequence.h"
#include "model/table.h"
#include "plugin.h"

namespace sweep {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;

// Draws one to three channels with a plug-in on each, fixes the host's callback orders, starts the
// component, then spends the steps on calls and events chosen by a 16-way draw. Shapes, targets
// and values come from the source through small pick helpers, and some of these yield null when
// nothing fits. Channels and plug-ins sit in two vectors under the same index. The orders are set
// before the start so that they hold for the whole run, and the teardown comes before the run is
// finished.
void playSequence(Run& run, sequence::Source& source, int steps) {
    hostsim::Host& host = run.host();
    hostsim::Mixer& mixer = host.mixer();
    std::vector<hostsim::HostChannel*> channels;
    std::vector<hostsim::PluginNode*> plugins;
    const std::uint32_t count = 1 + source.below(3);
    for (std::uint32_t i = 0; i < count; ++i) {
        hostsim::ChannelShape shape;
        // At least one insert, because the plug-in's slot is drawn below this number further down.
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
    // A start that fails ends the sequence before a Plugin exists, so neither teardown nor finish
    // is reached on this path.
    if (!run.start()) return;

    Plugin plugin(run);
    // The modulo maps a draw onto the channels there are: with two channels a draw of 2 gives the
    // first again.
    auto channelOf = [&](std::uint32_t i) { return channels[i % channels.size()]; };
    // Null when no channel is usable; the plug-in calls below are then made with null. The check
    // also keeps the source from being asked for a number below zero.
    auto pickUsable = [&]() -> IChannel* {
        const auto usable = plugin.usable();
        return usable.empty() ? nullptr : usable[source.below(static_cast<std::uint32_t>(usable.size()))];
    };
    // One identifier in five is a derived one, the rest come from the table, whether or not the
    // drawn channel has that parameter.
    auto pickId = [&]() {
        const auto& ids = sequence::tableIdentifiers();
        if (source.oneIn(5)) return sequence::kDerivedIdentifiers[source.below(10)];
        return ids[source.below(static_cast<std::uint32_t>(ids.size()))];
    };
    auto pickParameter = [&]() -> hostsim::Parameter* { return hostParameter(*channelOf(source.below(3)), pickId()); };
    static constexpr uint64 kGroups[] = {kGroupAll,    kGroupStrip | kGroupMeters,      kGroupSends, kGroupPanner,
                                         kGroupMeters, kGroupSoloMute | kGroupFoldbacks};
    for (int step = 0; step < steps && source.more(); ++step) {
        // Doubled cases carry double weight: acquire, subscribe, host edits and idle ticks each
        // get 2 of 16, while arming a listener gets only the 15.
        switch (source.below(16)) {
            case 0:
            case 1: {
                // One index serves both vectors, so a plug-in is paired with the channel it was
                // added to.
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
                // Values are quarters from 0 to 1, both ends included.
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
                // Rare events: each of the first four has one chance in 128 per step, so most runs
                // keep a working mixer for a while. The other half of the draws sets the gain,
                // from 0 to 0.875.
                switch (source.below(8)) {
                    case 0:
                        if (hostsim::Parameter* parameter = pickParameter()) parameter->remove();
                        break;
                    case 1: {
                        hostsim::HostChannel& channel = *channelOf(source.byte());
                        // The pointer stays in the vector and is asked again on later draws, so
                        // the mixer has to keep a removed channel's object alive.
                        if (!channel.removed()) mixer.removeChannel(channel);
                        break;
                    }
                    case 2:
                        // These two calls bracket the notice, so the Plugin is told both before
                        // and after the component hears it. They run even when there is nobody to
                        // notify.
                        plugin.cacheDropping();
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
                // The parameter may be null here, unlike in the host edits above, which skip a
                // null.
                listener.arm(reaction, pickParameter(), channelOf(source.below(3)));
                if (source.oneIn(3)) plugin.hold(pickUsable());
                break;
            }
        }
    }
    plugin.teardown();
    run.finish();
}

}  // namespace sweep
