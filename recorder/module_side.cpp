// The module's side as the host and its plug-ins see it through the recorder: the factory, the
// component (IPluginBase, IConduvia, IProjectNotification), each channel and, towards the module,
// each observer. Every call goes to the real object unchanged; its answer comes back unchanged
// and, when it is a plug-in's call made outside any other or straight from inside an observer
// call, becomes a step of the recording (nested in that observer call).
// Guarded by tests/recorder.
#include <map>
#include <new>

#include <conduvia/owned.h>

#include "wrappers.h"

namespace conduvia_recorder {

namespace {

// The claim a plug-in's call acts through; "" when it is not a step (no recording, a call from
// inside another plug-in call or a host event, a channel no open claim holds, no room to record).
std::string stepClaim(const void* channel) noexcept {
    std::string claim;
    note([&](Recording& rec) {
        if (rec.depth == 0) claim = rec.claimFor(channel);
    });
    return claim;
}

class Inside {
public:
    Inside() noexcept : rec_(recording()) {
        if (rec_) ++rec_->depth;
    }
    ~Inside() {
        if (rec_) --rec_->depth;
    }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;

private:
    Recording* rec_;
};

std::string result(tresult code) {
    switch (code) {
        case kResultOk:
            return "\"result\": \"S_OK\", ";
        case kResultFalse:
            return "\"result\": \"S_FALSE\", ";
        case kInvalidArgument:
            return "\"result\": \"E_INVALIDARG\", ";
        case kNotImplemented:
            return "\"result\": \"E_NOTIMPL\", ";
        case kNoInterface:
            return "\"result\": \"E_NOINTERFACE\", ";
        default: {
            char text[40];
            std::snprintf(text, sizeof text, "\"result\": \"0x%08X\", ", static_cast<unsigned>(code));
            return text;
        }
    }
}

std::string on(const std::string& claim, uint32 id) {
    return ", \"claim\": " + quoted(claim) + ", \"id\": " + std::to_string(id);
}

std::u16string textOf(const char16* text) {
    std::u16string out;
    for (int32 i = 0; text && i < P::kTextLength && text[i]; ++i) out += text[i];
    return out;
}

// The plug-in's calls from inside an observer call are the call's own steps, recorded in a frame
// of their own while it runs.
class InsideObserverCall {
public:
    InsideObserverCall() noexcept : rec_(recording()) {
        if (rec_ && !rec_->enterObserverCall()) rec_ = nullptr;
    }
    ~InsideObserverCall() {
        if (rec_) rec_->leaveObserverCall();
    }
    InsideObserverCall(const InsideObserverCall&) = delete;
    InsideObserverCall& operator=(const InsideObserverCall&) = delete;

private:
    Recording* rec_;
};

class ObserverProxy final : public Forwarding<P::IChannelObserver, P::IChannelObserver> {
public:
    using Forwarding::Forwarding;
    tresult queryInterface(const TUID& iid, void** obj) noexcept override { return answer(iid, FUnknown_iid, obj); }
    tresult onParametersChanged(uint32 tag, const P::ParameterChange* changes, int32 count) noexcept override {
#if defined(CONDUVIA_PLANTED_LEAVE_OUT)
        // The planted variant's one difference (tests/recorder only): the first change of this identifier goes unheard.
        static bool leftOut = false;
        if (!leftOut && changes && count > 0 && changes[0].id == CONDUVIA_PLANTED_LEAVE_OUT) {
            leftOut = true;
            return kResultOk;
        }
#endif
        note([&](Recording& rec) {
            HeardCall call{rec.observerName(object_), 0, {}, {}};
            for (int32 i = 0; changes && i < count; ++i) call.changes.push_back({changes[i].id, changes[i].value});
            rec.heard(std::move(call));
        });
        InsideObserverCall inside;
        return object_->onParametersChanged(tag, changes, count);
    }
    tresult onMeterLevels(uint32 tag, const float* levels, int32 count) noexcept override {
        note([&](Recording& rec) { rec.heard({rec.observerName(object_), 1, {}, {}}); });
        InsideObserverCall inside;
        return object_->onMeterLevels(tag, levels, count);
    }
    tresult onChannelClosed(uint32 tag) noexcept override {
        note([&](Recording& rec) { rec.heard({rec.observerName(object_), 2, {}, {}}); });
        InsideObserverCall inside;
        return object_->onChannelClosed(tag);
    }
};

class ChannelWrapper final : public Forwarding<P::IChannel, P::IChannel> {
public:
    using Forwarding::Forwarding;
    tresult queryInterface(const TUID& iid, void** obj) noexcept override { return answer(iid, P::IChannel_iid, obj); }
    tresult getHostChannel(void** hostChannel) noexcept override { return object_->getHostChannel(hostChannel); }
    tresult describeParameter(uint32 id, P::ParameterDescription* description) noexcept override {
        const std::string claim = stepClaim(this);
        const tresult answer = call([&] { return object_->describeParameter(id, description); });
        if (!claim.empty()) note([&](Recording& rec) { rec.pluginStep("describe", on(claim, id), result(answer)); });
        return answer;
    }
    tresult readParameter(uint32 id, double* value) noexcept override {
        const std::string claim = stepClaim(this);
        const tresult answer = call([&] { return object_->readParameter(id, value); });
        if (!claim.empty())
            note([&](Recording& rec) {
                rec.noteChannel(this);
                rec.readStep(claim, id, answer, value ? *value : 0.0);
            });
        return answer;
    }
    tresult writeParameter(uint32 id, double value, int32 editPhase) noexcept override {
        static constexpr const char* kEdits[] = {"begin", "perform", "end"};
        const std::string claim = editPhase >= 0 && editPhase <= 2 ? stepClaim(this) : "";
        const tresult answer = call([&] { return object_->writeParameter(id, value, editPhase); });
        if (!claim.empty())
            note([&](Recording& rec) {
                rec.pluginStep(
                    "write",
                    on(claim, id) + ", \"value\": " + number(value) + ", \"edit\": " + quoted(kEdits[editPhase]),
                    result(answer));
            });
        return answer;
    }
    tresult formatParameter(uint32 id, double value, char16* text) noexcept override {
        Recording* rec = recording();
        const bool outer = rec && rec->depth == 0;
        const tresult answer = call([&] { return object_->formatParameter(id, value, text); });
        if (!outer) return answer;
        note([&](Recording& now) {
            if (now.formatOfRead(this, id, value, answer, textOf(text))) return;
            const std::string claim = now.claimFor(this);
            if (claim.empty()) return;
            std::string found = result(answer);
            if (answer == kResultOk) found += "\"text\": " + quoted(utf8(textOf(text))) + ", ";
            now.pluginStep("format", on(claim, id) + ", \"value\": " + number(value), found);
        });
        return answer;
    }
    tresult parseParameter(uint32 id, const char16* text, double* value) noexcept override {
        const std::string claim = stepClaim(this);
        const tresult answer = call([&] { return object_->parseParameter(id, text, value); });
        if (claim.empty() || !text) return answer;
        note([&](Recording& rec) {
            std::string found = result(answer);
            if (answer == kResultOk && value) found += "\"value\": " + number(*value) + ", ";
            rec.pluginStep("parse", on(claim, id) + ", \"text\": " + quoted(utf8(textOf(text))), found);
        });
        return answer;
    }
    tresult convertValueBackward(uint32 id, double value, double* out) noexcept override {
        return convert("backward", id, value, out, [&] { return object_->convertValueBackward(id, value, out); });
    }
    tresult convertValueForward(uint32 id, double value, double* out) noexcept override {
        return convert("forward", id, value, out, [&] { return object_->convertValueForward(id, value, out); });
    }
    tresult getReservedObject(void** obj) noexcept override { return object_->getReservedObject(obj); }
    tresult reservedOperation() noexcept override { return object_->reservedOperation(); }
    tresult subscribe(P::IChannelObserver* observer, uint64 groups) noexcept override {
        const std::string claim = observer ? stepClaim(this) : std::string();
        std::string name;
        if (observer) note([&](Recording& rec) { name = rec.observerName(observer); });
        const tresult answer = call([&] { return object_->subscribe(observerProxy(observer), groups); });
        if (!claim.empty())
            note([&](Recording& rec) {
                rec.pluginStep("subscribe",
                               ", \"claim\": " + quoted(claim) + ", \"observer\": " + quoted(name) +
                                   ", \"groups\": " + std::to_string(groups),
                               result(answer));
            });
        return answer;
    }
    tresult unsubscribe(P::IChannelObserver* observer) noexcept override {
        const std::string claim = observer ? stepClaim(this) : std::string();
        std::string name;
        if (observer) note([&](Recording& rec) { name = rec.observerName(observer); });
        const tresult answer = call([&] { return object_->unsubscribe(observerProxy(observer)); });
        if (!claim.empty())
            note([&](Recording& rec) {
                rec.pluginStep("unsubscribe", ", \"claim\": " + quoted(claim) + ", \"observer\": " + quoted(name),
                               result(answer));
            });
        return answer;
    }

private:
    template <class Call>
    static tresult call(Call forward) {
        Inside inside;
        return forward();
    }
    template <class Call>
    tresult convert(const char* direction, uint32 id, double value, double* out, Call forward) {
        const std::string claim = stepClaim(this);
        const tresult answer = call(forward);
        if (claim.empty()) return answer;
        note([&](Recording& rec) {
            std::string found = result(answer);
            if (answer == kResultOk && out) found += "\"value\": " + number(*out) + ", ";
            rec.pluginStep("convert",
                           on(claim, id) + ", \"value\": " + number(value) + ", \"direction\": " + quoted(direction),
                           found);
        });
        return answer;
    }
};

// Wrapped channel pointer -> the module's: releaseChannel is given a pointer it must only compare.
std::map<const void*, P::IChannel*>& channelsByWrapper() {
    static std::map<const void*, P::IChannel*> table;
    return table;
}

// The channel as the plug-in is given it: its wrapper, known to releaseChannel, or without room
// for both the channel itself.
P::IChannel* channelWrapper(P::IChannel* channel) noexcept {
    if (!channel) return nullptr;
    ChannelWrapper* wrapper = wrapperFor<ChannelWrapper>(channel);
    if (!wrapper) return channel;
    auto& known = channelsByWrapper();
    if (known.count(wrapper)) return wrapper;
    if (wrappingStopped()) return channel;  // made once but never known: never given out
    try {
        known.emplace(wrapper, channel);
        return wrapper;
    } catch (...) {
        // A wrapper releaseChannel would not know: it stays unused and the channel goes out as it is.
        wrappingStopped() = true;
        if (Recording* rec = recording()) rec->stop("the recorder ran out of memory");
        return channel;
    }
}

class Component final : public IPluginBase, public P::IConduvia, public IProjectNotification, public Counted {
public:
    explicit Component(FUnknown* real) : real_(real) {
        void* out = nullptr;
        if (real->queryInterface(IPluginBase_iid, &out) >= kResultOk)
            base_ = Owned<IPluginBase>(static_cast<IPluginBase*>(out));
        out = nullptr;
        if (real->queryInterface(P::IConduvia_iid, &out) >= kResultOk)
            service_ = Owned<P::IConduvia>(static_cast<P::IConduvia*>(out));
        out = nullptr;
        if (real->queryInterface(IProjectNotification_iid, &out) >= kResultOk)
            notification_ = Owned<IProjectNotification>(static_cast<IProjectNotification*>(out));
    }

