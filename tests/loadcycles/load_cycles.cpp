// conduvia_load_cycles: the module loaded and unloaded again and again in one process, as a host
// scanning its plug-in folders and a validator do. After every unload the process must be as the
// first load found it: the lowest free thread-local storage index (Windows), and hostsim's
// accounting of what the module took; natively the heap in use and the resident memory stay flat
// over the bare cycles once the first few have warmed the loader up.
//
//   conduvia_load_cycles [--cycles N] [--bare N]
//
// Four kinds, N cycles each (--bare sets the bare kind's own count): the bare load; the entry
// points alone; the full start-up and teardown with a channel, subscribed, read and given back;
// and the same with the module's first allocation inside subscribe made to fail, which the module
// survives by catching what its runtime throws and answering S_FALSE. Under wine two more: the
// session with CoCreateGuid failing while the module loads, and a teardown the host cuts short
// (unloaded with nothing released: the slot and the handles are checked, not the heap). Prints one
// line a kind; exits 1 at the first cycle that leaves something behind.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <conduvia/conduvia.h>
#include <hostsim/hostsim.h>

#include <conduvia_kit/module_loader.h>
#include <conduvia_kit/session_fixture.h>
#include <conduvia_kit/startup.h>

#include "module_allocations.h"
#include "module_patches.h"

#if defined(_WIN32)
#include <malloc.h>
#include <windows.h>
#else
#include <malloc.h>
#endif

namespace {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;

// The index TlsAlloc hands out next: the lowest free one. -1 natively, which has no such table.
long lowestFreeTlsIndex() {
#if defined(_WIN32)
    const DWORD index = TlsAlloc();
    if (index == TLS_OUT_OF_INDEXES) return -2;
    TlsFree(index);
    return static_cast<long>(index);
#else
    return -1;
#endif
}

// Open handles (Windows), heap bytes in use (the C runtime's heap, which the module's allocations
// come from) and resident kilobytes (natively); zero where there is no such figure and under
// AddressSanitizer, whose allocator keeps freed blocks aside.
struct Memory {
    long handles = 0;
    std::size_t heapBytes = 0;
    long residentKb = 0;
};

Memory memoryNow() {
    Memory memory;
#if defined(_WIN32)
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles)) memory.handles = static_cast<long>(handles);
    _HEAPINFO entry{};
    while (_heapwalk(&entry) == _HEAPOK)
        if (entry._useflag == _USEDENTRY) memory.heapBytes += entry._size;
#elif !defined(__SANITIZE_ADDRESS__)
    memory.heapBytes = mallinfo2().uordblks;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "VmRSS: %ld kB", &memory.residentKb) == 1) break;
        std::fclose(status);
    }
#endif
    return memory;
}

// One cycle of a kind; empty when it left nothing behind, else what went wrong.
using Cycle = std::string (*)();

std::string bareLoad() {
    ModuleFile module;
    return module.loaded() ? std::string() : "the module does not load: " + module.error();
}

// The first start-up step that failed, as the cycles report it.
conduvia_kit::Startup::Listener firstFailure(std::string& problem) {
    return [&problem](const conduvia_kit::StepAnswer& answer) {
        if (!answer.succeeded && problem.empty()) problem = std::string(conduvia_kit::stepName(answer.step)) + " fails";
    };
}

std::string entryPoints() {
    std::string problem;
    conduvia_kit::Startup startup(ModuleFile(), firstFailure(problem));
    if (!startup.startModule() && startup.file() && !startup.file()->loaded())
        return "the module does not load: " + startup.file()->error();
    startup.finish();
    return problem;
}

