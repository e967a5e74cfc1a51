#include "plugin.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "model/table.h"

namespace sweep {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;

namespace {

// Put into an output before a call to show afterwards whether the call wrote to it. The number is
// exact in binary, so comparing with == is reliable.
constexpr double kUntouched = -12345.5;
// Fills a text buffer before a call. It is not zero, so a text that was never terminated shows up
// as having no end.
constexpr char16 kUnwritten = 0x2222;

// Derived identifiers must be readable although hostParameter may find no host parameter behind
// them; read uses this to decide whether a refusal is excused.
bool derived(uint32 id) {
    return std::find(std::begin(sequence::kDerivedIdentifiers), std::end(sequence::kDerivedIdentifiers), id) !=
           std::end(sequence::kDerivedIdentifiers);
}

// NaN counts as equal to NaN here, or a NaN handed through correctly would be reported as a
// difference.
bool same(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

// Finds the parameter in the host's own tree from the table row, without asking the module, so it
// can serve as the independent side of a comparison. Null means the host has no such parameter: no
// row, no section, no such instance or no such member.
hostsim::Parameter* hostParameter(hostsim::HostChannel& channel, uint32 id) {
    const sequence::Row* row = sequence::rowOf(id);
    if (!row) return nullptr;
    hostsim::Node* target = &channel.node();
    // A row with an empty section sits on the channel's node itself.
    if (row->section[0] != 0) target = target->childNamed(row->section);
    if (target && row->count > 1) {
        const auto& children = target->children();
        const std::size_t instance = sequence::instanceOf(*row, id);
        // The table may allow more instances than this channel has; one past the last child is
        // absent, not an error.
        target = instance < children.size() ? children[instance] : nullptr;
    }
    return target ? target->member(row->key) : nullptr;
}

Listener::Listener(Plugin& plugin, int index) : plugin_(plugin), index_(index) {
    // The callback captures this, so a Listener must stay at its address; Plugin::listener keeps
    // them behind unique_ptr for that.
    observer_.setCallback([this](const hostsim::ObserverCall& call) { heard(call); });
}

void Listener::heard(const hostsim::ObserverCall& call) {
    static const char* const kKinds[] = {"onParametersChanged", "onMeterLevels", "onChannelClosed"};
    if (!plugin_.mayHear(*this, call.channelTag))
        plugin_.run().expect(false, std::string("an observer hears only channels it stands subscribed on (") +
                                        kKinds[static_cast<int>(call.kind)] + ")");
    const Reaction reaction = std::exchange(reaction_, Reaction::none);
    if (reaction != Reaction::none) plugin_.reacted();
    hostsim::Host& host = plugin_.run().host();
    switch (reaction) {
        case Reaction::none:
            return;
        case Reaction::hostChange:  // a nested walk: the host reports a change from inside the call
            if (parameter_) parameter_->hostSet(0.125f);
            return;
        case Reaction::gainChange:
            host.mixer().setGain(0.75);
            return;
        case Reaction::removeChannel:
            if (channel_ && !channel_->removed()) host.mixer().removeChannel(*channel_);
            return;
        case Reaction::unsubscribe:
        case Reaction::subscribe:
            for (IChannel* channel : plugin_.usable()) {
                void* identity = nullptr;
                channel->getHostChannel(&identity);
                if (static_cast<uint32>(reinterpret_cast<std::uintptr_t>(identity)) != call.channelTag) continue;
                if (reaction == Reaction::subscribe) return plugin_.subscribe(channel, *other_, groups_);
                return plugin_.unsubscribe(channel, *this);
            }
            return;
    }
}

Plugin::~Plugin() = default;

// Creates listeners up to the index on demand: asking for 2 first makes 0, 1 and 2. References
// stay good while the vector grows, since it holds pointers.
Listener& Plugin::listener(int index) {
    while (listeners_.size() <= static_cast<std::size_t>(index))
        listeners_.push_back(std::make_unique<Listener>(*this, static_cast<int>(listeners_.size())));
    return *listeners_[static_cast<std::size_t>(index)];
}

Plugin::Held* Plugin::find(IChannel* channel) {
    // An entry that is no longer alive is passed over even when its pointer matches.
    for (Held& held : held_)
        if (held.channel == channel && alive(held)) return &held;
    return nullptr;
}

// The cast is sound because the other overload changes nothing; it merely returns a non-const
// pointer.
const Plugin::Held* Plugin::find(IChannel* channel) const { return const_cast<Plugin*>(this)->find(channel); }

// Treat a Held pointer or reference obtained earlier as stale after this, since erasing may move
// the entries.
void Plugin::forget() {
    std::erase_if(held_, [&](const Held& held) { return !alive(held); });
}

// While the cache is being dropped, a channel counts as usable only if the plug-in has a reference
// of its own to it. The answer is a copy, so callers may release or unsubscribe while walking it.
std::vector<IChannel*> Plugin::usable() const {
    std::vector<IChannel*> channels;
    for (const Held& held : held_)
        if (alive(held) && (!dropping_ || !held.references.empty())) channels.push_back(held.channel);
    return channels;
}

hostsim::HostChannel* Plugin::hostOf(IChannel* channel) const {
    const Held* held = find(channel);
    return held ? held->host : nullptr;
}

bool Plugin::mayHear(const Listener& listener, uint32 tag) const {
    return std::any_of(held_.begin(), held_.end(), [&](const Held& held) {
        if (!alive(held) || held.tag != tag) return false;
        // Finding an entry is not enough: looking a listener up with [] leaves an empty standing
        // behind, so hears() decides.
        const auto standing = held.listeners.find(&listener);
        return standing != held.listeners.end() && standing->second.hears();
    });
}

// Takes a claim and records it. found says whether the caller expects a channel; a null answer is
// a problem only in a clean run, with found set and a host channel that has not been removed.
IChannel* Plugin::acquire(hostsim::PluginNode& plugin, hostsim::HostChannel* host, bool found) {
    if (!run_.conduvia()) return nullptr;
    IChannel* channel = run_.conduvia()->acquireChannel(plugin.instance());
    if (!channel) {
        run_.expect(!run_.clean() || !found || !host || host->removed(), "acquireChannel finds the plug-in's channel");
        return nullptr;
    }
    void* identity = nullptr;
    const bool identified = channel->getHostChannel(&identity) == kResultOk;
    if (!run_.expect(identified && host && identity == host->identity(),
                     "acquireChannel answers the channel of the plug-in's host channel")) {
        // The claim is given back at once, because a channel that is not recorded would never be
        // released by teardown.
        run_.conduvia()->releaseChannel(channel);
        return nullptr;
    }
    // Dead entries go first, so the lookup below and the new entry work on a ledger of live
    // channels.
    forget();
    // A repeated acquire must answer the same channel and adds a claim: two acquires make claims
    // 2, and two releases are then needed to reach 0.
    if (Held* held = find(channel)) {
        run_.expect(held->cached, "acquireChannel never hands out a channel the cache let go");
        ++held->claims;
        return channel;
    }
    const auto tag = static_cast<uint32>(reinterpret_cast<std::uintptr_t>(identity));
    held_.push_back(Held{channel, host, tag, 1, {}, true, {}});
    return channel;
}

void Plugin::release(IChannel* channel) {
    Held* held = find(channel);
    if (!held || !run_.conduvia()) return;
    // Settled before the call, since the call may close the channel and observers may act on the
    // ledger meanwhile.
    const bool claimed = held->cached && held->claims > 0;
    const tresult released = run_.conduvia()->releaseChannel(channel);
    held = find(channel);  // an observer may have acted meanwhile
    // Reached for a channel that lives on without a claim, for instance through a reference taken
    // with hold.
    if (!claimed) {
        run_.expect(released == kResultFalse, "releaseChannel answers S_FALSE for a channel the cache let go");
        return;
    }
    run_.expect(released == kResultOk, "releaseChannel answers S_OK for a claim");
    // The last claim ends the cache's hold. Whether the entry then stays is up to forget, which
    // keeps it while it is still alive.
    if (held && --held->claims == 0) held->cached = false;
    forget();
}

// A reference is counted apart from the claims, so the plug-in can keep a channel after its last
// release.
void Plugin::hold(IChannel* channel) {
    if (Held* held = find(channel)) held->references.push_back(Korvane::Owned<IChannel>::share(channel));
}

void Plugin::drop(IChannel* channel) {
    Held* held = find(channel);
    if (!held || held->references.empty()) return;
    // Removing the last element gives that reference up; forget follows because it may have been
    // what kept the entry alive.
    held->references.pop_back();
    forget();
}

// Brings the ledger in line once the cache has let go of everything: claims no longer count, and
// entries not otherwise alive are erased.
void Plugin::cacheDropped() {
    dropping_ = false;
    for (Held& held : held_) {
        held.cached = false;
        held.claims = 0;
    }
    forget();
}

void Plugin::read(IChannel* channel, uint32 id) {
    Held* held = find(channel);
    if (!held) return;
    hostsim::Parameter* parameter = hostParameter(*held->host, id);
    // Noted before the call, because the channel may close during it and a refusal is judged by
    // the state at the start.
    const bool wasOpen = open(*held);
    const Watch during = run_.watch();
    double value = kUntouched;
    const tresult read = channel->readParameter(id, &value);
    if (read == kResultOk) {
        // The host keeps a float, so the double is narrowed before comparing. A failure that
        // struck during the call excuses a difference.
        if (!during.hit() && wasOpen && parameter)
            run_.expect(same(static_cast<float>(value), parameter->value()), "readParameter gives the host's value");
        return;
    }
    run_.expect(read == kResultFalse, "readParameter answers S_OK or S_FALSE");
    run_.expect(value == kUntouched, "readParameter leaves the value untouched when it fails");
    // A refusal is excused in a run that is not clean, on a channel that was not open, for an
    // identifier with neither a host parameter nor a derived value, and for kPanType.
    run_.expect(!run_.clean() || !wasOpen || (!parameter && !derived(id)) || id == kPanType,
                "readParameter reads a parameter the channel has");
}

void Plugin::write(IChannel* channel, uint32 id, double value, int32 phase) {
    Held* held = find(channel);
    if (!held) return;
    hostsim::Parameter* parameter = hostParameter(*held->host, id);
    const bool wasOpen = open(*held);
    // If this count has moved after the call, a listener reacted and may have changed the host's
    // value itself, so the value proves nothing.
    const std::uint64_t reactions = reactions_;
    const float before = parameter ? parameter->value() : 0.0f;
    const Watch during = run_.watch();
    const tresult written = channel->writeParameter(id, value, phase);
    // An observer that changed the host's value from inside the call changed it last.
    const bool settled = parameter && reactions == reactions_;
    if (written == kResultOk) {
        // S_OK says the value was handed to the host, whatever the host answered: after a failing
        // setNormalizedValue or edit call it is still the answer, and only a call no failure hit
        // must have left the value in the host.
        if (settled && !during.hit() && phase >= kEditBegin && phase <= kEditEnd)
            run_.expect(same(parameter->value(), static_cast<float>(value)),
                        "writeParameter hands the host the value when no host call fails");
        return;
    }
    run_.expect(written == kResultFalse, "writeParameter answers S_OK or S_FALSE");
    // No injected failure excuses this one: whatever went wrong, a refused write must leave the
    // old value in the host.
    run_.expect(!settled || same(parameter->value(), before),
                "writeParameter answers S_FALSE only when it set nothing");
    run_.expect(!run_.clean() || !wasOpen || !parameter, "writeParameter writes a parameter the channel has");
}

void Plugin::format(IChannel* channel, uint32 id, double value) {
    Held* held = find(channel);
    if (!held) return;
    hostsim::Parameter* parameter = hostParameter(*held->host, id);
    const bool wasOpen = open(*held);
    const float before = parameter ? parameter->value() : 0.0f;
    const bool reporting = parameter && parameter->changeReporting();
    const Watch during = run_.watch();
    char16 text[kTextLength];
    std::fill(std::begin(text), std::end(text), kUnwritten);
    const std::uint64_t reactions = reactions_;
    const tresult formatted = channel->formatParameter(id, value, text);
    // Formatting may pass through the host's parameter, so its value must be as before, unless a
    // failure or a listener's reaction interfered.
    if (parameter && !during.hit() && reactions == reactions_) {
        run_.expect(same(parameter->value(), before), "formatParameter puts the host's value back");
        // Turned back on by the operation, or left as it was by one that did not reach the host.
        run_.expect(parameter->changeReporting() == (during.calledHost() || reporting),
                    "formatParameter turns change reporting back on");
    }
    if (formatted == kResultOk) {
        char16* end = std::find(std::begin(text), std::end(text), char16{0});
        // Two conditions: a terminator exists, and no filler stands before it. A buffer the call
        // never wrote has no terminator and fails the first.
        run_.expect(end != std::end(text) && std::find(std::begin(text), end, kUnwritten) == end,
                    "formatParameter answers S_OK only with a terminated text the host wrote");
        return;
    }
    run_.expect(formatted == kResultFalse, "formatParameter answers S_OK or S_FALSE");
    // The whole buffer is compared, so even a partly written text counts as touched.
    run_.expect(std::all_of(std::begin(text), std::end(text), [](char16 c) { return c == kUnwritten; }),
                "formatParameter leaves the text untouched when it fails");
    run_.expect(!run_.clean() || !wasOpen || !parameter, "formatParameter formats a parameter the channel has");
}

void Plugin::parse(IChannel* channel, uint32 id, const char16* text) {
    Held* held = find(channel);
    if (!held) return;
    hostsim::Parameter* parameter = hostParameter(*held->host, id);
    const bool wasOpen = open(*held);
    const float before = parameter ? parameter->value() : 0.0f;
    const Watch during = run_.watch();
    double value = kUntouched;
    const std::uint64_t reactions = reactions_;
    const tresult parsed = channel->parseParameter(id, text, &value);
    // Parsing is held to the same rule as formatting: the host's value is unchanged afterwards.
    if (parameter && !during.hit() && reactions == reactions_)
        run_.expect(same(parameter->value(), before), "parseParameter puts the host's value back");
    if (parsed == kResultOk) {
        run_.expect(value != kUntouched, "parseParameter answers S_OK with a value");
        return;
    }
    run_.expect(parsed == kResultFalse, "parseParameter answers S_OK or S_FALSE");
    run_.expect(value == kUntouched, "parseParameter leaves the value untouched when it fails");
    run_.expect(!run_.clean() || !wasOpen || !parameter, "parseParameter parses for a parameter the channel has");
}

void Plugin::convert(IChannel* channel, uint32 id, double value, bool forward) {
    Held* held = find(channel);
    if (!held) return;
    hostsim::Parameter* parameter = hostParameter(*held->host, id);
    const bool wasOpen = open(*held);
    const Watch during = run_.watch();
    double result = kUntouched;
    const tresult converted =
        forward ? channel->convertValueForward(id, value, &result) : channel->convertValueBackward(id, value, &result);
    if (converted == kResultOk) {
        const float narrowed = static_cast<float>(value);
        if (!during.hit() && parameter)
            run_.expect(same(static_cast<float>(result), forward ? narrowed * 2.0f : narrowed / 2.0f),
                        "a conversion gives the host converter's result");
        return;
    }
    run_.expect(converted == kResultFalse, "a conversion answers S_OK or S_FALSE");
    run_.expect(result == kUntouched, "a failed conversion leaves the result untouched");
    run_.expect(!run_.clean() || !wasOpen || !parameter, "a conversion converts for a parameter the channel has");
}

void Plugin::describe(IChannel* channel, uint32 id) {
    Held* held = find(channel);
    if (!held) return;
    hostsim::Parameter* parameter = hostParameter(*held->host, id);
    const bool wasOpen = open(*held);
    ParameterDescription description;
    // Cleared first, then the three checked fields get marks no sensible description would hold,
    // so a refusal that still wrote to one of them is noticed. After S_OK the contents are not
    // compared.
    std::memset(&description, 0, sizeof description);
    description.stepCount = -77;
    description.defaultNormalizedValue = kUntouched;
    description.flags = -77;
    const tresult described = channel->describeParameter(id, &description);
    if (described == kResultOk) return;
    run_.expect(described == kResultFalse, "describeParameter answers S_OK or S_FALSE");
    run_.expect(
        description.stepCount == -77 && description.defaultNormalizedValue == kUntouched && description.flags == -77,
        "a failed describeParameter leaves the host's fields untouched");
    run_.expect(!run_.clean() || !wasOpen || !parameter, "describeParameter describes a parameter the channel has");
}

void Plugin::subscribe(IChannel* channel, Listener& listener, uint64 groups) {
    Held* held = find(channel);
    if (!held) return;
    const bool wasOpen = open(*held);
    // A listener that already stands here may be refused; only a new one must be recorded in a
    // clean run.
    const bool had = held->listeners[&listener].hears();
    // Pending first: a hostile host may report a change from inside the subscription itself.
    held->listeners[&listener].pending = true;
    const tresult subscribed = channel->subscribe(&listener.observer(), groups);
    // The call may have run a listener that changed the ledger, so the earlier pointer is not used
    // again.
    held = find(channel);
    if (!held) return;
    Standing& standing = held->listeners[&listener];
    standing.pending = false;
    if (subscribed == kResultOk) {
        // As the channel keeps its lists: a new meter observer with meters alone gets no entry.
        const bool newMeter = (groups & kGroupMeters) && !standing.meter;
        // Meters alone on a new listener set meter and leave entries at 0; the same call repeated
        // makes entries 1. All groups on a new listener set meter and make entries 1 at once.
        if (newMeter) standing.meter = true;
        if (!newMeter || groups != kGroupMeters) ++standing.entries;
        return;
    }
    run_.expect(subscribed == kResultFalse, "subscribe answers S_OK or S_FALSE");
    run_.expect(!run_.clean() || !wasOpen || had, "subscribe records a new observer");
}

void Plugin::unsubscribe(IChannel* channel, Listener& listener) {
    Held* held = find(channel);
    if (!held) return;
    // Taken off first: from the moment the call begins the observer's first entry is gone.
    Standing& standing = held->listeners[&listener];
    // Takes one entry, never below zero, and the meter standing with it: entries 2 with meter
    // becomes entries 1 without, so the listener still hears. The reference is not used after the
    // call, which may change the ledger.
    standing.entries = std::max(0, standing.entries - 1);
    standing.meter = false;
    const tresult unsubscribed = channel->unsubscribe(&listener.observer());
    run_.expect(unsubscribed == kResultOk || unsubscribed == kResultFalse, "unsubscribe answers S_OK or S_FALSE");
}

void Plugin::teardown() {
    run_.recover();
    // Disarmed so that calls arriving during teardown are still checked but start nothing new.
    for (auto& listener : listeners_) listener->arm(Listener::Reaction::none);
    for (IChannel* channel : usable()) {
        std::vector<Listener*> subscribed;
        // Collected before unsubscribing, because that changes the standings being looked at.
        for (auto& listener : listeners_)
            if (find(channel)->listeners[listener.get()].hears()) subscribed.push_back(listener.get());
        // One unsubscribe removes one entry, so it repeats until the listener hears nothing; the
        // channel is looked up each time because it may go away in between.
        for (Listener* listener : subscribed)
            while (find(channel) && find(channel)->listeners[listener].hears()) unsubscribe(channel, *listener);
    }
    // A fresh list, after the observers have left. Claims go before references, so a channel with
    // both outlives its last release and is let go by drop.
    for (IChannel* channel : usable()) {
        while (find(channel) && find(channel)->cached && find(channel)->claims > 0) release(channel);
        while (find(channel) && !find(channel)->references.empty()) drop(channel);
    }
    // Checked last, so that calls made during the teardown itself are counted too.
    for (auto& listener : listeners_)
        run_.expect(listener->observer().unexpectedCalls() == 0,
                    "the channel never calls an observer's FUnknown slots");
}

}  // namespace sweep
