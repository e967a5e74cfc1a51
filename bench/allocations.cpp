// Counts every allocation made through the global operator new while counting is on. Natively
// the loaded module's operator new resolves to these (the program exports them), so the module's
// allocations are counted with the host's. The Windows module links its own runtime: there
// nothing is replaced and nothing counted.
#include "allocations.h"

#include <cstdlib>
#include <new>

namespace bench {
namespace {
bool gCounting = false;
long gAllocations = 0;
}  // namespace

long allocationsSoFar() noexcept { return gAllocations; }
void countAllocations(bool on) noexcept { gCounting = on; }

}  // namespace bench

#if !defined(_WIN32)
namespace {
void* allocate(std::size_t size) {
    if (bench::gCounting) ++bench::gAllocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    if (bench::gCounting) ++bench::gAllocations;
    const auto align = static_cast<std::size_t>(alignment);
    if (void* p = std::aligned_alloc(align, (size + align) / align * align)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
#endif
