// subscribe and the matching unsubscribe, with the groups of 1, 10 or 98 identifiers. The host
// calls that the pair cannot avoid: the hub (twice), each identifier of the groups resolved by its
// walk and watched, then every registration undone; with every group also the idle service, the
// idle handler added and removed, the meter found, queried and watched, and the pan type found
// and watched.
#include <cstring>
#include <vector>

#include "bench_host.h"
#include "bench_observer.h"
#include "channel/paramtable.h"
#include "comparisons.h"

namespace bench {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;

namespace {

// Stands for the channel in the bare loop: the hub and the idle service only store the pointer.
struct Registrant final : IDependent, IIdleHandler {
    tresult queryInterface(const TUID&, void** obj) noexcept override {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() noexcept override { return 1; }
    uint32 release() noexcept override { return 1; }
    void update(FUnknown*, int32) noexcept override {}
    void onIdle() noexcept override {}
};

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
T* service(IHostServiceProvider* provider, const TUID& iid) {
    void* out = nullptr;
    provider->getService(iid, &out);
    return static_cast<T*>(out);
}

uint64 groupsOf(benchmark::State& state) {
    switch (state.range(0)) {
        case 1:
            return kGroupSelection;
        case 10:
            return kGroupStrip;
        default:
            return kGroupAll;
    }
}

struct SubscriptionSetting {
    BenchHost bench;
    hostsim::HostChannel& channel = bench.host.mixer().addChannel("Audio 1");
    hostsim::PluginNode& plugin = channel.addPlugin(0);
    IChannel* channelInterface = nullptr;

    SubscriptionSetting() {
        bench.start();
        channelInterface = bench.acquire(plugin);
    }
    void finish(benchmark::State& state) {
        bench.conduvia()->releaseChannel(channelInterface);
        bench.finish(state);
    }
};

}  // namespace

void subscribeGroups(benchmark::State& state) {
    SubscriptionSetting setting;
    SumObserver observer;
    IChannel* channel = opaque(setting.channelInterface);
    const uint64 groups = groupsOf(state);
    for (auto _ : state) {
        channel->subscribe(&observer, groups);
        channel->unsubscribe(&observer);
    }
    setting.finish(state);
}

void subscribeGroupsBare(benchmark::State& state) {
    SubscriptionSetting setting;
    Registrant registrant;
    IDependent* dependent = opaque<IDependent>(&registrant);
    IIdleHandler* handler = opaque<IIdleHandler>(&registrant);
    IHostServiceProvider* provider = opaque<IHostServiceProvider>(&setting.bench.host.context());
    IHostNode* node = opaque(setting.channel.node().hostNode());
    const uint64 groups = groupsOf(state);
    const bool all = groups == kGroupAll;
    // The channel fetched the idle service once, at its first meter subscription, and keeps it.
    auto* idle = all ? service<IHostIdleService>(provider, IHostIdleService_iid) : nullptr;
    std::vector<IHostParameter*> watched;
    watched.reserve(Conduvia::kParamSlotCount);
    IHostMeter* meter = nullptr;
    IHostParameter* pannerType = nullptr;
    for (auto _ : state) {
        auto* hub = service<IChangeHub>(provider, IChangeHub_iid);
        if (all) {
            idle->addIdleHandler(handler);
            IHostParameter* member = node->findMember("meter");
            void* out = nullptr;
            member->queryInterface(IHostMeter_iid, &out);
            meter = static_cast<IHostMeter*>(out);
            hub->registerDependent(meter, dependent);
            benchmark::DoNotOptimize(meter->meterCount());
            member->release();
            pannerType = findChild(node, "Panner")->findMember("pannerType");
            pannerType->release();  // the reference the channel held from the previous round
            hub->registerDependent(pannerType, dependent);
        }
        watched.clear();
        for (const auto& row : Conduvia::gParamDefs) {
            if (!(row.group & groups)) continue;
            for (uint32 k = 0; k < (row.count > 1 ? row.count : 1); ++k) {
                IHostParameter* parameter = walk(node, row, k);
                parameter->release();
                hub->registerDependent(parameter, dependent);
                watched.push_back(parameter);
            }
        }
        hub->release();

        hub = service<IChangeHub>(provider, IChangeHub_iid);
        if (all) {
            auto* idleAgain = service<IHostIdleService>(provider, IHostIdleService_iid);
            idleAgain->removeIdleHandler(handler);
            idleAgain->release();
            hub->unregisterDependent(meter, dependent);
            meter->release();
            hub->unregisterDependent(pannerType, dependent);
        }
        for (IHostParameter* parameter : watched) hub->unregisterDependent(parameter, dependent);
        hub->release();
    }
    if (idle) idle->release();
    setting.finish(state);
}

}  // namespace bench
