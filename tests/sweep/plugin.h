// A plug-in's side of a sweep run: the calls it makes on the component and on its channels, each
// answer checked. Before the first injected failure an answer must be the fault-free one; after
// it, one of the answers the failure handling allows, and never S_OK for what did not happen.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "run.h"

namespace sweep {

using Korvane::int32;
using Korvane::uint32;
using Korvane::uint64;

// The host parameter an identifier names on a host channel, as a plug-in developer's table says;
// null when the channel has none (or the identifier is derived or unknown).
hostsim::Parameter* hostParameter(hostsim::HostChannel& channel, uint32 id);

class Plugin;

// An observer of the plug-in. Every call must come from a channel object on which it stands
// subscribed; from inside its next call it may do one hostile but legal thing.
class Listener {
public:
    // subscribe: another listener subscribes on the channel heard (armSubscribe), from inside the call.
    enum class Reaction { none, hostChange, gainChange, removeChannel, unsubscribe, subscribe };
    Listener(Plugin& plugin, int index);

    hostsim::RecordingObserver& observer() { return observer_; }
    void arm(Reaction reaction, hostsim::Parameter* parameter = nullptr, hostsim::HostChannel* channel = nullptr) {
        reaction_ = reaction, parameter_ = parameter, channel_ = channel;
    }
    void armSubscribe(Listener& other, uint64 groups) {
        reaction_ = Reaction::subscribe, other_ = &other, groups_ = groups;
    }
    int index() const { return index_; }

private:
    void heard(const hostsim::ObserverCall& call);

    Plugin& plugin_;
    int index_;
    hostsim::RecordingObserver observer_;
    Reaction reaction_ = Reaction::none;
    hostsim::Parameter* parameter_ = nullptr;
    hostsim::HostChannel* channel_ = nullptr;
    Listener* other_ = nullptr;
    uint64 groups_ = 0;
};

class Plugin {
public:
    explicit Plugin(Run& run) : run_(run) {}
    ~Plugin();

    Run& run() { return run_; }
    Listener& listener(int index);
    // Listeners count their reactions: a value check is skipped when one ran inside the call.
    void reacted() { ++reactions_; }

    // acquireChannel: a channel of host (getHostChannel says so) or null; found says whether a
    // fault-free module finds one. The result is one claim, given back by release or teardown.
    IChannel* acquire(hostsim::PluginNode& plugin, hostsim::HostChannel* host, bool found = true);
    void release(IChannel* channel);
    // A reference of the plug-in's own (addRef), given back by drop or teardown.
    void hold(IChannel* channel);
    void drop(IChannel* channel);
    // The component is about to close every channel (project notice 2, terminate): from now on
    // only the channels the plug-in references are safe to call, and once it did the claims are void.
    void cacheDropping() { dropping_ = true; }
    void cacheDropped();

    void read(IChannel* channel, uint32 id);
    void write(IChannel* channel, uint32 id, double value, int32 phase);
    void format(IChannel* channel, uint32 id, double value);
    void parse(IChannel* channel, uint32 id, const Korvane::char16* text);
    void convert(IChannel* channel, uint32 id, double value, bool forward);
    void describe(IChannel* channel, uint32 id);
    void subscribe(IChannel* channel, Listener& listener, uint64 groups);
    void unsubscribe(IChannel* channel, Listener& listener);

    // Channels the plug-in may call: claimed in the cache, or held by its own references.
    std::vector<IChannel*> usable() const;
    hostsim::HostChannel* hostOf(IChannel* channel) const;
    // True when a listener may hear a call from a channel of this tag.
    bool mayHear(const Listener& listener, uint32 tag) const;
    // Unsubscribes every listener, gives back every claim and reference, checks what the
    // listeners heard. Called before Run::finish.
    void teardown();

private:
    // How a listener stands on one channel object, as subscribe and unsubscribe leave it.
    struct Standing {
        int entries = 0;       // observer entries
        bool meter = false;    // among the meter observers
        bool pending = false;  // a subscribe is under way: the host may report from inside it
        bool hears() const { return entries > 0 || meter || pending; }
    };
    struct Held {
        IChannel* channel;
        hostsim::HostChannel* host;
        uint32 tag;
        int claims = 0;
        std::vector<Korvane::Owned<IChannel>> references;  // the plug-in's own, beside its claims
        bool cached = true;
        std::map<const Listener*, Standing> listeners;
    };
    Held* find(IChannel* channel);
    const Held* find(IChannel* channel) const;
    bool alive(const Held& held) const { return !held.references.empty() || (held.cached && held.claims > 0); }
    // Open as a fault-free module sees it: still in the cache, its host channel still in the mixer.
    bool open(const Held& held) const { return held.cached && !held.host->removed(); }
    void forget();

    Run& run_;
    std::uint64_t reactions_ = 0;
    bool dropping_ = false;
    std::vector<Held> held_;
    std::vector<std::unique_ptr<Listener>> listeners_;
};

}  // namespace sweep
