// Owned<T>: holds one counted reference on an interface and releases it once. For plug-ins, hosts
// and tests alike: whatever queryInterface, acquireChannel's extra references or a factory hand
// out goes straight into one. Move-only; one thread at a time per holder. Like the rest of the
// interfaces it needs no standard library header.
#pragma once

#include "funknown.h"

namespace Korvane {

template <class T>
class Owned {
public:
    Owned() noexcept = default;
    // Takes over a reference the caller already owns (one that queryInterface or makeInstance
    // handed out); the holder releases it.
    explicit Owned(T* adopted) noexcept : ptr(adopted) {}
    static Owned adopt(T* owned) noexcept { return Owned(owned); }
    // Takes a reference of its own on a borrowed pointer (null gives an empty holder).
    static Owned share(T* borrowed) noexcept {
        if (borrowed) borrowed->addRef();
        return Owned(borrowed);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&& other) noexcept : ptr(other.ptr) { other.ptr = nullptr; }
    Owned& operator=(Owned&& other) noexcept {
        if (this == &other) return *this;
        T* taken = other.ptr;
        other.ptr = nullptr;
        reset(taken);
        return *this;
    }
    ~Owned() { reset(); }

    // Releases the held reference, if any, and adopts the new one.
    void reset(T* adopted = nullptr) noexcept {
        T* old = ptr;
        ptr = adopted;
        if (old) old->release();
    }
    // Gives the reference up without releasing it: the caller now owns it, or leaks it on purpose.
    [[nodiscard]] T* abandon() noexcept {
        T* given = ptr;
        ptr = nullptr;
        return given;
    }
    T* get() const noexcept { return ptr; }
    T* operator->() const noexcept { return ptr; }
    T& operator*() const noexcept { return *ptr; }
    explicit operator bool() const noexcept { return ptr != nullptr; }

private:
    T* ptr = nullptr;
};

// The object's interface iid in a holder, or an empty holder. Only S_OK counts: an object that
// does not implement iid answers E_NOINTERFACE, and any other answer leaves *obj unusable.
template <class T>
Owned<T> queryOwned(FUnknown* object, const TUID& iid) noexcept {
    if (!object) return {};
    void* out = nullptr;
    if (object->queryInterface(iid, &out) != kResultOk || !out) return {};
    return Owned<T>(static_cast<T*>(out));
}

}  // namespace Korvane
