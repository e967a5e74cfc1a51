// The few pieces of the C++ runtime that conduvia.dll provides itself, so that the statically
// linked runtime brings nothing the module never uses and leaves nothing behind at unload. The
// native module links the system's runtime and needs none of this.
//
// What it promises: a thread may throw (and catch) inside the module at any time the module's code
// can run, whether that thread existed before the load, ends while the module is loaded, is alive
// at unload, calls in after the module's own thread detach (a DLL loaded earlier, the program's
// thread-local destructors), or is the thread running the module's static constructors or
// destructors; a thread's first exception survives a heap that has no memory left, for a few
// threads at once. Each thread's exception data is freed as the thread ends, or at unload; the
// storage slot is given back at unload.
//
// What it relies on: the layout of the runtime it replaces, the GCC 12 C++ library of mingw-w64
// (the per-thread data opens with the caught exceptions' list and the count in flight; the thrown
// object's header sits right before it, 16-aligned, and is no larger than kHeaderRoom), and on the
// static linker preferring an object file's definitions to the library's. The library members these
// replace are then never pulled in: should anything need another symbol of one of them, the
// duplicate definitions fail the link instead of leaving two runtimes side by side.
//
// Guarded by tests/exceptiondata (threads before the load, ending while loaded, alive at unload,
// a throw after the module's thread detach, the heap failing for the blocks, a throw during static
// construction and destruction) and tests/loadcycles (the slot given back, nothing left on the
// heap over thousands of loads, the module's caught bad_alloc), under wine; tests/dllfile checks
// the DLL's imports and exports.
#if defined(_WIN32)

#include <unwind.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

// No exception leaves the module: the runtime reaches terminate only on a broken invariant. The
// runtime's default handler first prints the exception's type, demangled, and brings the whole
// demangler and a formatted-output family along for that; this one ends the process as the
// default does after printing.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

// How the runtime's containers report a failed growth. Every allocating step of the module catches
// any exception and answers with failure, so a plain bad_alloc is all they need; the runtime's own
// versions carry message strings and the string and exception classes behind them.
namespace std {
void __throw_bad_alloc() { throw bad_alloc(); }
void __throw_bad_array_new_length() { throw bad_array_new_length(); }
void __throw_length_error(const char*) { throw bad_alloc(); }
}  // namespace std

namespace {

// The first of count flags that was clear, now set; -1 when all were set. One copy for both
// reserves, its loop not unrolled: a rare path, and the DLL's size counts.
[[gnu::noinline]] int takeFirstFree(std::atomic<bool>* taken, int count) noexcept {
#pragma GCC unroll 1
    for (int i = 0; i < count; ++i)
        if (!taken[i].exchange(true, std::memory_order_acquire)) return i;
    return -1;
}

// Count blocks of Size bytes in the module's image, for when the heap has no memory: taken and
// given back without a lock, nothing to free at unload. Constant-initialised, so usable before the
// module's static constructors have run.
template <std::size_t Size, int Count>
class StaticReserve {
public:
    void* take() noexcept {
        const int at = takeFirstFree(taken_, Count);
        return at < 0 ? nullptr : room_[at];
    }
    // False when block is none of these.
    bool giveBack(void* block) noexcept {
        const auto at = reinterpret_cast<std::uintptr_t>(block) - reinterpret_cast<std::uintptr_t>(room_);
        if (at >= sizeof room_) return false;
        taken_[at / Size].store(false, std::memory_order_release);
        return true;
    }

private:
    alignas(16) unsigned char room_[Count][Size] = {};
    std::atomic<bool> taken_[Count] = {};
};

}  // namespace

// The runtime's per-thread exception data (the exceptions a thread has caught, and how many are in
// flight). The runtime's own keeps it in emulated thread-local storage, whose slot it takes from the
// process the first time a thread throws and never gives back: every load of the module that threw
// once cost the process one of its slots for good. These keep it in a slot the module takes when
// it is loaded and gives back when it is unloaded, with each thread's block freed when the thread
// ends or, for threads still running, at unload.
namespace __cxxabiv1 {
struct __cxa_eh_globals;
extern "C" __cxa_eh_globals* __cxa_get_globals() noexcept;
extern "C" __cxa_eh_globals* __cxa_get_globals_fast() noexcept;
}  // namespace __cxxabiv1