    tresult queryInterface(const TUID& iid, void** obj) noexcept override {
        if (!obj) return kInvalidArgument;
        void* face = nullptr;
        if (iid == FUnknown_iid || (iid == IPluginBase_iid && base_)) face = static_cast<IPluginBase*>(this);
        if (iid == P::IConduvia_iid && service_) face = static_cast<P::IConduvia*>(this);
        if (iid == IProjectNotification_iid && notification_) face = static_cast<IProjectNotification*>(this);
        if (!face) return real_->queryInterface(iid, obj);
        addRefCounted();
        *obj = face;
        return kResultOk;
    }
    uint32 addRef() noexcept override { return addRefCounted(); }
    uint32 release() noexcept override { return releaseCounted(); }

    tresult initialize(FUnknown* context) noexcept override {
        Recording* rec = recording();
        void* provider = nullptr;
        if (rec && context && context->queryInterface(IHostServiceProvider_iid, &provider) >= 0 && provider) {
            rec->useContext(static_cast<IHostServiceProvider*>(provider));
            static_cast<FUnknown*>(provider)->release();
        }
        Owned<FUnknown> wrapped(wrapContext(context));
        tresult answer;
        {
            Inside inside;
            answer = base_->initialize(wrapped ? wrapped.get() : context);
        }
        const bool first = ++initializations_ == 1;
        note([&](Recording& now) { now.initializeCalled(answer, first); });
        return answer;
    }
    tresult terminate() noexcept override {
        tresult answer;
        {
            Inside inside;
            answer = base_->terminate();
        }
        note([&](Recording& rec) { rec.terminateCalled(answer); });
        return answer;
    }

