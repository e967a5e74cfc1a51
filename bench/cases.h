// Each measured operation of the module and, beside it, the bare host calls that the operation
// cannot avoid, made directly on the same hostsim objects. main.cpp lists them as rows.
#pragma once

#include <memory>

#include "bench_host.h"

namespace bench {

// readParameter of a subscribed parameter (resolution cache) and of an unsubscribed one (walk).
std::unique_ptr<Case> readCached(int);
std::unique_ptr<Case> readWalk(int);
// writeParameter's perform phase of an unsubscribed parameter (walk), the host's edit open.
std::unique_ptr<Case> writePerform(int);

// update of a subscribed parameter, dispatched to `observers` observers.
std::unique_ptr<Case> dispatch(int observers);
// The same with observers of every group, so that the channel stores the meter.
std::unique_ptr<Case> dispatchToAll(int observers);

// acquireChannel of a cached channel: `channels` host channels of 8 occupied insert slots, the
// plug-in in the last slot of the last channel.
std::unique_ptr<Case> acquireCached(int channels);

// releaseChannel with `channels` channels cached, of 16 channels a plug-in kept alive after
// giving them back: each pointer is looked up and found nowhere. No host call, no bare side.
std::unique_ptr<Case> releaseUncached(int channels);

// The mixer's gain changes, `channels` cached channels with one strip observer each; beside it
// the observer calls alone.
std::unique_ptr<Case> mixerGain(int channels);

// subscribe with the groups of `identifiers` identifiers (1: selection, 10: strip, 98: every
// group with the pan type and the meter), then unsubscribe, on a mixer of one channel.
std::unique_ptr<Case> subscribeGroups(int identifiers);
// The same with the one identifier of the selection, for the kth observer: kth - 1 observers of
// every other group subscribed before it, the pan type held.
std::unique_ptr<Case> subscribeKth(int kth);
// The same with every group, on one of `channels` cached channels.
std::unique_ptr<Case> subscribeAmongChannels(int channels);

// One onIdle meter poll of a 24-channel meter with `observers` meter observers.
std::unique_ptr<Case> meterPoll(int observers);

}  // namespace bench
