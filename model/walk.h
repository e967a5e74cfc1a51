// A walk of one channel's observer list as the module makes it for one event: the calls in list
// order. The module walks the entries present when it reaches the channel, re-reading each before
// its call, and leaves entries added meanwhile for the next event. So until the walk starts it
// takes in entries that reactions add (they may come before the module reaches the channel, or
// after, when it passed silently); an entry removed before its turn drops out; a walk the module
// never starts (the channel stopped being registered, closed or left the cache first) is
// cancelled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model.h"
#include "observer.h"

namespace sequence {

struct ExpectedCall {
    std::uint64_t entry;  // serial of the list entry that hears it
    int observer;
    Heard heard;
    bool anyLevels = false;  // the model does not know how many levels come
    bool added = false;      // the entry came after the event began
    bool removed = false;

    bool matches(int calledObserver, const Heard& called) const {
        if (calledObserver != observer) return false;
        if (!anyLevels) return called == heard;
        return called.kind == heard.kind && called.tag == heard.tag;
    }
};

struct Walk {
    // What starts the walk, and so what can keep it from starting.
    enum class Trigger { close, hostObject, gain, idle };
    // Applied once the walk ran: the channel's new meter-channel count, or the clock of its poll.
    enum class Effect { none, meterCount, poll };

    ChannelModel* channel = nullptr;
    Trigger trigger = Trigger::close;
    const hostsim::Object* object = nullptr;  // hostObject: the object whose message 1 it is
    bool overMeterObservers = false;          // else over the observer entries
    std::uint64_t groupMask = 0;              // hostObject: entries sharing a bit hear
    Heard heard{};                            // what each entry hears (gain: the strip call)
    bool anyLevels = false;
    Effect effect = Effect::none;
    std::uint32_t value = 0;
    std::uint64_t event = 0;  // walks of one event run one after the other, a later event's inside
    std::uint64_t order = 0;  // an event's walks in the order the host makes them, where it is known

    std::vector<ExpectedCall> calls;
    std::size_t next = 0;  // calls made or dropped so far
    bool started = false;
    bool cancelled = false;

    // Passes over calls dropped before their turn.
    void skipRemoved() {
        while (next < calls.size() && calls[next].removed) ++next;
    }
    bool finished() {
        skipRemoved();
        return next == calls.size();
    }
    // Never started, and what is left came from entries added after the event began: the module
    // may have passed the channel before they came.
    bool passedSilently() const {
        if (started) return false;
        for (std::size_t i = next; i < calls.size(); ++i)
            if (!calls[i].removed && !calls[i].added) return false;
        return true;
    }
};

}  // namespace sequence
