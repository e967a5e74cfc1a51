// CPluginFactory: the module's class factory. One per process at a time (gFactoryInstance);
// the host calls it from one thread at a time, only its count is atomic.
// Guarded by tests/module/factory_test.cpp (also through raw slots and offsets) and
// tests/tsan/refcount_tsan_test.cpp.
#pragma once

#include <vector>

#include "base/refcount.h"
#include "conduvia/factory.h"

namespace Korvane {

// Returns an object with one reference for the caller, or null. context is the one given to addClass.
using CreateFunction = FUnknown* (*)(void* context);

struct ClassEntry {
    ClassDescriptionEx description;
    ClassDescriptionWide wide;  // converted from description when the class is added
    CreateFunction create;
    void* context;
};

class CPluginFactory : public IPluginFactory3, public IPluginFactoryInternal {
public:
    explicit CPluginFactory(const FactoryDescription& description) noexcept;

    tresult queryInterface(const TUID& iid, void** obj) noexcept override;
    uint32 addRef() noexcept override;
    uint32 release() noexcept override;

    tresult fillFactoryDescription(FactoryDescription* out) noexcept override;
    int32 classCount() noexcept override;
    tresult fillClassDescription(int32 index, ClassDescription* out) noexcept override;
    tresult makeInstance(const TUID* classId, const TUID* iid, void** obj) noexcept override;
    tresult fillClassDescriptionEx(int32 index, ClassDescriptionEx* out) noexcept override;
    tresult fillClassDescriptionWide(int32 index, ClassDescriptionWide* out) noexcept override;
    tresult receiveHostContext(FUnknown* context) noexcept override;

    virtual ~CPluginFactory();  // slot 10 of the main interface pointer

    void addHostContextCallback(HostContextCallback callback) noexcept override;

    // Registers a class; false (state unchanged) for null arguments or when memory runs out.
    bool addClass(const ClassDescriptionEx* description, CreateFunction create, void* context) noexcept;

private:
    const ClassEntry* entryAt(int32 index) const noexcept;

    ReferenceCount refCount;
    FactoryDescription description;
    ClassEntry* classes = nullptr;  // owned, malloc'd; grows by 10 entries
    int32 count = 0;
    int32 capacity = 0;
    std::vector<HostContextCallback> callbacks;
};

// The live factory; holds no reference. Set by GetPluginFactory, cleared by the factory's destructor.
extern CPluginFactory* gFactoryInstance;

// Builds the wide description from the 8-bit one.
void widenDescription(const ClassDescriptionEx& in, ClassDescriptionWide& out) noexcept;

}  // namespace Korvane