    P::IChannel* acquireChannel(IPlugInstance* instance) noexcept override {
        bool named = false;
        std::string plugin;
        note([&](Recording& rec) {
            if (rec.depth == 0) rec.acquire(instance, named, plugin);
        });
        P::IChannel* channel;
        {
            Inside inside;
            channel = service_->acquireChannel(instance);
        }
        P::IChannel* wrapped = channelWrapper(channel);
        void* hostChannel = nullptr;
        if (named && channel) channel->getHostChannel(&hostChannel);  // the recording's own look
        if (named) note([&](Recording& rec) { rec.acquired(wrapped, plugin, wrapped != nullptr, hostChannel); });
        return wrapped;
    }
    int32 reserved() noexcept override { return service_->reserved(); }
    tresult releaseChannel(P::IChannel* channel) noexcept override {
        const auto found = channelsByWrapper().find(channel);
        if (found == channelsByWrapper().end()) return service_->releaseChannel(channel);
        const std::string claim = stepClaim(channel);
        tresult answer;
        {
            Inside inside;
            answer = service_->releaseChannel(found->second);
        }
        if (!claim.empty()) note([&](Recording& rec) { rec.released(channel, answer); });
        return answer;
    }

    void onProjectNotice1() noexcept override {
        notice(1, [&] { notification_->onProjectNotice1(); });
    }
    void onProjectNotice2() noexcept override {
        notice(2, [&] { notification_->onProjectNotice2(); });
    }
    void onProjectNotice3() noexcept override {
        notice(3, [&] { notification_->onProjectNotice3(); });
    }
    void onProjectNotice4() noexcept override {
        notice(4, [&] { notification_->onProjectNotice4(); });
    }
    int32 onProjectNotice5() noexcept override {
        int32 answer = 0;
        notice(5, [&] { answer = notification_->onProjectNotice5(); });
        return answer;
    }

private:
    template <class Call>
    void notice(int number, Call forward) {
        Recording* rec = recording();
        const bool outer = rec && rec->depth == 0;
        if (outer) note([&](Recording& now) { now.hostStep("notice", ", \"number\": " + std::to_string(number)); });
        {
            Inside inside;
            forward();
        }
        if (!outer) return;
        note([&](Recording& now) {
            if (number == 2) now.closeAllClaims();
            now.hostDone();
        });
    }