namespace {

// The first two fields are the runtime's layout of the exception data.
struct ExceptionData {
    void* caughtExceptions;
    unsigned int uncaughtExceptions;
    ExceptionData* next;  // every block the module handed out, so that unload frees them all
};

DWORD gExceptionSlot = TLS_OUT_OF_INDEXES;
SRWLOCK gBlocksLock = SRWLOCK_INIT;
ExceptionData* gBlocks = nullptr;

// A thread's block for its whole life, so unlike a thrown object's it is not given back soon: enough
// for the first exception of a few threads while the heap has nothing; one more such thread ends
// the process, as every thread would with the runtime's own.
constinit StaticReserve<sizeof(ExceptionData), 8> gBlockReserve;

// The module's static constructors run before DllMain(DLL_PROCESS_ATTACH) takes the slot, and its
// destructors (the host context's release among them, which calls the host) after
// DllMain(DLL_PROCESS_DETACH) gave it back: the CRT's DLL start-up calls them in that order, at
// FreeLibrary as at process exit. That window is made safe rather than argued away: it runs on the
// one thread that loads or unloads the module, under the loader lock, before the host has the
// module's entry points or after it let them go, so that thread's exceptions take this block.
ExceptionData gWindowBlock;

// The calling thread's block; null when it has none yet.
ExceptionData* currentBlock() noexcept {
    if (gExceptionSlot == TLS_OUT_OF_INDEXES) return &gWindowBlock;
    return static_cast<ExceptionData*>(TlsGetValue(gExceptionSlot));
}

void releaseBlock(ExceptionData* block) noexcept {
    if (!gBlockReserve.giveBack(block)) HeapFree(GetProcessHeap(), 0, block);
}

// Called as the thread ends: no exception of its is caught or in flight any more. The slot is
// cleared first: a throw on this thread after the module's detach (a DLL loaded earlier, the
// program's thread-local destructors) then takes a new block, freed at unload, instead of writing
// to memory the heap may have handed to someone else.
void freeThreadBlock() noexcept {
    ExceptionData* block = static_cast<ExceptionData*>(TlsGetValue(gExceptionSlot));
    if (!block) return;
    TlsSetValue(gExceptionSlot, nullptr);
    AcquireSRWLockExclusive(&gBlocksLock);
    for (ExceptionData** link = &gBlocks; *link; link = &(*link)->next) {
        if (*link != block) continue;
        *link = block->next;
        break;
    }
    ReleaseSRWLockExclusive(&gBlocksLock);
    releaseBlock(block);
}

void freeAllBlocks() noexcept {
    AcquireSRWLockExclusive(&gBlocksLock);
    ExceptionData* block = gBlocks;
    gBlocks = nullptr;
    ReleaseSRWLockExclusive(&gBlocksLock);
    while (block) {
        ExceptionData* next = block->next;
        releaseBlock(block);
        block = next;
    }
}

}  // namespace

extern "C" __cxxabiv1::__cxa_eh_globals* __cxxabiv1::__cxa_get_globals_fast() noexcept {
    return reinterpret_cast<__cxa_eh_globals*>(currentBlock());
}

// The runtime calls this on every throw and catch and cannot take a failure: a thread that gets a
// block neither from the heap nor from the reserve ends the process, as the runtime's own does.
extern "C" __cxxabiv1::__cxa_eh_globals* __cxxabiv1::__cxa_get_globals() noexcept {
    ExceptionData* block = currentBlock();
    if (block) return reinterpret_cast<__cxa_eh_globals*>(block);
    block = static_cast<ExceptionData*>(HeapAlloc(GetProcessHeap(), 0, sizeof(ExceptionData)));
    if (!block) block = static_cast<ExceptionData*>(gBlockReserve.take());
    if (!block || !TlsSetValue(gExceptionSlot, block)) std::abort();
    *block = {};
    AcquireSRWLockExclusive(&gBlocksLock);
    block->next = gBlocks;
    gBlocks = block;
    ReleaseSRWLockExclusive(&gBlocksLock);
    return reinterpret_cast<__cxa_eh_globals*>(block);
}

// The loader calls this under its lock: at load and unload, and as each thread ends. Without a slot
// the module does not load. At process exit (reserved non-null) other threads are gone, perhaps
// holding the lock, and the process's memory goes with it: nothing to do, and the slot stays for
// the destructors that follow.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            gExceptionSlot = TlsAlloc();
            return gExceptionSlot != TLS_OUT_OF_INDEXES;
        case DLL_THREAD_DETACH:
            freeThreadBlock();
            return TRUE;
        case DLL_PROCESS_DETACH:
            if (reserved || gExceptionSlot == TLS_OUT_OF_INDEXES) return TRUE;
            freeAllBlocks();
            TlsFree(gExceptionSlot);
            gExceptionSlot = TLS_OUT_OF_INDEXES;
            return TRUE;
        default:
            return TRUE;
    }
}

// Where the runtime puts a thrown object and its header. The runtime's own takes them from malloc
// and, when malloc fails, from an emergency arena that it allocates when the module is loaded and
// never frees, guarded by a lock of the threads library (which then comes along, whole): 73 KB of
// heap left behind by every load. These take them from malloc and, when malloc fails, from a small
// static reserve, enough for the bad_alloc a failed allocation throws on each of a few threads at
// once.
namespace {

// The runtime finds its header right before the thrown object (at object - its size, 16-aligned);
// the room reserved is a multiple of 16 larger than that header: a reference count, ten pointer-
// sized fields and the unwinder's header.
constexpr std::size_t kHeaderRoom = 256;
static_assert(kHeaderRoom % 16 == 0 && kHeaderRoom >= 16 + 10 * sizeof(void*) + sizeof(_Unwind_Exception));

constexpr std::size_t kReserveObjectSize = 64;  // bad_alloc and its kin are one pointer
constinit StaticReserve<kHeaderRoom + kReserveObjectSize, 8> gThrownReserve;

}  // namespace

// No memory for the exception ends the process, as the runtime's own does.
extern "C" void* __cxa_allocate_exception(std::size_t thrownSize) noexcept {
    void* block = std::malloc(kHeaderRoom + thrownSize);
    if (!block && thrownSize <= kReserveObjectSize) block = gThrownReserve.take();
    if (!block) std::terminate();
    std::memset(block, 0, kHeaderRoom);
    return static_cast<unsigned char*>(block) + kHeaderRoom;
}

extern "C" void __cxa_free_exception(void* thrown) noexcept {
    unsigned char* block = static_cast<unsigned char*>(thrown) - kHeaderRoom;
    if (!gThrownReserve.giveBack(block)) std::free(block);
}

#endif  // defined(_WIN32)
