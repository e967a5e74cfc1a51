// Module files that misbehave at their entry points, for the exit statuses that the real module
// never earns:
//   FAKE_NO_FACTORY  GetPluginFactory answers null: against the contract, exit 1;
//   FAKE_NO_ENTRY    no GetPluginFactory and no ExitDll: not a module, exit 3;
//   FAKE_LEAK        a service that keeps the host context's reference it took in initialize, and
//                    finds no channel: the accounting lists the reference, exit 1.
#include <conduvia/conduvia.h>

#if defined(_WIN32)
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

using namespace Korvane;
namespace P = Korvane::Kep::Pellacor;

// Objects that live as long as the module; their counts only answer.
class Conduvia final : public P::IConduvia {
public:
    tresult queryInterface(const TUID&, void** obj) override {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    P::IChannel* acquireChannel(IPlugInstance*) override { return nullptr; }
    int32 reserved() override { return 0; }
    tresult releaseChannel(P::IChannel*) override { return kResultFalse; }
} conduvia;

class Service final : public IPluginBase {
public:
    tresult queryInterface(const TUID& iid, void** obj) override {
        *obj = iid == P::IConduvia_iid ? static_cast<void*>(&conduvia) : iid == IPluginBase_iid ? this : nullptr;
        return *obj ? kResultOk : kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    // Takes the provider's reference and never gives it back.
    tresult initialize(FUnknown* context) override {
        void* provider = nullptr;
        return context->queryInterface(IHostServiceProvider_iid, &provider);
    }
    tresult terminate() override { return kResultOk; }
} service;

class Factory final : public IPluginFactory {
public:
    tresult queryInterface(const TUID& iid, void** obj) override {
        *obj = iid == IPluginFactory_iid || iid == FUnknown_iid ? this : nullptr;
        return *obj ? kResultOk : kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    tresult fillFactoryDescription(FactoryDescription* description) override {
        *description = {};
        return kResultOk;
    }
    int32 classCount() override { return 1; }
    tresult fillClassDescription(int32, ClassDescription* description) override {
        *description = {};
        description->classId = kConduviaClassId;
        return kResultOk;
    }
    tresult makeInstance(const TUID*, const TUID* iid, void** obj) override {
        return service.queryInterface(*iid, obj);
    }
} factory [[maybe_unused]];  // only FAKE_LEAK hands it out

}  // namespace

FAKE_EXPORT bool InitDll() { return true; }

#if !defined(FAKE_NO_ENTRY)
FAKE_EXPORT bool ExitDll() { return true; }
FAKE_EXPORT IPluginFactory* GetPluginFactory() {
#if defined(FAKE_LEAK)
    return &factory;
#else
    return nullptr;
#endif
}
#endif
