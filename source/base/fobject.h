// FObject: the reference-counted base of Component and Channel. It answers FUnknown, IDependent
// and the module's own FObject identity, so that every object of the module counts, answers its
// base identities and names its class one way.
// Guarded by tests/unit/class_identity_test.cpp and tests/tsan/refcount_tsan_test.cpp.
#pragma once

#include "base/refcount.h"
#include "conduvia/funknown.h"

namespace Korvane {

class FObject : public IDependent {
public:
    FObject() noexcept = default;
    FObject(const FObject&) = delete;
    FObject& operator=(const FObject&) = delete;

    // Answers FUnknown, IDependent and gFObjectIid with the FObject pointer.
    tresult queryInterface(const TUID& iid, void** obj) noexcept override;  // slot 0
    uint32 addRef() noexcept override;                                      // slot 1
    // Destroys the object in the call that brings the count to 0; the count stands at -1000
    // while the destructors run, so an addRef/release made then never destroys it again.
    uint32 release() noexcept override;                               // slot 2
    void update(FUnknown* changed, int32 message) noexcept override;  // slot 3: nothing

    virtual ~FObject();  // slot 4 on (the compiler decides how many slots it takes)

    // The module's own slots; no host calls them.
    virtual bool isExactly(const char* name) noexcept;
    virtual const char* classIdentity() noexcept;
    virtual bool isKindOf(const char* name, bool checkBases) noexcept;
    virtual void attachDependent(IDependent* dependent) noexcept;
    virtual void detachDependent(IDependent* dependent) noexcept;
    virtual void announceChange(int32 message) noexcept;
    virtual void announceChangeLater(int32 message) noexcept;
    virtual void changeAnnounced(int32 message) noexcept;
    virtual bool isSameInstance(FUnknown* other) noexcept;

    // The pointer FUnknown, IDependent and the FObject identity are answered with.
    FUnknown* unknown() noexcept { return static_cast<IDependent*>(this); }

protected:
    // Stores the FObject pointer with one reference added.
    tresult answerWith(void* pointer, void** obj) noexcept;

private:
    ReferenceCount refCount;
};

}  // namespace Korvane
