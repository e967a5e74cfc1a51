// PluginBase<T>: the FObject base of a host-created class. It answers IPluginBase, keeps the host
// context in gHostContext on initialize, and leaves initializeComponent and terminate to T.
// Guarded by tests/module/component_test.cpp and tests/unit/class_identity_test.cpp.
#pragma once

#include <cstring>

#include "base/fobject.h"
#include "base/hostcontext.h"
#include "base/iids.h"
#include "conduvia/iconduvia.h"

namespace Korvane {

template <class T>
class PluginBase : public FObject, public IPluginBase {
public:
    tresult queryInterface(const TUID& iid, void** obj) noexcept override {
        if (!obj) return kInvalidArgument;
        if (kIPluginBaseIid == iid) return answerWith(static_cast<IPluginBase*>(this), obj);
        return FObject::queryInterface(iid, obj);
    }
    uint32 addRef() noexcept override { return FObject::addRef(); }
    uint32 release() noexcept override { return FObject::release(); }

    const char* classIdentity() noexcept override { return kIdentity; }
    bool isKindOf(const char* name, bool checkBases) noexcept override {
        if (!name) return false;
        if (std::strcmp(name, kIdentity) == 0) return true;
        return checkBases && FObject::isKindOf(name, true);
    }

    // Keeps the context's IHostServiceProvider process-wide; a context that does not answer
    // leaves the one held before in place.
    tresult initialize(FUnknown* context) noexcept override {
        if (!context) return kInvalidArgument;
        if (auto provider = queryOwned<IHostServiceProvider>(context, IHostServiceProvider_iid))
            gHostContext = std::move(provider);
        if (!gHostContext) return kResultFalse;
        return initializeComponent();
    }

    // Appended after FObject's slots.
    virtual tresult initializeComponent() noexcept = 0;

private:
    static constexpr const char* kIdentity = "PluginBase";
};

}  // namespace Korvane
