// subscribe and the matching unsubscribe, with the groups of 1, 10 or 98 identifiers. The host
// calls that the pair cannot avoid: each identifier of the groups resolved by its walk and
// watched at the hub, then every registration undone; with every group also the idle handler
// added and removed, the meter found, queried and watched, and the pan type found and watched.
// The hub and, from the first meter subscription on, the idle service are fetched once and kept,
// as the channel keeps them; unsubscribe asks for the idle service again, as the channel does.
// The calls name the channel's own IDependent and IIdleHandler, as the module's calls do: the
// host's hub keys its records by object and dependent, so what a call costs it depends on the
// dependent (with a stand-in object in the channel's place the bare side cost about 6% less).
// The k-th observer of one identifier: k - 1 observers of every other group stand before it, so
// that the pan type is held and each unsubscribe undoes its registration, a host call the bare
// side makes too (the first observer finds it held from an earlier pan-type subscription).
#include <cstring>
#include <string>
#include <vector>

#include "bench_observer.h"
#include "cases.h"
#include "channel/paramtable.h"

namespace bench {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;

namespace {

IHostNode* findChild(IHostNode* node, const char* name) {
    for (int32 i = 0, n = node->childCount(); i < n; ++i) {
        IHostNode* child = node->child(i);
        if (!child) continue;
        const char* childName = child->name();
        if (childName && std::strcmp(childName, name) == 0) return child;
    }
    return nullptr;
}

// The walk of one table row's instance, as resolution makes it; one reference for the caller.
IHostParameter* walk(IHostNode* channel, const Conduvia::ChannelParamDef& row, uint32 instance) {
    IHostNode* target = row.section[0] ? findChild(channel, row.section) : channel;
    if (target && row.count > 1) target = target->child(static_cast<int32>(instance));
    return target ? target->findMember(row.key) : nullptr;
}

template <class T>
Owned<T> fetch(IHostServiceProvider* provider, const TUID& iid) {
    void* out = nullptr;
    provider->getService(iid, &out);
    return Owned<T>(static_cast<T*>(out));
}

uint64 groupsOf(int identifiers) {
    switch (identifiers) {
        case 1:
            return kGroupSelection;
        case 10:
            return kGroupStrip;
        default:
            return kGroupAll;
    }
}

struct PluginList {
    std::vector<hostsim::PluginNode*> others_;
};

class Subscribe final : private PluginList, public Case {
public:
    Subscribe(uint64 groups, int channels, int kth = 0)
        : Case([this, channels](hostsim::Host& host) {
              for (int c = 1; c < channels; ++c)
                  others_.push_back(&host.mixer().addChannel("Audio " + std::to_string(c + 1)).addPlugin(0));
          }),
          groups_(groups),
          before_(kth > 1 ? static_cast<std::size_t>(kth - 1) : 0) {
        if (!ready()) return;
        channel_ = opaque(acquire(session().plugin()));
        if (!channel_) {
            fail("acquireChannel answered null");
            return;
        }
        for (hostsim::PluginNode* plugin : others_)
            if (!acquire(*plugin)) {
                fail("acquireChannel answered null");
                return;
            }  // terminate gives them back
        provider_ = opaque<IHostServiceProvider>(&host().context());
        node_ = opaque(session().channel().node().hostNode());
        dependent_ = opaque(dependentOf(channel_));
        handler_ = opaque(idleHandlerOf(channel_));
        hub_ = fetch<IChangeHub>(provider_, IChangeHub_iid);
        if (groups_ == kGroupAll) idle_ = fetch<IHostIdleService>(provider_, IHostIdleService_iid);
        watched_.reserve(Conduvia::kParamSlotCount);
        if (kth == 0) return;
        SumObserver panner;
        if (channel_->subscribe(&panner, kGroupPanner) != kResultOk || channel_->unsubscribe(&panner) != kResultOk) {
            fail("subscribe of the pan type answered otherwise");
            return;
        }
        for (SumObserver& observer : before_)
            if (channel_->subscribe(&observer, kGroupAll & ~groups_) != kResultOk) {
                fail("subscribe of the observers before answered otherwise");
                return;
            }
        pannerType_ = Owned<IHostParameter>(findChild(node_, "Panner")->findMember("pannerType")).get();
    }
    void module(int iterations) noexcept override {
        for (int i = 0; i < iterations; ++i) {
            channel_->subscribe(&observer_, groups_);
            channel_->unsubscribe(&observer_);
        }
    }
    void bare(int iterations) noexcept override {
        const bool all = groups_ == kGroupAll;
        for (int i = 0; i < iterations; ++i) {
            Owned<IHostMeter> meter;
            Owned<IHostParameter> pannerType;
            if (all) {
                idle_->addIdleHandler(handler_);
                const Owned<IHostParameter> member(node_->findMember("meter"));
                void* out = nullptr;
                member->queryInterface(IHostMeter_iid, &out);
                meter.reset(static_cast<IHostMeter*>(out));
                hub_->registerDependent(meter.get(), dependent_);
                keep(meter->meterCount());
                pannerType.reset(findChild(node_, "Panner")->findMember("pannerType"));
                hub_->registerDependent(pannerType.get(), dependent_);
            }
            watched_.clear();
            for (const auto& row : Conduvia::gParamDefs) {
                if (!(row.group & groups_)) continue;
                for (uint32 k = 0; k < (row.count > 1 ? row.count : 1); ++k) {
                    // Watched by address only, as the channel does: the host keeps the parameter.
                    IHostParameter* parameter = Owned<IHostParameter>(walk(node_, row, k)).get();
                    hub_->registerDependent(parameter, dependent_);
                    watched_.push_back(parameter);
                }
            }
            if (all) {
                fetch<IHostIdleService>(provider_, IHostIdleService_iid)->removeIdleHandler(handler_);
                hub_->unregisterDependent(meter.get(), dependent_);
                meter.reset();
                hub_->unregisterDependent(pannerType.get(), dependent_);
                pannerType.reset();
            }
            if (pannerType_) hub_->unregisterDependent(pannerType_, dependent_);
            for (IHostParameter* parameter : watched_) hub_->unregisterDependent(parameter, dependent_);
        }
    }

private:
    void tearDown() noexcept override {
        for (SumObserver& observer : before_) channel_->unsubscribe(&observer);
        idle_.reset();
        hub_.reset();
        service().releaseChannel(channel_);
    }

    uint64 groups_;
    SumObserver observer_;
    IChannel* channel_ = nullptr;
    IHostServiceProvider* provider_ = nullptr;
    IHostNode* node_ = nullptr;
    IDependent* dependent_ = nullptr;
    IIdleHandler* handler_ = nullptr;
    Owned<IChangeHub> hub_;
    Owned<IHostIdleService> idle_;
    std::vector<IHostParameter*> watched_;
    std::vector<SumObserver> before_;       // the k - 1 observers before the k-th
    IHostParameter* pannerType_ = nullptr;  // held by the channel, watched by address only
};

}  // namespace

std::unique_ptr<Case> subscribeGroups(int identifiers) { return std::make_unique<Subscribe>(groupsOf(identifiers), 1); }
std::unique_ptr<Case> subscribeAmongChannels(int channels) { return std::make_unique<Subscribe>(kGroupAll, channels); }
std::unique_ptr<Case> subscribeKth(int kth) { return std::make_unique<Subscribe>(kGroupSelection, 1, kth); }

}  // namespace bench
