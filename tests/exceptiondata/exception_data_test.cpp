// Under wine: the DLL's own per-thread exception data (source/platform/dllruntime.cpp) on every
// thread that can run the module's code. The module is made to throw on demand by failing its
// first allocation inside subscribe: it catches its runtime's bad_alloc and answers S_FALSE, and
// the throw and catch take the calling thread's exception data. The module's HeapAlloc and HeapFree
// imports, through which that data comes and goes, are watched as a page heap would: each block on
// a page of its own, counted, the page made inaccessible when the block is freed, so that a touch
// of a freed block faults and is counted (the page is then opened and the program goes on); and
// HeapAlloc made to fail on demand.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <conduvia/conduvia.h>
#include <gtest/gtest.h>
#include <hostsim/hostsim.h>

#include <conduvia_kit/session_fixture.h>
#include <conduvia_kit/startup.h>

#include "module_allocations.h"
#include "module_patches.h"

namespace {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;

// The module's HeapAlloc and HeapFree while a HeapWatch lives. Called on any thread, also under
// the loader lock (thread detach, unload): nothing here takes a lock or the process heap.
namespace watched {

using HeapAllocFn = LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T);
using HeapFreeFn = BOOL(WINAPI*)(HANDLE, DWORD, LPVOID);

constexpr SIZE_T kPage = 4096;
constexpr int kCapacity = 1024;  // blocks on pages of their own; any more come from the heap

HeapAllocFn gAlloc = nullptr;
HeapFreeFn gFree = nullptr;
std::atomic<bool> gFailing{false};
std::atomic<int> gTaken{0};
std::atomic<void*> gPages[kCapacity];
std::atomic<long> gFreed{0};
std::atomic<long> gTouchedAfterFree{0};

// Zeroed, as fresh pages are.
LPVOID WINAPI heapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
    if (gFailing.load()) return nullptr;
    if (size > kPage) return gAlloc(heap, flags, size);
    const int at = gTaken.fetch_add(1);
    if (at >= kCapacity) return gAlloc(heap, flags, size);
    void* page = VirtualAlloc(nullptr, kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    gPages[at].store(page);
    return page;
}

// A watched block's page stays reserved and inaccessible until the watch ends.
BOOL WINAPI heapFree(HANDLE heap, DWORD flags, LPVOID block) {
    const int taken = gTaken.load();
    for (int i = 0; i < taken && i < kCapacity; ++i) {
        if (gPages[i].load() != block) continue;
        gFreed.fetch_add(1);
        DWORD was = 0;
        return VirtualProtect(block, kPage, PAGE_NOACCESS, &was);
    }
    return gFree(heap, flags, block);
}

// A fault on a freed watched block is counted and its page opened again, so that the faulting
// code (the module, perhaps inside the loader) goes on as it would have on a reused block.
LONG CALLBACK touchedFreedBlock(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    if (record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record.NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    const auto page = reinterpret_cast<void*>(record.ExceptionInformation[1] & ~(kPage - 1));
    const int taken = gTaken.load();
    for (int i = 0; i < taken && i < kCapacity; ++i) {
        if (gPages[i].load() != page) continue;
        gTouchedAfterFree.fetch_add(1);
        DWORD was = 0;
        VirtualProtect(page, kPage, PAGE_READWRITE, &was);
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace watched

// Set up while the module is loaded; ends after it is unloaded (moduleGone) or, with the module
// loaded, once it holds no watched block.
class HeapWatch {
public:
    // inModule: any address in the loaded module.
    explicit HeapWatch(const void* inModule) {
        HMODULE module = nullptr;
        if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                static_cast<LPCSTR>(inModule), &module))
            return;
        allocSlot_ = allocations::importSlot(module, "kernel32.dll", "HeapAlloc");
        freeSlot_ = allocations::importSlot(module, "kernel32.dll", "HeapFree");
        if (!allocSlot_ || !freeSlot_) return;
        watched::gAlloc = reinterpret_cast<watched::HeapAllocFn>(*allocSlot_);
        watched::gFree = reinterpret_cast<watched::HeapFreeFn>(*freeSlot_);
        watched::gFailing = false, watched::gTaken = 0, watched::gFreed = 0, watched::gTouchedAfterFree = 0;
        handler_ = AddVectoredExceptionHandler(1, &watched::touchedFreedBlock);
        armed_ = allocations::writeImportSlot(allocSlot_, reinterpret_cast<void*>(&watched::heapAlloc)) &&
                 allocations::writeImportSlot(freeSlot_, reinterpret_cast<void*>(&watched::heapFree));
    }
    ~HeapWatch() {
        if (!moduleGone_ && allocSlot_ && freeSlot_) {
            allocations::writeImportSlot(allocSlot_, reinterpret_cast<void*>(watched::gAlloc));
            allocations::writeImportSlot(freeSlot_, reinterpret_cast<void*>(watched::gFree));
        }
        if (handler_) RemoveVectoredExceptionHandler(handler_);
        const int taken = std::min(watched::gTaken.load(), watched::kCapacity);
        for (int i = 0; i < taken; ++i) VirtualFree(watched::gPages[i].load(), 0, MEM_RELEASE);
    }
    HeapWatch(const HeapWatch&) = delete;
    HeapWatch& operator=(const HeapWatch&) = delete;

    bool armed() const { return armed_; }
    // The module is unloaded: its import table went with it.
    void moduleGone() { moduleGone_ = true; }
    // The module's HeapAlloc answers null while failing.
    void setFailing(bool failing) { watched::gFailing = failing; }

    // Watched blocks the module took and has not given back.
    long outstanding() const { return std::min(watched::gTaken.load(), watched::kCapacity) - watched::gFreed.load(); }
    long freed() const { return watched::gFreed.load(); }
    // Touches of a block after its free: 0 unless someone wrote or read memory given back.
    long touchedAfterFree() const { return watched::gTouchedAfterFree.load(); }

private:
    void** allocSlot_ = nullptr;
    void** freeSlot_ = nullptr;
    void* handler_ = nullptr;
    bool armed_ = false;
    bool moduleGone_ = false;
};

// Makes the module throw and catch inside subscribe on the calling thread: its first allocation
// fails, or with heapEmpty every one from the first on. True when the module answered S_FALSE
// for it, as a caught bad_alloc answers.
bool throwInside(IChannel* channel, bool heapEmpty = false) {
    hostsim::RecordingObserver observer;
    if (!allocations::arm(*reinterpret_cast<void* const*>(channel), 1, heapEmpty)) return false;
    const tresult answer = channel->subscribe(&observer, kGroupAll);
    const bool failed = allocations::failed() >= 1;
    allocations::disarm();
    if (answer == kResultOk) channel->unsubscribe(&observer);
    return failed && answer == kResultFalse;
}

// A thread of the host's own (CreateThread, as a host's are): runs the tasks it is given one at a
// time, the caller waiting for each, until it is told to end.
class HostThread {
public:
    HostThread()
        : ready_(CreateEventW(nullptr, FALSE, FALSE, nullptr)), done_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
        thread_ = CreateThread(nullptr, 0, &HostThread::main, this, 0, nullptr);
    }
    ~HostThread() {
        end();
        CloseHandle(ready_);
        CloseHandle(done_);
    }
    HostThread(const HostThread&) = delete;
    HostThread& operator=(const HostThread&) = delete;

    void run(std::function<void()> task) {
        task_ = std::move(task);
        SetEvent(ready_);
        WaitForSingleObject(done_, INFINITE);
    }
    // Returns once the thread is gone, its thread detach done.
    void end() {
        if (!thread_) return;
        task_ = nullptr;
        SetEvent(ready_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = nullptr;
    }

private:
    static DWORD WINAPI main(void* self) {
        auto* thread = static_cast<HostThread*>(self);
        for (;;) {
            WaitForSingleObject(thread->ready_, INFINITE);
            if (!thread->task_) return 0;
            thread->task_();
            SetEvent(thread->done_);
        }
    }

    HANDLE ready_, done_;
    HANDLE thread_ = nullptr;
    std::function<void()> task_;
};

// A session with its channel, the module's heap watched; unloaded before the watch ends.
struct Loaded {
    conduvia_kit::Session session;
    IChannel* channel = nullptr;
    std::optional<HeapWatch> heap;

    Loaded() {
        if (!session.ready()) return;
        channel = session.service().acquireChannel(session.instance());
        if (channel) heap.emplace(*reinterpret_cast<void* const*>(channel));
    }
    ~Loaded() { unload(); }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;

    bool ready() const { return channel && heap && heap->armed(); }
    // Gives the channel back and unloads the module; empty when it released all it took.
    std::vector<std::string> unload() {
        if (channel) session.service().releaseChannel(channel);
        channel = nullptr;
        std::vector<std::string> left = session.finish();
        if (heap) heap->moduleGone();
        return left;
    }
};

// Every kind of thread: one that existed before the load and ends while loaded, one that existed
// before and is alive at unload, one started and ended while loaded, and the loading thread.
// Each thread's first throw takes one block; a thread's end frees it, the unload frees the rest,
// and nothing touches a block after its free.
TEST(ExceptionData, BlocksFollowTheirThreadsAndTheUnload) {
    HostThread endsWhileLoaded, aliveAtUnload;
    Loaded loaded;
    ASSERT_TRUE(loaded.ready()) << loaded.session.error();
    HeapWatch& heap = *loaded.heap;

    bool threw = false;
    endsWhileLoaded.run([&] { threw = throwInside(loaded.channel); });
    EXPECT_TRUE(threw) << "a thread from before the load";
    aliveAtUnload.run([&] { threw = throwInside(loaded.channel); });
    EXPECT_TRUE(threw) << "a second thread from before the load";
    {
        HostThread startedWhileLoaded;
        startedWhileLoaded.run([&] { threw = throwInside(loaded.channel); });
        EXPECT_TRUE(threw) << "a thread started while loaded";
        startedWhileLoaded.run([&] { threw = throwInside(loaded.channel); });
        EXPECT_TRUE(threw) << "its second throw";
    }
    EXPECT_TRUE(throwInside(loaded.channel)) << "the loading thread";
    EXPECT_EQ(heap.outstanding(), 3) << "the loading thread's and the two living threads' blocks";

    endsWhileLoaded.end();
    EXPECT_EQ(heap.outstanding(), 2) << "a thread's end frees its block";
    EXPECT_TRUE(loaded.unload().empty());
    EXPECT_EQ(heap.outstanding(), 0) << "the unload frees the blocks of threads still alive";
    aliveAtUnload.end();  // after the unload: the module is not told
    EXPECT_EQ(heap.touchedAfterFree(), 0);
}

// The program's thread-local destructors run after the module's thread detach (the loader calls
// the program's last): one that calls into the module, which throws there, must not touch the
// block the detach freed.
struct ThreadEndCall {
    IChannel* channel = nullptr;
    const HeapWatch* heap = nullptr;
    long freedBefore = 0;
};
struct ThreadEndFindings {
    bool ran = false;
    bool afterDetach = false;  // the module had freed a block by then
    bool threw = false;
};
ThreadEndFindings gThreadEnd;

struct CallsInAtThreadEnd {
    ThreadEndCall call;
    ~CallsInAtThreadEnd() {
        if (!call.channel) return;
        gThreadEnd.ran = true;
        gThreadEnd.afterDetach = call.heap->freed() > call.freedBefore;
        gThreadEnd.threw = throwInside(call.channel);
    }
};
thread_local CallsInAtThreadEnd tCallsInAtThreadEnd;

TEST(ExceptionData, AThrowAfterTheModulesThreadDetachLeavesItsFreedBlockAlone) {
    Loaded loaded;
    ASSERT_TRUE(loaded.ready()) << loaded.session.error();
    HeapWatch& heap = *loaded.heap;
    gThreadEnd = {};
    bool threw = false;
    {
        HostThread thread;
        thread.run([&] {
            threw = throwInside(loaded.channel);
            tCallsInAtThreadEnd.call = {loaded.channel, &heap, heap.freed()};
        });
    }
    EXPECT_TRUE(threw);
    ASSERT_TRUE(gThreadEnd.ran);
    ASSERT_TRUE(gThreadEnd.afterDetach) << "the thread-local destructor ran before the module's thread detach";
    EXPECT_TRUE(gThreadEnd.threw) << "no throw inside the module from the thread-local destructor";
    EXPECT_EQ(heap.touchedAfterFree(), 0) << "the module's throw used the block its thread detach freed";
    EXPECT_TRUE(loaded.unload().empty());
    EXPECT_EQ(heap.outstanding(), 0) << "the block taken after the thread detach is freed at unload";
}

// The heap has nothing left: the module's allocations and its HeapAlloc all fail. A thread's first
// throw takes its exception data, and the thrown bad_alloc, from the module's static reserves: a
// few threads at once, and one after another many more than the reserve holds, as each thread's
// end gives its block back; one holding a block at unload ends afterwards.
TEST(ExceptionData, AThreadsFirstThrowSurvivesAnEmptyHeap) {
    Loaded loaded;
    ASSERT_TRUE(loaded.ready()) << loaded.session.error();
    HeapWatch& heap = *loaded.heap;
    constexpr bool kHeapEmpty = true;
    heap.setFailing(true);
    {
        HostThread atOnce[4];
        for (HostThread& thread : atOnce) {
            bool threw = false;
            thread.run([&] { threw = throwInside(loaded.channel, kHeapEmpty); });
            EXPECT_TRUE(threw);
        }
    }
    for (int i = 0; i < 40; ++i) {
        HostThread thread;
        bool threw = false;
        thread.run([&] { threw = throwInside(loaded.channel, kHeapEmpty); });
        EXPECT_TRUE(threw) << "thread " << i << " of those one after another";
    }
    HostThread aliveAtUnload;
    bool threw = false;
    aliveAtUnload.run([&] { threw = throwInside(loaded.channel, kHeapEmpty); });
    EXPECT_TRUE(threw);
    heap.setFailing(false);
    EXPECT_EQ(heap.outstanding(), 0) << "a block came from the failing heap";
    EXPECT_TRUE(loaded.unload().empty());
    aliveAtUnload.end();
    EXPECT_EQ(heap.touchedAfterFree(), 0);
}

// The module's factory entry point with its first allocation failing: the runtime's nothrow new
// throws bad_alloc inside the module and catches it. True when it answered null for that failure.
bool factoryThrowsInside(GetPluginFactoryProc getPluginFactory) {
    if (!getPluginFactory || !allocations::arm(reinterpret_cast<const void*>(getPluginFactory), 1)) return false;
    IPluginFactory* factory = getPluginFactory();
    const bool failed = allocations::failed() == 1;
    allocations::disarm();
    if (factory) factory->release();
    return failed && !factory;
}

// The loading thread throws inside the module while its static constructors run, before its
// DllMain takes the storage slot: the module asks for a GUID there, and this stand-in for
// CoCreateGuid calls the module's factory entry point with its allocation failing.
bool gThrewWhileConstructing = false;
long gGuidsAsked = 0;

HRESULT WINAPI throwingCoCreateGuid(GUID* guid) {
    if (gGuidsAsked++ == 0) {
        HMODULE module = nullptr;
        if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               static_cast<LPCSTR>(__builtin_return_address(0)), &module))
            gThrewWhileConstructing =
                factoryThrowsInside(reinterpret_cast<GetPluginFactoryProc>(GetProcAddress(module, "GetPluginFactory")));
    }
    std::memset(guid, 0x5A, sizeof *guid);
    return S_OK;
}

