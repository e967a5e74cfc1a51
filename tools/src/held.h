// Ownership of the references the program obtains from the module.
#pragma once

#include <memory>

#include <conduvia/funknown.h>

namespace conduvia_host {

// Releases the one reference it holds, once, when it goes or is reset.
struct Releaser {
    void operator()(Korvane::FUnknown* object) const noexcept { object->release(); }
};
template <class Interface>
using Held = std::unique_ptr<Interface, Releaser>;

// The object's interface iid with its reference, or empty when the object does not answer it.
template <class Interface>
Held<Interface> query(Korvane::FUnknown& object, const Korvane::TUID& iid) {
    void* found = nullptr;
    if (object.queryInterface(iid, &found) != Korvane::kResultOk) return nullptr;
    return Held<Interface>(static_cast<Interface*>(found));
}

}  // namespace conduvia_host