// The full session; with failSubscribe the first allocation the module makes inside subscribe fails.
std::string session(bool failSubscribe) {
    std::string problem;
    conduvia_kit::Session session;
    if (!session.ready()) return "the session does not start: " + session.error();
    IChannel* channel = session.service().acquireChannel(session.instance());
    if (!channel) return "acquireChannel gives no channel";
    hostsim::RecordingObserver observer;
    if (failSubscribe && !allocations::arm(*reinterpret_cast<void* const*>(channel), 1))
        problem = "the module's allocations cannot be watched";
    const tresult subscribed = channel->subscribe(&observer, kGroupAll);
    const bool failed = allocations::failed() == 1;
    allocations::disarm();
    if (failSubscribe && !failed) problem = "subscribe made no allocation to fail";
    if (subscribed != (failSubscribe ? kResultFalse : kResultOk))
        problem = "subscribe answers " + std::to_string(subscribed);
    double value = -1;
    if (channel->readParameter(kVolume, &value) != kResultOk) problem = "readParameter fails";
    if (subscribed == kResultOk && channel->unsubscribe(&observer) != kResultOk) problem = "unsubscribe fails";
    if (session.service().releaseChannel(channel) != kResultOk) problem = "releaseChannel fails";
    for (const std::string& left : session.finish()) problem += (problem.empty() ? "" : "; ") + left;
    return problem;
}

std::string fullSession() { return session(false); }
std::string failingSubscribe() { return session(true); }

#if defined(_WIN32)
// A host that stops half way: the service started, a channel subscribed twice (the second time
// with an allocation failing inside), then the module unloaded with nothing released, neither
// terminate nor ExitDll called. What the host still references stays on the heap; the storage slot,
// the handles and the threads must not.
std::string cutShort() {
    hostsim::Host host;  // outlives the module; keeps what the module never gave back
    hostsim::HostChannel& channel = host.mixer().addChannel("Audio 1");
    hostsim::PluginNode& plugin = channel.addPlugin(0);
    std::string problem;
    conduvia_kit::Startup startup(ModuleFile(), firstFailure(problem));
    if (!startup.start(&host.context())) return problem;
    IConduvia* service = startup.service();
    IChannel* acquired = service->acquireChannel(plugin.instance());
    if (!acquired) return "acquireChannel gives no channel";
    hostsim::RecordingObserver first, second;
    if (acquired->subscribe(&first, kGroupStrip) != kResultOk) return "subscribe fails";
    allocations::arm(*reinterpret_cast<void* const*>(acquired), 1);
    const tresult failed = acquired->subscribe(&second, kGroupAll);
    const bool hit = allocations::failed() == 1;
    allocations::disarm();
    if (!hit || failed != kResultFalse)
        return "subscribe with its allocation failing answers " + std::to_string(failed);
    startup.abandon();  // unloaded with nothing released
    return {};
}
#endif

#if defined(_WIN32)
// CoCreateGuid of the process failing while the module loads: it asks for one during its static
// initialisation and must load and work all the same. The function's first bytes are replaced by a
// jump to a stand-in that fails, and put back once the module is loaded.
long gGuidCalls = 0;
HRESULT WINAPI failingCoCreateGuid(GUID*) {
    ++gGuidCalls;
    return E_FAIL;
}

std::string failingGuid() {
    const long callsBefore = gGuidCalls;
    std::string problem;
    {
        const allocations::Redirect failure(L"ole32.dll", "CoCreateGuid",
                                            reinterpret_cast<void*>(&failingCoCreateGuid));
        if (!failure.armed()) return "CoCreateGuid cannot be replaced";
        conduvia_kit::Session session;
        if (gGuidCalls == callsBefore) problem = "the module asked for no GUID while loading";
        if (!session.ready()) return "the session does not start: " + session.error();
        IChannel* channel = session.service().acquireChannel(session.instance());
        if (!channel) return "acquireChannel gives no channel";
        double value = -1;
        if (channel->readParameter(kVolume, &value) != kResultOk) problem = "readParameter fails";
        if (session.service().releaseChannel(channel) != kResultOk) problem = "releaseChannel fails";
        for (const std::string& left : session.finish()) problem += (problem.empty() ? "" : "; ") + left;
    }
    return problem;
}
#endif

struct Kind {
    const char* name;
    Cycle cycle;
    bool bare;         // counted by --bare
    bool heap = true;  // the heap in use must stay flat
};

