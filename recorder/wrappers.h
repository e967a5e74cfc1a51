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

// The recording while it records; null otherwise (none made, or stopped: every wrapper then
// only forwards).
Recording* recording();

// What the recording does for one call. Out of memory it stops there (the file says so) and the
// call goes on exactly as without recording.
template <class Note>
void note(Note step) noexcept {
    Recording* rec = recording();
    if (!rec) return;
    try {
        step(*rec);
    } catch (...) {
        rec->stop("the recorder ran out of memory");
    }
}

// Set when a wrapper could not be made: from then on objects without a wrapper pass through as
// they are, so that each object keeps the one pointer it was first given out as.
bool& wrappingStopped();

// The per-object wrappers, kept until unload; each is looked up by the object it wraps. Null when
// the object has none and none can be made: the caller then passes the object itself.
template <class Wrapper, class Object>
Wrapper* wrapperFor(Object* object) noexcept {
    static std::map<Object*, std::unique_ptr<Wrapper>>* table = nullptr;
    if (!object) {
        delete table;  // wrapperFor<W, O>(nullptr): the unload
        table = nullptr;
        return nullptr;
    }
    if (table)
        if (const auto found = table->find(object); found != table->end()) return found->second.get();
    if (wrappingStopped()) return nullptr;
    try {
        if (!table) table = new std::map<Object*, std::unique_ptr<Wrapper>>();
        auto made = std::make_unique<Wrapper>(object);
        Wrapper* wrapper = made.get();
        table->emplace(object, std::move(made));
        return wrapper;
    } catch (...) {
        wrappingStopped() = true;
        if (Recording* rec = recording()) rec->stop("the recorder ran out of memory");
        return nullptr;
    }
}

// The wrapper as the object's own interface, or the object itself when it has none.
template <class Wrapper, class Object>
Object* passed(Object* object) noexcept {
    if (!object) return nullptr;
    Wrapper* wrapper = wrapperFor<Wrapper>(object);
    return wrapper ? static_cast<Object*>(wrapper) : object;
}
void forgetWrappers();

// The real module's factory, wrapped. Owns one reference to it and releases it with its own last;
// the real factory itself when no wrapper can be made.
IPluginFactory* wrapFactory(IPluginFactory* real);

// The host context as the module is given it: getService answers the change hub, the idle service
// and the object directory with wrappers, and passes every other service through. Null when no
// wrapper can be made (the module is then given the host's context).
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
