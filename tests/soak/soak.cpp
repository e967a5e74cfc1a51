// conduvia_soak: a long mixed run against a big mixer, to show that neither the module nor the host
// stand-in grows. It loads the module file like the black-box tests, builds 512 host channels of 16
// inserts with a plug-in on each, and plays steps drawn from a seeded generator: writes, host value
// changes, idle ticks with moving meters, subscribe and unsubscribe churn of 256 observers (each
// standing on at most one channel at a time),
// acquire and release, reads and gain changes. At the start, at every checkpoint and at the end it
// prints the resident memory and hostsim's live object count; the run fails when either grew past
// the first checkpoint (the warm-up that makes the meter channels and the module's spare nodes).
//
//   conduvia_soak [--steps N] [--every K]       defaults: 10000000 steps, a line every 1000000
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <conduvia/conduvia.h>
#include <hostsim/hostsim.h>

#include "model/source.h"
#include "model/table.h"
#include "module_loader.h"
#include "startup.h"

namespace {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;

constexpr int kChannels = 512;
constexpr int kInserts = 16;
constexpr int kObservers = 256;
constexpr int kMeteredChannels = 64;  // channels whose observers take meters: each tick polls them

// Counts what it hears and keeps nothing, so that the observers themselves do not grow.
class CountingObserver final : public IChannelObserver {
public:
    tresult queryInterface(const TUID&, void** obj) noexcept override {
        ++unexpected;
        if (obj) *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() noexcept override { return ++unexpected, 1; }
    uint32 release() noexcept override { return ++unexpected, 1; }
    tresult onParametersChanged(uint32, const ParameterChange*, int32 count) noexcept override {
        heard += static_cast<std::uint64_t>(count);
        return kResultOk;
    }
    tresult onMeterLevels(uint32, const float*, int32) noexcept override { return ++heard, kResultOk; }
    tresult onChannelClosed(uint32) noexcept override { return ++heard, kResultOk; }
    std::uint64_t heard = 0;
    int unexpected = 0;
};

std::uint64_t residentBytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    unsigned long long size = 0, resident = 0;
    const int read = std::fscanf(statm, "%llu %llu", &size, &resident);
    std::fclose(statm);
    return read == 2 ? resident * 4096ull : 0;
}

struct Sample {
    std::uint64_t resident;
    std::size_t objects;
};

hostsim::Host* gHost = nullptr;

Sample sample(const char* when, std::uint64_t step) {
    const Sample now{residentBytes(), hostsim::Host::liveObjects()};
    std::printf("soak %-10s step %10" PRIu64 "  resident %8.1f MiB  hostsim objects %zu  hub records %zu\n", when, step,
                static_cast<double>(now.resident) / (1024.0 * 1024.0), now.objects, gHost->hub().pairsKept());
    std::fflush(stdout);
    return now;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t steps = 10'000'000, every = 1'000'000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--steps")) steps = std::strtoull(argv[i + 1], nullptr, 10);
        if (!std::strcmp(argv[i], "--every")) every = std::strtoull(argv[i + 1], nullptr, 10);
    }
    if (every == 0) every = steps;

    hostsim::Host host;  // outlives the module
    gHost = &host;
    host.hub().setKeepHistory(false);
    host.idle().setKeepHistory(false);
    host.log().setRecording(false);
    std::vector<hostsim::HostChannel*> channels;
    std::vector<hostsim::PluginNode*> plugins;
    hostsim::ChannelShape shape;
    shape.inserts = kInserts;
    for (int c = 0; c < kChannels; ++c) {
        channels.push_back(&host.mixer().addChannel("Audio " + std::to_string(c + 1), shape));
        plugins.push_back(&channels.back()->addPlugin(static_cast<std::size_t>(c % kInserts)));
    }
    std::vector<CountingObserver> observers(kObservers);

    std::string failed;  // the start-up and teardown steps that failed
    conduvia_kit::Startup startup(ModuleFile(), [&](const conduvia_kit::StepAnswer& answer) {
        if (answer.succeeded) return;
        failed += std::string(conduvia_kit::stepName(answer.step)) + " failed; ";
        if (answer.step == conduvia_kit::Step::load) failed += startup.file()->path() + ": " + startup.file()->error();
    });
    if (!startup.start(&host.context())) {
        std::fprintf(stderr, "conduvia_soak: %s\n", failed.c_str());
        return 1;
    }
    IConduvia* const conduvia = startup.service();

