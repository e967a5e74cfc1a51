// The host's side as the real module sees it through the recorder: the context and three of its
// services wrapped, so that the hub's update calls, the idle ticks and the mixer gain's changes
// pass the recording on their way to the module. Every other service, node and parameter is the
// host's own object. Guarded by tests/recorder.
#include <new>

#include <conduvia/owned.h>

#include "wrappers.h"

namespace conduvia_recorder {

namespace {

// Each host event the module receives is a step, unless it comes inside another call (a plug-in's
// write that the host reports back, say): that call's expect then holds what it caused.
template <class Call>
void hostEvent(auto begin, Call call, bool tick = false) {
    Recording* rec = recording();
    const bool outer = rec && rec->depth == 0;
    if (outer) note(begin);
    if (rec) ++rec->depth;
    call();
    if (rec) --rec->depth;
    if (!outer) return;
    note([&](Recording& now) {
        if (tick)
            now.tickDone();
        else
            now.hostDone();
    });
}

class DependentProxy final : public Forwarding<IDependent, IDependent> {
public:
    using Forwarding::Forwarding;
    tresult queryInterface(const TUID& iid, void** obj) noexcept override { return answer(iid, IDependent_iid, obj); }
    void update(FUnknown* changed, int32 message) noexcept override {
        hostEvent([&](Recording& rec) { rec.changed(changed, message); }, [&] { object_->update(changed, message); });
    }
};

class IdleProxy final : public Forwarding<IIdleHandler, IIdleHandler> {
public:
    using Forwarding::Forwarding;
    tresult queryInterface(const TUID& iid, void** obj) noexcept override { return answer(iid, IIdleHandler_iid, obj); }
    void onIdle() noexcept override {
        hostEvent([](Recording& rec) { rec.tick(); }, [&] { object_->onIdle(); }, true);
        // After the module's handler, so that the disk delays none of its calls.
        note([](Recording& rec) { rec.save(); });
    }
};

class GainListenerProxy final : public Forwarding<IMixerGainPropertyNotification, IMixerGainPropertyNotification> {
public:
    using Forwarding::Forwarding;
    tresult queryInterface(const TUID& iid, void** obj) noexcept override {
        return answer(iid, IMixerGainPropertyNotification_iid, obj);
    }
    tresult onGainPropertyChanged(double value) noexcept override {
        tresult result = kResultOk;
        hostEvent([&](Recording& rec) { rec.hostStep("gain", ", \"value\": " + number(value)); },
                  [&] { result = object_->onGainPropertyChanged(value); });
        return result;
    }
    tresult onGainPropertyDetach() noexcept override { return object_->onGainPropertyDetach(); }
};

// The services below are the recorder's own objects with their own count; each holds one
// reference to the host's service and gives it back with its last.
template <class Face>
class Service : public Face, public Counted {
public:
    Service(Face* real, const TUID& iid) : real_(real), iid_(iid) {}
    tresult queryInterface(const TUID& iid, void** obj) noexcept override {
        if (!obj) return kInvalidArgument;
        if (iid == iid_ || iid == FUnknown_iid) {
            addRef();
            *obj = static_cast<Face*>(this);
            return kResultOk;
        }
        return real_->queryInterface(iid, obj);
    }
    uint32 addRef() noexcept override { return addRefCounted(); }
    uint32 release() noexcept override { return releaseCounted(); }

protected:
    Owned<Face> real_;
    TUID iid_;
};

// One wrapper per host service, made the first time the module asks for it and kept (with one
// reference) until unload, so that what the module registers through one getService it finds
// through the next. Without room for it the host's service itself, then and every later time.
template <class Wrapper, class Face>
struct ServiceWrapper {
    static inline Face* real = nullptr;  // compared only; the wrapper holds the reference
    static inline Wrapper* wrapper = nullptr;

