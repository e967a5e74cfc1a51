// The objects the recorder puts between the host and the real module. Each forwards every call
// unchanged and tells the recording what passed; none changes an answer.
//
// Identity: a wrapper answers queryInterface for the interfaces it wraps with itself (FUnknown
// included), so the host's and the module's pointer comparisons and keys hold; there is one
// wrapper per wrapped object (channel, observer, dependent, idle handler, gain listener, mixer
// node), made on first sight and kept until the recorder unloads, so the same object always gives
// the same pointer. Those per-object wrappers forward addRef and release to the object they
// stand for: its lifetime stays exactly what the host and the module make it. Host values that
// identify objects (getHostChannel, the IPlugInstance, host channel nodes) pass through untouched.
// Host thread only. Guarded by tests/recorder.
#pragma once

#include <atomic>
#include <map>
#include <memory>

#include <conduvia/conduvia.h>

#include "recording.h"

namespace conduvia_recorder {

// The recording, when one is made; null otherwise (every wrapper then only forwards).
Recording* recording();

// The per-object wrappers, kept until unload; each is looked up by the object it wraps.
template <class Wrapper, class Object>
Wrapper* wrapperFor(Object* object) {
    static std::map<Object*, std::unique_ptr<Wrapper>>* table = nullptr;
    if (!object) {
        delete table;  // wrapperFor<W, O>(nullptr): the unload
        table = nullptr;
        return nullptr;
    }
    if (!table) table = new std::map<Object*, std::unique_ptr<Wrapper>>();
    auto& slot = (*table)[object];
    if (!slot) slot = std::make_unique<Wrapper>(object);
    return slot.get();
}
void forgetWrappers();

// The real module's factory, wrapped. Owns one reference to it and releases it with its own last.
IPluginFactory* wrapFactory(IPluginFactory* real);

// The host context as the module is given it: getService answers the change hub, the idle service
// and the object directory with wrappers, and passes every other service through.
FUnknown* wrapContext(FUnknown* real);

// What the module's component is given for an IChannelObserver.
P::IChannelObserver* observerProxy(P::IChannelObserver* observer);

// Per-object wrapper base: addRef and release go to the wrapped object.
template <class Face, class Object>
class Forwarding : public Face {
public:
    explicit Forwarding(Object* object) : object_(object) {}
    uint32 addRef() noexcept override { return object_->addRef(); }
    uint32 release() noexcept override { return object_->release(); }
    Object* object() const { return object_; }

protected:
    tresult answer(const TUID& iid, const TUID& own, void** obj) noexcept {
        if (!obj) return kInvalidArgument;
        if (iid == own || iid == FUnknown_iid) {
            addRef();
            *obj = static_cast<Face*>(this);
            return kResultOk;
        }
        return object_->queryInterface(iid, obj);
    }

    Object* object_;
};

// Self-owned wrapper base with its own count: the wrapped service's reference goes with the last.
class Counted {
public:
    virtual ~Counted() = default;
    uint32 addRefCounted() { return ++refs_; }
    uint32 releaseCounted() {
        const uint32 left = --refs_;
        if (left == 0) delete this;
        return left;
    }

private:
    std::atomic<uint32> refs_{1};
};

}  // namespace conduvia_recorder
