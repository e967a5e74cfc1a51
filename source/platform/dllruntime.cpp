// The few pieces of the C++ runtime conduvia.dll provides itself, so that the statically
// linked runtime brings nothing the module never uses and leaves nothing behind at unload. The
// native module links the system's runtime and needs none of this.
#if defined(_WIN32)

#include <unwind.h>
#include <windows.h>

#include <atomic>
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

// The runtime's per-thread exception data (the exceptions a thread has caught, and how many are in
// flight). The runtime's own keeps it in emulated thread-local storage, whose slot it takes from the
// process the first time a thread throws and never gives back: every load of the module that threw
// once cost the process one of its slots for good. These keep it in a slot the module
// takes when it is loaded and gives back when it is unloaded, with each thread's block freed when the
// thread ends or, for threads still running, at unload.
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

// The calling thread's block; null when it has none yet.
ExceptionData* currentBlock() noexcept { return static_cast<ExceptionData*>(TlsGetValue(gExceptionSlot)); }

// Called as the thread ends: no exception of its is caught or in flight any more.
void freeBlock(ExceptionData* block) noexcept {
    AcquireSRWLockExclusive(&gBlocksLock);
    for (ExceptionData** link = &gBlocks; *link; link = &(*link)->next) {
        if (*link != block) continue;
        *link = block->next;
        break;
    }
    ReleaseSRWLockExclusive(&gBlocksLock);
    HeapFree(GetProcessHeap(), 0, block);
}

void freeAllBlocks() noexcept {
    AcquireSRWLockExclusive(&gBlocksLock);
    ExceptionData* block = gBlocks;
    gBlocks = nullptr;
    ReleaseSRWLockExclusive(&gBlocksLock);
    while (block) {
        ExceptionData* next = block->next;
        HeapFree(GetProcessHeap(), 0, block);
        block = next;
    }
}

}  // namespace

extern "C" __cxxabiv1::__cxa_eh_globals* __cxxabiv1::__cxa_get_globals_fast() noexcept {
    return reinterpret_cast<__cxa_eh_globals*>(currentBlock());
}

// The runtime calls this on every throw and catch and cannot take a failure: a thread that cannot
// get a block (no memory) ends the process, as the runtime's own does.
extern "C" __cxxabiv1::__cxa_eh_globals* __cxxabiv1::__cxa_get_globals() noexcept {
    ExceptionData* block = currentBlock();
    if (block) return reinterpret_cast<__cxa_eh_globals*>(block);
    block = static_cast<ExceptionData*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ExceptionData)));
    if (!block || !TlsSetValue(gExceptionSlot, block)) std::abort();
    AcquireSRWLockExclusive(&gBlocksLock);
    block->next = gBlocks;
    gBlocks = block;
    ReleaseSRWLockExclusive(&gBlocksLock);
    return reinterpret_cast<__cxa_eh_globals*>(block);
}

// The loader calls this under its lock: at load and unload, and as each thread ends. Without a slot
// the module does not load. At process exit (reserved non-null) other threads are gone, perhaps
// holding the lock, and the process's memory goes with it: nothing to do.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            gExceptionSlot = TlsAlloc();
            return gExceptionSlot != TLS_OUT_OF_INDEXES;
        case DLL_THREAD_DETACH:
            if (ExceptionData* block = currentBlock()) freeBlock(block);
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
// once; no lock, nothing to free at unload.
namespace {

// The runtime finds its header right before the thrown object (at object - its size, 16-aligned);
// the room reserved is a multiple of 16 larger than that header: a reference count, ten pointer-
// sized fields and the unwinder's header.
constexpr std::size_t kHeaderRoom = 256;
static_assert(kHeaderRoom % 16 == 0 && kHeaderRoom >= 16 + 10 * sizeof(void*) + sizeof(_Unwind_Exception));

constexpr std::size_t kReserveObjectSize = 64;  // bad_alloc and its kin are one pointer
constexpr int kReserveCount = 8;
alignas(16) unsigned char gReserve[kReserveCount][kHeaderRoom + kReserveObjectSize];
std::atomic<bool> gReserveTaken[kReserveCount];

void* takeReserve(std::size_t thrownSize) noexcept {
    if (thrownSize > kReserveObjectSize) return nullptr;
    for (int i = 0; i < kReserveCount; ++i)
        if (!gReserveTaken[i].exchange(true, std::memory_order_acquire)) return gReserve[i];
    return nullptr;
}

}  // namespace

// No memory for the exception ends the process, as the runtime's own does.
extern "C" void* __cxa_allocate_exception(std::size_t thrownSize) noexcept {
    void* block = std::malloc(kHeaderRoom + thrownSize);
    if (!block) block = takeReserve(thrownSize);
    if (!block) std::terminate();
    std::memset(block, 0, kHeaderRoom);
    return static_cast<unsigned char*>(block) + kHeaderRoom;
}

extern "C" void __cxa_free_exception(void* thrown) noexcept {
    unsigned char* block = static_cast<unsigned char*>(thrown) - kHeaderRoom;
    const auto at = static_cast<std::size_t>(block - &gReserve[0][0]);
    if (block >= &gReserve[0][0] && at < sizeof gReserve) {
        gReserveTaken[at / sizeof gReserve[0]].store(false, std::memory_order_release);
        return;
    }
    std::free(block);
}

#endif  // defined(_WIN32)