constexpr Kind kKinds[] = {
    {"bare load", &bareLoad, true},
    {"entry points", &entryPoints, false},
    {"start-up and teardown with a channel", &fullSession, false},
    {"one allocation in subscribe failing", &failingSubscribe, false},
#if defined(_WIN32)
    {"CoCreateGuid failing at load", &failingGuid, false},
    // Windows only: the storage slots and handles are what it checks; natively there are none, and
    // the sanitizer build rightly reports what the host never released as leaked.
    {"teardown cut short, nothing released", &cutShort, false, false},
#endif
};

constexpr long kHeapSlackBytes = 4096;
constexpr long kResidentSlackKb = 64;

// Cycles after which the loader's own bookkeeping has settled (natively it grows over the first few
// dlopen calls of a process and then stays).
constexpr long kWarmUp = 100;

bool runKind(const Kind& kind, long cycles) {
    const long tlsBefore = lowestFreeTlsIndex();
    // The first reading of /proc allocates for good and touches code pages: not the module's.
    Memory warm = memoryNow();
    for (long i = 1; i <= cycles; ++i) {
        const std::string problem = kind.cycle();
        if (!problem.empty()) {
            std::printf("%-38s cycle %ld: %s\n", kind.name, i, problem.c_str());
            return false;
        }
        const long tls = lowestFreeTlsIndex();
        if (tls != tlsBefore) {
            std::printf("%-38s cycle %ld: lowest free TLS index %ld, %ld before the first load\n", kind.name, i, tls,
                        tlsBefore);
            return false;
        }
        if (i == kWarmUp) warm = memoryNow();
    }
    const Memory end = memoryNow();  // before the first line printed, which allocates its buffer
#if defined(_WIN32)
    std::printf("%-38s %6ld cycles, lowest free TLS index %ld before and after", kind.name, cycles, tlsBefore);
#else
    std::printf("%-38s %6ld cycles", kind.name, cycles);
#endif
    if (cycles <= kWarmUp) {
        std::printf("\n");
        return true;
    }
    // From the warm-up on. A block the module leaks each cycle (32 bytes at the least) shows in the
    // heap as more than the slack after a few hundred cycles, a handle in the count; the test
    // process's own caches settle within the slack (the bare cycles stay at +0), and the resident
    // memory may move by a few pages.
    const long handles = end.handles - warm.handles;
    const long heap = static_cast<long>(end.heapBytes) - static_cast<long>(warm.heapBytes);
    const long resident = end.residentKb - warm.residentKb;
#if !defined(__SANITIZE_ADDRESS__)
    const char* unchecked = kind.heap ? "" : " (kept for the references the host never gave back)";
#endif
#if defined(_WIN32)
    std::printf("; from cycle %ld on: handles %+ld, heap in use %+ld bytes%s\n", kWarmUp, handles, heap, unchecked);
#elif defined(__SANITIZE_ADDRESS__)
    std::printf(" (memory not measured under AddressSanitizer)\n");
#else
    std::printf("; from cycle %ld on: heap in use %+ld bytes, resident %+ld kB%s\n", kWarmUp, heap, resident,
                unchecked);
#endif
    if (!kind.heap) return handles <= 0;
    return handles <= 0 && heap <= kHeapSlackBytes && resident <= kResidentSlackKb;
}

}  // namespace

int main(int argc, char** argv) {
    long cycles = 3000, bare = -1;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--cycles") && i + 1 < argc) {
            cycles = std::atol(argv[++i]);
        } else if (!std::strcmp(argv[i], "--bare") && i + 1 < argc) {
            bare = std::atol(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: conduvia_load_cycles [--cycles N] [--bare N]\n");
            return 2;
        }
    }
#if defined(_WIN32)
    // The system libraries the module imports stay loaded, as they are in any host: the first load
    // of ole32 takes a storage slot of its own that its unload does not give back.
    if (!LoadLibraryW(L"ole32.dll")) return 2;
#endif
    bool clean = true;
    for (const Kind& kind : kKinds) clean = runKind(kind, kind.bare && bare >= 0 ? bare : cycles) && clean;
    return clean ? 0 : 1;
}