    Owned<FUnknown> real_;
    Owned<IPluginBase> base_;
    Owned<P::IConduvia> service_;
    Owned<IProjectNotification> notification_;
    int initializations_ = 0;
};

class Factory;
// The factory wrapper handed out while it lives (borrowed; it clears this when it goes), so that
// every GetPluginFactory gives the one factory, as the module gives its one.
Factory* gFactory = nullptr;

class Factory final : public IPluginFactory3, public Counted {
public:
    ~Factory() override {
        if (gFactory == this) gFactory = nullptr;
    }
    bool wraps(const IPluginFactory* real) const { return real_.get() == real; }
    explicit Factory(IPluginFactory* real) : real_(real) {
        void* out = nullptr;
        if (real->queryInterface(IPluginFactory2_iid, &out) >= kResultOk)
            real2_ = Owned<IPluginFactory2>(static_cast<IPluginFactory2*>(out));
        out = nullptr;
        if (real->queryInterface(IPluginFactory3_iid, &out) >= kResultOk)
            real3_ = Owned<IPluginFactory3>(static_cast<IPluginFactory3*>(out));
    }
    tresult queryInterface(const TUID& iid, void** obj) noexcept override {
        if (!obj) return kInvalidArgument;
        const bool mine = iid == FUnknown_iid || iid == IPluginFactory_iid || (iid == IPluginFactory2_iid && real2_) ||
                          (iid == IPluginFactory3_iid && real3_);
        if (!mine) return real_->queryInterface(iid, obj);
        addRefCounted();
        *obj = static_cast<IPluginFactory3*>(this);
        return kResultOk;
    }
    uint32 addRef() noexcept override { return addRefCounted(); }
    uint32 release() noexcept override { return releaseCounted(); }