// The host context the module keeps process-wide and releases in its static destructors, after its
// DllMain gave the slot back. Its last release, once the module is being unloaded, calls the
// module's factory entry point with its allocation failing. The services come from hostsim's.
class ContextReleasedAtUnload final : public IHostServiceProvider {
public:
    explicit ContextReleasedAtUnload(hostsim::Context& services) : services_(services) {}

    tresult queryInterface(const TUID& iid, void** obj) noexcept override {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        if (!(iid == IHostServiceProvider_iid) && !(iid == FUnknown_iid)) return kNoInterface;
        addRef();
        *obj = this;
        return kResultOk;
    }
    uint32 addRef() noexcept override { return ++references_; }
    uint32 release() noexcept override {
        const uint32 left = --references_;
        if (left == 0 && unloading && getPluginFactory) threwWhileDestroying = factoryThrowsInside(getPluginFactory);
        return left;
    }
    tresult getService(const TUID& iid, void** obj) noexcept override { return services_.getService(iid, obj); }

    GetPluginFactoryProc getPluginFactory = nullptr;
    bool unloading = false;  // set once ExitDll answered: the next step is the unload
    bool threwWhileDestroying = false;

private:
    hostsim::Context& services_;
    std::atomic<uint32> references_{0};  // the module's only
};

