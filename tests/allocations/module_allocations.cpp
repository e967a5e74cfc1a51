#include "module_allocations.h"

#include "module_patches.h"

#include <cstdlib>
#include <cstring>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#endif

namespace allocations {

namespace {

bool gArmed = false;
std::uint64_t gFailAt = 0;
bool gOnward = false;  // every allocation from the gFailAt-th on fails
std::uint64_t gCounted = 0;
std::uint64_t gFailed = 0;

// True when this allocation of the module's must fail.
bool failNext() noexcept {
    if (!gArmed) return false;
    ++gCounted;
    if (gFailAt == 0 || gCounted < gFailAt || (!gOnward && gCounted != gFailAt)) return false;
    ++gFailed;
    return true;
}

void reset(std::uint64_t failAt, bool onward) noexcept {
    gFailAt = failAt, gOnward = onward, gCounted = 0, gFailed = 0;
}

#if defined(_WIN32)

using Malloc = void* (*)(std::size_t);
void** gSlot = nullptr;  // the module's import table entry for malloc, while patched
Malloc gOriginal = nullptr;

void* moduleMalloc(std::size_t size) { return failNext() ? nullptr : gOriginal(size); }

}  // namespace

bool arm(const void* inModule, std::uint64_t failAt, bool onward) {
    disarm();
    reset(failAt, onward);
    HMODULE handle = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(inModule), &handle))
        return false;
    void** slot = importSlot(handle, "msvcrt.dll", "malloc");
    if (!slot) return false;
    gOriginal = reinterpret_cast<Malloc>(*slot);
    if (!writeImportSlot(slot, reinterpret_cast<void*>(&moduleMalloc))) return false;
    gSlot = slot;
    gArmed = true;
    return true;
}

void disarm() {
    gArmed = false;
    if (gSlot) writeImportSlot(gSlot, reinterpret_cast<void*>(gOriginal));
    gSlot = nullptr;
}

#else

// The module's image: from its first loaded segment to the end of its last.
std::uintptr_t gImageBegin = 0;
std::uintptr_t gImageEnd = 0;

struct Search {
    std::uintptr_t address;
    std::uintptr_t begin = 0, end = 0;
};

int findImage(dl_phdr_info* info, std::size_t, void* data) {
    auto* search = static_cast<Search*>(data);
    std::uintptr_t begin = UINTPTR_MAX, end = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD) continue;
        const std::uintptr_t at = info->dlpi_addr + header.p_vaddr;
        if (at < begin) begin = at;
        if (at + header.p_memsz > end) end = at + header.p_memsz;
    }
    if (search->address < begin || search->address >= end) return 0;
    search->begin = begin, search->end = end;
    return 1;
}

// Every operator new of the process comes here; only the module's calls count.
bool moduleCallFails(const void* caller) noexcept {
    const auto at = reinterpret_cast<std::uintptr_t>(caller);
    return gArmed && at >= gImageBegin && at < gImageEnd && failNext();
}

void* allocate(std::size_t size) noexcept { return std::malloc(size ? size : 1); }

}  // namespace

bool arm(const void* inModule, std::uint64_t failAt, bool onward) {
    disarm();
    reset(failAt, onward);
    Search search{reinterpret_cast<std::uintptr_t>(inModule)};
    if (!search.address || !dl_iterate_phdr(&findImage, &search)) return false;
    gImageBegin = search.begin, gImageEnd = search.end;
    gArmed = true;
    return true;
}

void disarm() { gArmed = false; }

}  // namespace allocations

// The replaceable allocation functions of the whole program. noinline keeps the caller's return
// address the module's.
[[gnu::noinline]] void* operator new(std::size_t size) {
    void* block = allocations::moduleCallFails(__builtin_return_address(0)) ? nullptr : allocations::allocate(size);
    if (!block) throw std::bad_alloc();
    return block;
}
[[gnu::noinline]] void* operator new[](std::size_t size) {
    void* block = allocations::moduleCallFails(__builtin_return_address(0)) ? nullptr : allocations::allocate(size);
    if (!block) throw std::bad_alloc();
    return block;
}
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocations::moduleCallFails(__builtin_return_address(0)) ? nullptr : allocations::allocate(size);
}
[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocations::moduleCallFails(__builtin_return_address(0)) ? nullptr : allocations::allocate(size);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace allocations {

#endif

std::uint64_t counted() { return gCounted; }
std::uint64_t failed() { return gFailed; }

}  // namespace allocations