    tresult fillFactoryDescription(FactoryDescription* description) noexcept override {
        return real_->fillFactoryDescription(description);
    }
    int32 classCount() noexcept override { return real_->classCount(); }
    tresult fillClassDescription(int32 index, ClassDescription* description) noexcept override {
        return real_->fillClassDescription(index, description);
    }
    // The module's component is wrapped whatever interface is asked for; anything else it makes
    // passes through.
    tresult makeInstance(const TUID* classId, const TUID* iid, void** obj) noexcept override {
        if (!obj || !classId || !iid) return real_->makeInstance(classId, iid, obj);
        void* made = nullptr;
        const tresult answer = real_->makeInstance(classId, &FUnknown_iid, &made);
        if (answer != kResultOk || !made) return real_->makeInstance(classId, iid, obj);
        Owned<FUnknown> real(static_cast<FUnknown*>(made));
        void* probe = nullptr;
        if (real->queryInterface(P::IConduvia_iid, &probe) < kResultOk || !probe)
            return real_->makeInstance(classId, iid, obj);
        static_cast<FUnknown*>(probe)->release();
        auto* component = new (std::nothrow) Component(real.get());
        if (!component) {
            // No room for the wrapper: the module's own component, as without recording.
            if (Recording* rec = recording()) rec->stop("the recorder ran out of memory");
            return real_->makeInstance(classId, iid, obj);
        }
        static_cast<void>(real.abandon());  // the component holds that reference now
        const tresult asked = component->queryInterface(*iid, obj);
        component->release();  // the creator's; the caller keeps what queryInterface added
        if (asked != kResultOk) *obj = nullptr;
        return asked == kResultOk ? kResultOk : kNoInterface;
    }
    tresult fillClassDescriptionEx(int32 index, ClassDescriptionEx* description) noexcept override {
        return real2_ ? real2_->fillClassDescriptionEx(index, description) : kNotImplemented;
    }
    tresult fillClassDescriptionWide(int32 index, ClassDescriptionWide* description) noexcept override {
        return real3_ ? real3_->fillClassDescriptionWide(index, description) : kNotImplemented;
    }
    tresult receiveHostContext(FUnknown* context) noexcept override {
        if (!real3_) return kNotImplemented;
        Owned<FUnknown> wrapped(wrapContext(context));
        return real3_->receiveHostContext(wrapped ? wrapped.get() : context);
    }

private:
    Owned<IPluginFactory> real_;
    Owned<IPluginFactory2> real2_;
    Owned<IPluginFactory3> real3_;
};

}  // namespace

P::IChannelObserver* observerProxy(P::IChannelObserver* observer) { return passed<ObserverProxy>(observer); }

IPluginFactory* wrapFactory(IPluginFactory* real) {
    if (!real) return nullptr;
    if (gFactory && gFactory->wraps(real)) {
        real->release();  // the wrapper holds one already
        gFactory->addRef();
        return gFactory;
    }
    auto* factory = new (std::nothrow) Factory(real);
    if (factory) return gFactory = factory;
    if (Recording* rec = recording()) rec->stop("the recorder ran out of memory");
    return real;  // the module's own factory, with the reference the module gave
}

void forgetModuleWrappers() {
    wrapperFor<ObserverProxy, P::IChannelObserver>(nullptr);
    wrapperFor<ChannelWrapper, P::IChannel>(nullptr);
    channelsByWrapper().clear();
}

}  // namespace conduvia_recorder