    static Face* of(Face* service) noexcept {
        if (service == real) {
            if (!wrapper) return service;
            wrapper->addRef();
            service->release();  // the wrapper holds one already
            return wrapper;
        }
        auto* made = new (std::nothrow) Wrapper(service);
        if (!made && recording()) recording()->stop("the recorder ran out of memory");
        if (!real) {
            real = service;
            wrapper = made;
            if (made) made->addRef();  // the table's
        }
        return made ? static_cast<Face*>(made) : service;
    }
    static void forget() noexcept {
        if (wrapper) wrapper->release();
        wrapper = nullptr;
        real = nullptr;
    }
};

template <class Wrapper, class Face>
Face* withWrapper(Face* real) noexcept {
    return ServiceWrapper<Wrapper, Face>::of(real);
}

class Hub final : public Service<IChangeHub> {
public:
    explicit Hub(IChangeHub* real) : Service(real, IChangeHub_iid) {}
    tresult registerDependent(FUnknown* object, IDependent* dependent) noexcept override {
        return real_->registerDependent(object, passed<DependentProxy>(dependent));
    }
    tresult unregisterDependent(FUnknown* object, IDependent* dependent) noexcept override {
        return real_->unregisterDependent(object, passed<DependentProxy>(dependent));
    }
};

class Idle final : public Service<IHostIdleService> {
public:
    explicit Idle(IHostIdleService* real) : Service(real, IHostIdleService_iid) {}
    tresult addIdleHandler(IIdleHandler* handler) noexcept override {
        return real_->addIdleHandler(passed<IdleProxy>(handler));
    }
    tresult removeIdleHandler(IIdleHandler* handler) noexcept override {
        return real_->removeIdleHandler(passed<IdleProxy>(handler));
    }
    uint32 currentTime() noexcept override { return real_->currentTime(); }
};

class Gain final : public Service<IMixerGainProperty> {
public:
    explicit Gain(IMixerGainProperty* real) : Service(real, IMixerGainProperty_iid) {}
    tresult getValue(double* value) noexcept override { return real_->getValue(value); }
    tresult addListener(IMixerGainPropertyNotification* listener) noexcept override {
        return real_->addListener(passed<GainListenerProxy>(listener));
    }
    tresult removeListener(IMixerGainPropertyNotification* listener) noexcept override {
        return real_->removeListener(passed<GainListenerProxy>(listener));
    }
};

// The node whose IMixerGainProperty the module listens to. Its children are the host's own.
class MixerNode final : public Forwarding<IHostNode, IHostNode> {
public:
    using Forwarding::Forwarding;
    tresult queryInterface(const TUID& iid, void** obj) noexcept override {
        if (obj && iid == IMixerGainProperty_iid) {
            void* real = nullptr;
            const tresult result = object_->queryInterface(iid, &real);
            if (result < 0 || !real) return result;  // any answer >= 0 hands out the property
            *obj = withWrapper<Gain>(static_cast<IMixerGainProperty*>(real));
            return result;
        }
        return answer(iid, FUnknown_iid, obj);
    }
    const char* name() noexcept override { return object_->name(); }
    IHostParameter* findMember(const char* key) noexcept override { return object_->findMember(key); }
    int32 childCount() noexcept override { return object_->childCount(); }
    IHostNode* child(int32 index) noexcept override { return object_->child(index); }
};

class Directory final : public Service<IHostObjectDirectory> {
public:
    explicit Directory(IHostObjectDirectory* real) : Service(real, IHostObjectDirectory_iid) {}
    IHostNode* findObject(const char* name, int32 flags) noexcept override {
        IHostNode* node = real_->findObject(name, flags);
        if (!node) return nullptr;
        void* gain = nullptr;
        if (node->queryInterface(IMixerGainProperty_iid, &gain) < 0 || !gain) return node;
        static_cast<FUnknown*>(gain)->release();
        return passed<MixerNode>(node);
    }
};

class Context final : public Service<IHostServiceProvider> {
public:
    explicit Context(IHostServiceProvider* real) : Service(real, IHostServiceProvider_iid) {}
    tresult getService(const TUID& iid, void** obj) noexcept override {
        const tresult result = real_->getService(iid, obj);
        if (result < 0 || !obj || !*obj) return result;
        if (iid == IChangeHub_iid) *obj = withWrapper<Hub>(static_cast<IChangeHub*>(*obj));
        if (iid == IHostIdleService_iid) *obj = withWrapper<Idle>(static_cast<IHostIdleService*>(*obj));
        if (iid == IHostObjectDirectory_iid) *obj = withWrapper<Directory>(static_cast<IHostObjectDirectory*>(*obj));
        return result;
    }
};

}  // namespace

FUnknown* wrapContext(FUnknown* real) {
    void* provider = nullptr;
    if (!real || real->queryInterface(IHostServiceProvider_iid, &provider) < 0 || !provider) return nullptr;
    auto* host = static_cast<IHostServiceProvider*>(provider);
    if (auto* context = new (std::nothrow) Context(host)) return static_cast<IHostServiceProvider*>(context);
    host->release();
    if (Recording* rec = recording()) rec->stop("the recorder ran out of memory");
    return nullptr;
}

void forgetHostWrappers() {
    wrapperFor<DependentProxy, IDependent>(nullptr);
    wrapperFor<IdleProxy, IIdleHandler>(nullptr);
    wrapperFor<GainListenerProxy, IMixerGainPropertyNotification>(nullptr);
    wrapperFor<MixerNode, IHostNode>(nullptr);
    ServiceWrapper<Hub, IChangeHub>::forget();
    ServiceWrapper<Idle, IHostIdleService>::forget();
    ServiceWrapper<Directory, IHostObjectDirectory>::forget();
    ServiceWrapper<Gain, IMixerGainProperty>::forget();
}

}  // namespace conduvia_recorder
