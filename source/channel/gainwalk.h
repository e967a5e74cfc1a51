// GainRoster: the mixer gain's walk state. The component owns one; it holds the cached channels
// and a contiguous record of their gain observers, so that a change of the mixer gain reaches
// every strip and sends observer without touching the channel objects.
// Ownership and threads: the component's (its operations never run beside a channel's). A cached
// channel holds a pointer to it and, from its own thread, only flags it stale or, inside a walk
// (so on the walking thread, from an observer call), updates the record. A channel the cache gave
// up holds no pointer and never reaches it.
// Guarded by the tests named in gainwalk.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/owned.h"
#include "conduvia/ichannel.h"

namespace Korvane::Conduvia {

class Channel;
using Kep::Pellacor::IChannelObserver;

// The groups whose observers hear the mixer gain.
inline constexpr uint64 kGainGroups = Kep::Pellacor::kGroupStrip | Kep::Pellacor::kGroupSends;

// One call a change of the mixer gain makes: an observer entry of a cached channel hears it as
// kMixerGain (strip) and then, in the next record, as kSendMixerGain (sends), each where its groups
// ask for it, in the channel's list order.
struct GainListener {
    IChannelObserver* observer;                    // borrowed; null marks an entry removed during a walk
    const Kep::Pellacor::ParameterChange* change;  // the roster's record of kMixerGain or kSendMixerGain
    uint32 tag;                                    // its channel's channelTag
    uint32 member;                                 // its channel's index among the members
    bool sendsFollow;                              // a strip call whose entry's sends call is the next record
};

// One cached channel and its run of listeners (contiguous in the record).
struct GainMember {
    Channel* channel;  // borrowed: the cache owns it, and once it left during a walk, kept does
    // Empty while cached. A channel that left during a walk: the cache's reference, handed over
    // once the channel is closed (handOver) and released when the walks end (compact).
    Owned<Channel> kept;
    uint32 begin;  // its listeners: [begin, end) of the record
    uint32 end;
    bool present;  // false: it left the cache during a walk; walks that have not reached it pass it by
};

class GainRoster {
public:
    GainRoster() noexcept = default;
    GainRoster(const GainRoster&) = delete;
    GainRoster& operator=(const GainRoster&) = delete;

    // A channel entering the cache: it joins the walks and reads the mixer gain through the roster.
    // False when memory ran out (nothing changed).
    bool join(Channel& channel) noexcept;
    // A channel leaving the cache. Walks that have not reached it pass it by; a walk that is telling
    // its observers goes on with them, and the channel stays a member until the outermost walk
    // ends. Out of the roster the channel keeps the gain it reads.
    void leave(Channel& channel) noexcept;
    // Every channel leaves at once.
    void leaveAll() noexcept;
    // The cache's reference on a channel that left and is closed: kept while the channel is still a
    // member (it left during a walk) and released when the walks end, else released now.
    void handOver(Owned<Channel> reference) noexcept;

    // Tells every gain observer of the cached channels value, channel by channel: each entry
    // present when the call began hears it once (kMixerGain for strip, kSendMixerGain for sends),
    // unless it was removed or its channel left the cache before its turn; entries added meanwhile
    // hear the next change. Then, unless a later change began meanwhile (a nested walk), value
    // becomes every cached channel's mixer gain. Answers kResultOk, the listener's answer to the
    // host: the component's call ends in this one and returns its answer.
    tresult walk(double value) noexcept;

    // From a cached channel: an entry with gain groups was added or removed (see the file comment).
    // Outside a walk the record is flagged stale and compiled again by the next walk. Inside one a
    // removal marks its listener; an addition flags the record stale, and walks nested in this one
    // tell each channel's own list instead.
    void listenerAdded() noexcept;
    void listenerRemoved(const Channel& owner, IChannelObserver* observer) noexcept;

    // For asserts: whether channel is a present member where it says, and how many channels are.
    bool holds(const Channel& channel) const noexcept;
    std::size_t size() const noexcept;

    // The stamp that orders a channel's own setMixerGain against the walks' values.
    uint64 nextStamp() noexcept { return ++clock; }
    double gain() const noexcept { return gainValue; }
    uint64 gainStamp() const noexcept { return gainValueStamp; }

private:
    friend class ComponentProbe;  // white-box invariant checks of the fuzz driver and tests

    // Builds the record afresh from the members' lists; false when memory ran out for it.
    bool compile() noexcept;
    void tellListeners() noexcept;
    // From listener on, once something was marked: members that left and listeners removed are
    // passed by, except that a channel the walk reached (reached) hears its whole run.
    void tellMarked(const GainListener* listener, uint32 reached) noexcept;
    // A listener removed or a member gone during a walk: the walks in progress look at each
    // listener from their next call on, and the outermost one's end compacts.
    void mark() noexcept {
        marked = true;
        unmarkedCalls = 0;
    }
    // The record is stale: each channel tells its own list, in an event of its own.
    void tellMembers(double value) noexcept;
    // At the end of the outermost walk that marked something: the members that left go (and are
    // released), the record is compiled again by the next walk.
    void compact() noexcept;
    // The last member that left, or members.size() when none did.
    std::size_t lastDeparted() const noexcept;
    // Whether the record is exactly the live gain entries of the members, in order (for asserts).
    bool recordMatchesMembers() const noexcept;

    // The cached channels, each at its rosterIndex. Walks index both vectors and read them afresh
    // after every call, so while one runs (depth > 0) nothing moves: removals mark, additions
    // append past the end a walk took. Those indexes are each walk's own record of who has heard
    // it, nested walks included. Between walks (depth 0) every member is present.
    std::vector<GainMember> members;
    std::vector<GainListener> listeners;
    // What a walk tells, the one in progress or, inside a nested one, the nested one's value: the
    // listeners point at these two, the values are the walk's and go back to the outer walk's
    // when a nested one ends. Observers receive them as const, for the duration of the call.
    Kep::Pellacor::ParameterChange told[2] = {{Kep::Pellacor::kMixerGain, 0.0}, {Kep::Pellacor::kSendMixerGain, 0.0}};
    // While the record is not stale: its size, or 0 once something was marked. A walk makes that
    // many calls without looking at the listeners or the members (read again after each call).
    uint32 unmarkedCalls = 0;
    int depth = 0;                   // walks in progress, and compact while it lets members go
    bool marked = false;             // a walk marked members or listeners: the outermost end compacts
    std::atomic<bool> stale{false};  // listeners no longer follow the members' lists (set from any channel's thread)
    double gainValue = 2.0;          // the last walk's value, for channels whose own is older
    uint64 gainValueStamp = 0;       // 0: no walk stored a value
    uint64 clock = 0;
};

}  // namespace Korvane::Conduvia
