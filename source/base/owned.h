// Owned<T>: the one holder of a counted interface reference obtained from queryInterface,
// getService, findMember or meterChannel. Move-only; releases once.
#pragma once

#include <utility>

#include "conduvia/funknown.h"

namespace Korvane {

template <class T>
class Owned {
public:
    Owned() noexcept = default;
    // Adopts a reference the caller already owns.
    explicit Owned(T* adopted) noexcept : ptr(adopted) {}
    // Takes a reference of its own on a borrowed pointer (null gives an empty holder).
    static Owned share(T* borrowed) noexcept {
        if (borrowed) borrowed->addRef();
        return Owned(borrowed);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&& other) noexcept : ptr(std::exchange(other.ptr, nullptr)) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) reset(std::exchange(other.ptr, nullptr));
        return *this;
    }
    ~Owned() { reset(); }

    // Releases the held reference, if any, and adopts the new one.
    void reset(T* adopted = nullptr) noexcept {
        T* old = std::exchange(ptr, adopted);
        if (old) old->release();
    }
    // Gives the reference up without releasing it: the caller now owns it, or leaks it on purpose.
    [[nodiscard]] T* abandon() noexcept { return std::exchange(ptr, nullptr); }
    T* get() const noexcept { return ptr; }
    T* operator->() const noexcept { return ptr; }
    explicit operator bool() const noexcept { return ptr != nullptr; }

private:
    T* ptr = nullptr;
};

// queryInterface into an owning holder; any answer but kResultOk counts as no object.
template <class T>
Owned<T> queryOwned(FUnknown* object, const TUID& iid) noexcept {
    if (!object) return {};
    void* out = nullptr;
    if (object->queryInterface(iid, &out) != kResultOk) return {};
    return Owned<T>(static_cast<T*>(out));
}

// Same contract for a service provider's getService.
template <class T, class Provider>
Owned<T> getServiceOwned(Provider* provider, const TUID& iid) noexcept {
    if (!provider) return {};
    void* out = nullptr;
    if (provider->getService(iid, &out) != kResultOk) return {};
    return Owned<T>(static_cast<T*>(out));
}

}  // namespace Korvane
