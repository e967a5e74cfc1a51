// The mixer gain's walks over the cached channels' gain observers. It exists so that a gain change
// reaches every strip and sends observer of every cached channel from one record, in the order the
// host would make the calls, while observers subscribe, give back channels and report more changes
// from inside those calls. Nothing here allocates but the record's room, made when the cache grows
// or, once subscriptions outgrow it, by the next walk; a walk that compacts allocates nothing.
// Guarded by tests/module/channel_lookup_test.cpp (GainListener, HostActs), hostile_order_test.cpp,
// tests/unit/no_allocation_test.cpp, the sequence test and fuzz driver (model/, with the roster's
// invariants checked in fuzz/internals_check.cpp) and tests/tsan.
#include "channel/gainwalk.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "channel/channel.h"

namespace Korvane::Conduvia {

using namespace Kep::Pellacor;

namespace {
// Room in the record per cached channel, made where the cache grows: one strip and one sends
// observer per channel find room without an allocation on the walk.
constexpr std::size_t kRoomPerChannel = 2;
}  // namespace

void Channel::leaveRoster() noexcept {
    mixerGain = currentMixerGain();
    ownGainStamp = 0;
    roster = nullptr;
}

bool GainRoster::join(Channel& channel) noexcept {
    try {
        const auto end = static_cast<uint32>(listeners.size());
        members.push_back(GainMember{&channel, {}, end, end, true});  // no listeners yet
    } catch (...) {
        return false;
    }
    channel.roster = this;
    channel.rosterIndex = static_cast<uint32>(members.size() - 1);
    // Not while a walk runs: the record it reads stays where it is.
    if (depth == 0 && listeners.capacity() < members.size() * kRoomPerChannel) {
        try {
            listeners.reserve(2 * members.size() * kRoomPerChannel);
        } catch (...) {}  // the walk that needs the room makes it, or has each channel tell its own
    }
    return true;
}

void GainRoster::leave(Channel& channel) noexcept {
    // The members and the channels' places among them are kept in step by join, leave and compact.
    assert(holds(channel));
    const uint32 index = channel.rosterIndex;
    if (depth > 0) {
        // Walks index the members: mark, and let the channel go when the outermost one ends. It
        // keeps its roster until then, so that removals reach the listeners a walk is telling, and
        // so that handOver finds its member.
        members[index].present = false;
        mark();
        return;
    }
    channel.leaveRoster();
    // The last member, present as every member between walks, moves into the place: its
    // listeners name the old one.
    assert(members.back().present);
    auto hasRun = [](const GainMember& member) { return member.end != member.begin; };
    if (hasRun(members[index]) || hasRun(members.back())) stale.store(true, std::memory_order_relaxed);
    members[index] = std::move(members.back());
    members[index].channel->rosterIndex = index;
    members.pop_back();
}

void GainRoster::leaveAll() noexcept {
    if (depth > 0) {
        for (GainMember& member : members) member.present = false;
        mark();
        return;
    }
    for (GainMember& member : members) member.channel->leaveRoster();
    members.clear();
    listeners.clear();
    unmarkedCalls = 0;
    stale.store(false, std::memory_order_relaxed);
}

void GainRoster::handOver(Owned<Channel> reference) noexcept {
    Channel& channel = *reference;
    if (channel.roster != this) return;  // it left between walks: released now
    GainMember& member = members[channel.rosterIndex];
    assert(member.channel == &channel && !member.present && !member.kept);
    member.kept = std::move(reference);
}

void GainRoster::listenerAdded() noexcept { stale.store(true, std::memory_order_relaxed); }

void GainRoster::listenerRemoved(const Channel& owner, IChannelObserver* observer) noexcept {
    if (depth == 0) {
        stale.store(true, std::memory_order_relaxed);
        return;
    }
    // The owner's listeners follow its entries' order, so the first live one of the observer is
    // the entry the channel removed (the observer's first), also once additions made it stale.
    const GainMember& member = members[owner.rosterIndex];
    for (uint32 i = member.begin; i < member.end; ++i) {
        if (listeners[i].observer == observer) {
            listeners[i].observer = nullptr;
            if (listeners[i].sendsFollow) listeners[i + 1].observer = nullptr;
            mark();
            return;
        }
    }
}

// Inlined into walk, its only caller (docs/benchmarks.md, performance notes).
[[gnu::always_inline]] inline void GainRoster::tellListeners() noexcept {
    // Until a call marks something, every listener of the record is live and every member present:
    // the calls alone, as a host would make them. The record does not move while a walk runs; the
    // members may (a call may acquire a channel), and are not read here.
    const GainListener* listener = listeners.data();
    uint32 calls = 0;
    for (; calls < unmarkedCalls; ++calls, ++listener)
        listener->observer->onParametersChanged(listener->tag, listener->change, 1);
    if (marked) tellMarked(listener, calls ? listener[-1].member : ~uint32{0});  // the rest, looking at each
}

tresult GainRoster::walk(double value) noexcept {
    const uint64 stamp = ++clock;
    // Between walks the record is exactly the members' live gain entries unless flagged stale: the
    // channels flag every change of those entries, and a walk that marked one flags it at its end.
    assert(depth != 0 || stale.load(std::memory_order_relaxed) || recordMatchesMembers());
    if (depth == 0 && stale.load(std::memory_order_relaxed) && compile()) stale.store(false, std::memory_order_relaxed);
    ++depth;
    const double outer = told[0].value;
    told[0].value = told[1].value = value;
    if (stale.load(std::memory_order_relaxed))
        tellMembers(value);
    else
        tellListeners();
    // A walk that began later has stored its value already: the host's latest change stays. (A
    // nested walk put this one's value back into told.)
    if (stamp > gainValueStamp) {
        gainValue = told[0].value;
        gainValueStamp = stamp;
    }
    if (--depth != 0)
        told[0].value = told[1].value = outer;  // the outer walk's calls go on
    else if (marked)
        compact();
    return kResultOk;
}

bool GainRoster::compile() noexcept {
    // Only between walks, where compact let every member that left go: the record names cached
    // channels alone.
    assert(depth == 0 && lastDeparted() == members.size());
    std::size_t needed = 0;
    for (const GainMember& member : members) needed += member.channel->gainListenerCount();
    if (needed > listeners.capacity()) {
        try {
            listeners.reserve(needed);
        } catch (...) {
            return false;
        }
    }
    listeners.clear();
    for (std::size_t m = 0; m < members.size(); ++m) {
        GainMember& member = members[m];
        member.begin = static_cast<uint32>(listeners.size());
        member.channel->appendGainListeners(listeners, static_cast<uint32>(m), told);
        member.end = static_cast<uint32>(listeners.size());
    }
    unmarkedCalls = static_cast<uint32>(listeners.size());  // compiled between walks: nothing marked
    return true;
}

[[gnu::noinline]] void GainRoster::tellMarked(const GainListener* listener, uint32 reached) noexcept {
    // The member is looked at where its run begins: once the walk reached a channel it tells the
    // whole run, even if the channel leaves the cache meanwhile. Calls may mark more listeners
    // removed and members gone; the members are read afresh after each.
    for (const GainListener* const end = listeners.data() + listeners.size(); listener != end; ++listener) {
        const uint32 member = listener->member;
        if (member != reached) {
            if (!members[member].present) continue;
            reached = member;
        }
        if (IChannelObserver* const observer = listener->observer)
            observer->onParametersChanged(listener->tag, listener->change, 1);
    }
}

void GainRoster::tellMembers(double value) noexcept {
    for (std::size_t m = 0, n = members.size(); m < n; ++m)
        if (members[m].present) members[m].channel->tellMixerGain(value);
}

void GainRoster::compact() noexcept {
    // A release may destroy a channel, and its host calls may call back: give back a channel,
    // acquire one, report another change. Held at depth > 0, the roster stays as walks see it
    // while that happens: a channel leaving is marked and let go here too, one joining is
    // appended, and a walk nested here tells each present channel its own list (the record is
    // stale) and compiles nothing. The loop ends when no member that left is waiting.
    ++depth;
    stale.store(true, std::memory_order_relaxed);  // marked listeners and moved runs: the next walk compiles
    for (std::size_t at = lastDeparted(); at != members.size(); at = lastDeparted()) {
        // Out of the members first, in place and keeping the others' order (no buffer: nothing on
        // a notification path allocates); then released, with the roster whole.
        Owned<Channel> reference = std::move(members[at].kept);
        Channel* const channel = members[at].channel;
        for (std::size_t i = at + 1; i < members.size(); ++i) {
            members[i - 1] = std::move(members[i]);
            members[i - 1].channel->rosterIndex = static_cast<uint32>(i - 1);
        }
        members.pop_back();
        channel->leaveRoster();
        reference.reset();
    }
    marked = false;
    unmarkedCalls = 0;
    --depth;
}

std::size_t GainRoster::lastDeparted() const noexcept {
    for (std::size_t i = members.size(); i-- > 0;)
        if (!members[i].present) return i;
    return members.size();
}

bool GainRoster::holds(const Channel& channel) const noexcept {
    return channel.roster == this && channel.rosterIndex < members.size() &&
           members[channel.rosterIndex].channel == &channel && members[channel.rosterIndex].present;
}

std::size_t GainRoster::size() const noexcept {
    return static_cast<std::size_t>(
        std::count_if(members.begin(), members.end(), [](const GainMember& member) { return member.present; }));
}

bool GainRoster::recordMatchesMembers() const noexcept {
    std::size_t at = 0;
    for (const GainMember& member : members) {
        if (!member.present || member.channel->roster != this ||
            member.channel->rosterIndex != static_cast<std::size_t>(&member - members.data()))
            return false;
        if (member.channel->gainListenerCount() == 0) {
            if (member.end != member.begin) return false;
            continue;
        }
        if (member.begin != at) return false;
        for (const ObserverEntry& entry : member.channel->observers) {
            if (!entry.observer) continue;
            for (uint32 change = 0; change < 2; ++change) {
                if (!(entry.groups & (change == 0 ? kGroupStrip : kGroupSends))) continue;
                if (at == member.end) return false;
                const GainListener& listener = listeners[at++];
                const bool sendsFollow = change == 0 && (entry.groups & kGroupSends);
                if (listener.observer != entry.observer || listener.tag != member.channel->channelTag() ||
                    listener.change != &told[change] || listener.sendsFollow != sendsFollow ||
                    listener.member != member.channel->rosterIndex)
                    return false;
            }
        }
        if (at != member.end) return false;
    }
    return at == listeners.size() && unmarkedCalls == (marked ? 0 : listeners.size());
}

}  // namespace Korvane::Conduvia
