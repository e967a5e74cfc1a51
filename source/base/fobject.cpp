// FObject's identity, queries and count (see fobject.h). gFObjectIid is made anew in every
// process, so that nothing outside the module can know it.
// Guarded by tests/unit/class_identity_test.cpp and tests/tsan/refcount_tsan_test.cpp.
#include "base/fobject.h"

#include <cstring>

#include "base/iids.h"

namespace Korvane {

FUID gFObjectIid = [] {
    FUID id;  // 16 zero bytes until generateNew succeeds
    id.generateNew();
    return id;
}();

namespace {
constexpr const char* kFObjectIdentity = "FObject";
}

FObject::~FObject() = default;

tresult FObject::answerWith(void* pointer, void** obj) noexcept {
    addRef();
    *obj = pointer;
    return kResultOk;
}

tresult FObject::queryInterface(const TUID& iid, void** obj) noexcept {
    if (!obj) return kInvalidArgument;
    // All three identifiers yield the same unknown() pointer, which isSameInstance relies on when
    // it compares addresses.
    if (kFUnknownIid == iid || kIDependentIid == iid || gFObjectIid == iid) return answerWith(unknown(), obj);
    *obj = nullptr;
    return kNoInterface;
}

uint32 FObject::addRef() noexcept { return refCount.add(); }

uint32 FObject::release() noexcept { return refCount.release(this); }

void FObject::update(FUnknown*, int32) noexcept {}

bool FObject::isExactly(const char* name) noexcept { return isKindOf(name, false); }

const char* FObject::classIdentity() noexcept { return kFObjectIdentity; }

bool FObject::isKindOf(const char* name, bool) noexcept {
    return name != nullptr && std::strcmp(name, kFObjectIdentity) == 0;
}

void FObject::attachDependent(IDependent*) noexcept {}
void FObject::detachDependent(IDependent*) noexcept {}
void FObject::announceChange(int32 message) noexcept { changeAnnounced(message); }
void FObject::announceChangeLater(int32 message) noexcept { changeAnnounced(message); }
void FObject::changeAnnounced(int32) noexcept {}

bool FObject::isSameInstance(FUnknown* other) noexcept { return other == unknown(); }

}  // namespace Korvane