    // What the plug-ins hold: each channel's claims, and which observers stand on it.
    std::vector<IChannel*> channelOf(kChannels, nullptr);
    std::vector<int> claims(kChannels, 0);
    std::vector<std::vector<bool>> standing(kChannels, std::vector<bool>(kObservers, false));
    std::vector<int> on(kObservers, -1);  // the channel each observer stands on, or -1
    const auto& ids = sequence::tableIdentifiers();
    sequence::SeededSource source(2026, ~std::size_t{0});
    auto acquire = [&](int c) {
        IChannel* channel = conduvia->acquireChannel(plugins[static_cast<std::size_t>(c)]->instance());
        if (!channel) return;
        channelOf[static_cast<std::size_t>(c)] = channel;
        ++claims[static_cast<std::size_t>(c)];
    };
    auto release = [&](int c) {
        auto index = static_cast<std::size_t>(c);
        if (claims[index] == 0) return;
        if (claims[index] == 1)  // the last claim closes it: its observers leave first
            for (int o = 0; o < kObservers; ++o)
                if (standing[index][static_cast<std::size_t>(o)]) {
                    channelOf[index]->unsubscribe(&observers[static_cast<std::size_t>(o)]);
                    standing[index][static_cast<std::size_t>(o)] = false;
                    on[static_cast<std::size_t>(o)] = -1;
                }
        conduvia->releaseChannel(channelOf[index]);
        if (--claims[index] == 0) channelOf[index] = nullptr;
    };
    for (int c = 0; c < kChannels; ++c) acquire(c);
    // Warm-up: every channel subscribed once with every group and left again, so that the
    // module's spare nodes and hostsim's registration records exist before the first sample.
    for (int c = 0; c < kChannels; ++c) {
        channelOf[static_cast<std::size_t>(c)]->subscribe(&observers[0], kGroupAll);
        channelOf[static_cast<std::size_t>(c)]->unsubscribe(&observers[0]);
    }

    const Sample start = sample("start", 0);
    Sample warm = start;
    std::uint32_t clock = 0;
    for (std::uint64_t step = 1; step <= steps; ++step) {
        const int c = static_cast<int>(source.below(kChannels));
        const auto index = static_cast<std::size_t>(c);
        IChannel* channel = channelOf[index];
        const std::uint32_t choice = source.below(100);
        if (choice < 28) {
            if (channel)
                channel->writeParameter(ids[source.below(static_cast<std::uint32_t>(ids.size()))],
                                        source.below(1000) / 1000.0, static_cast<int32>(source.below(3)));
        } else if (choice < 52) {
            const sequence::Row& row = sequence::kRows[source.below(std::size(sequence::kRows))];
            hostsim::Node* node = &channels[index]->node();
            if (row.section[0]) node = node->childNamed(row.section);
            if (node && row.count > 1) node = node->children()[source.below(row.count) % node->children().size()];
            if (hostsim::Parameter* parameter = node ? node->member(row.key) : nullptr)
                parameter->hostSet(source.below(1000) / 1000.0f);
        } else if (choice < 54) {
            clock += 30;
            host.idle().setClock(clock);
            for (int m = 0; m < kMeteredChannels; ++m)
                channels[static_cast<std::size_t>(m)]->meter().setLevel(source.below(2), source.below(100) / 100.0f);
            host.idle().tick();
        } else if (choice < 70) {
            // Churn: an observer stands on at most one channel, so the standing set stays bounded.
            const auto o = static_cast<std::size_t>(source.below(kObservers));
            if (on[o] >= 0) {
                const auto was = static_cast<std::size_t>(on[o]);
                if (channelOf[was]) channelOf[was]->unsubscribe(&observers[o]);
                standing[was][o] = false;
                on[o] = -1;
            } else if (channel) {
                const uint64 groups = c < kMeteredChannels && source.oneIn(2) ? kGroupAll : (kGroupAll & ~kGroupMeters);
                channel->subscribe(&observers[o], source.oneIn(3) ? groups : kGroupStrip | kGroupSends);
                standing[index][o] = true;
                on[o] = c;
            }
        } else if (choice < 78) {
            if (source.oneIn(2) || claims[index] == 0)
                acquire(c);
            else
                release(c);
        } else if (choice < 98) {
            double value = 0.0;
            if (channel) channel->readParameter(ids[source.below(static_cast<std::uint32_t>(ids.size()))], &value);
        } else {
            host.mixer().setGain(source.below(100) / 100.0);
        }
        if (step % every == 0 || step == steps) {
            const Sample now = sample(step == steps ? "end" : "checkpoint", step);
            if (step == every) warm = now;
        }
    }

    const Sample end{residentBytes(), hostsim::Host::liveObjects()};
    for (int c = 0; c < kChannels; ++c)
        while (claims[static_cast<std::size_t>(c)] > 0) release(c);
    startup.finish();

    int unexpected = 0;
    std::uint64_t heard = 0;
    for (const auto& observer : observers) unexpected += observer.unexpected, heard += observer.heard;
    const auto left = host.leftovers(hostsim::ContextHold::counted);
    // Flat: no more objects than after the warm-up, and resident memory within 4 MiB of it (not
    // under AddressSanitizer, whose quarantine holds freed memory back).
#if defined(__SANITIZE_ADDRESS__)
    constexpr bool kResidentCounts = false;
#else
    constexpr bool kResidentCounts = true;
#endif
    const bool flat = end.objects <= warm.objects && (!kResidentCounts || end.resident <= warm.resident + (4u << 20));
    std::printf("soak: %" PRIu64 " steps, %" PRIu64
                " observer calls; objects %zu -> %zu, resident %.1f -> %.1f MiB "
                "after the warm-up: %s; %s\n",
                steps, heard, warm.objects, end.objects, static_cast<double>(warm.resident) / (1024.0 * 1024.0),
                static_cast<double>(end.resident) / (1024.0 * 1024.0), flat ? "flat" : "GREW",
                left.empty() && unexpected == 0 && failed.empty() ? "accounting clean" : "LEFT OVER");
    for (const auto& line : left) std::printf("  left over: %s\n", line.c_str());
    if (!failed.empty()) std::printf("  teardown: %s\n", failed.c_str());
    return flat && left.empty() && unexpected == 0 && failed.empty() ? 0 : 1;
}
