/*
 * Wraps a case's shape callback into the session's setup, hands out the session plug-in's channel
 * with observers subscribed, and in finish() lets the case undo its own work before the session
 * ends.
 */
#include "bench_host.h"

#include <utility>

namespace bench {

using namespace Korvane;

namespace {
conduvia_kit::SessionSetup setupOf(std::function<void(hostsim::Host&)> shape, hostsim::ChannelShape first) {
    conduvia_kit::SessionSetup setup;
    setup.shape = std::move(first);
    setup.shapeHost = [shape = std::move(shape)](hostsim::Host& host) {
        // Comes before the caller's shape, so what that shape does to the host already runs with
        // recording off.
        host.log().setRecording(false);
        if (shape) shape(host);
    };
    return setup;
}

// The query's reference goes at once; the pointer stays valid as long as the channel.
template <class I>
I* borrowed(IChannel* channel, const TUID& iid) {
    if (!channel) return nullptr;
    return queryOwned<I>(channel, iid).get();
}
}  // namespace

Case::Case(std::function<void(hostsim::Host&)> shape, hostsim::ChannelShape first)
    : session_(setupOf(std::move(shape), std::move(first))) {}

std::vector<std::string> Case::finish() {
    if (finished_) return {};
    finished_ = true;
    // Asks the session, not Case::ready(): a case that called fail() halfway still gets its
    // tearDown, which must cope with a partly built setting.
    if (session_.ready()) tearDown();
    return session_.finish();
}

IChannel* Case::acquireSubscribed(std::vector<SumObserver>& observers, uint64 groups) {
    IChannel* channel = acquire(session().plugin());
    if (!channel) {
        fail("acquireChannel answered null");
        return nullptr;
    }
    for (SumObserver& observer : observers)
        if (channel->subscribe(&observer, groups) != kResultOk) {
            fail("subscribe failed");
            // Observers after the first refused one stay unsubscribed.
            break;
        }
    return channel;
}

IDependent* dependentOf(IChannel* channel) { return borrowed<IDependent>(channel, IDependent_iid); }
IIdleHandler* idleHandlerOf(IChannel* channel) { return borrowed<IIdleHandler>(channel, IIdleHandler_iid); }

}  // namespace bench