TEST(ExceptionData, ThrowsWhileTheModuleConstructsAndDestroysItsStatics) {
    hostsim::Host host;
    host.mixer().addChannel("Audio 1").addPlugin(0);
    ContextReleasedAtUnload context(host.context());
    gThrewWhileConstructing = false, gGuidsAsked = 0;
    // Loaded before the module, as in any host, so that its CoCreateGuid can be rerouted first.
    ASSERT_TRUE(LoadLibraryW(L"ole32.dll"));
    {
        const allocations::Redirect guid(L"ole32.dll", "CoCreateGuid", reinterpret_cast<void*>(&throwingCoCreateGuid));
        ASSERT_TRUE(guid.armed());
        conduvia_kit::Startup startup(ModuleFile(), [&](const conduvia_kit::StepAnswer& answer) {
            if (answer.step == conduvia_kit::Step::load) context.getPluginFactory = startup.file()->getPluginFactory();
            if (answer.step == conduvia_kit::Step::exitDll) context.unloading = true;
        });
        ASSERT_TRUE(startup.start(&context));
        EXPECT_GE(gGuidsAsked, 1) << "the module asked for no GUID while loading";
        EXPECT_TRUE(gThrewWhileConstructing);
        startup.finish();
    }
    EXPECT_TRUE(context.unloading);
    EXPECT_TRUE(context.threwWhileDestroying) << "the module kept the context past its unload, or did not throw";
}

}  // namespace
