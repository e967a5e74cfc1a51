// CPluginFactory's descriptions, class table and instance making (see pluginfactory.h).
// Guarded by tests/module/factory_test.cpp and tests/tsan/refcount_tsan_test.cpp.
#include "factory/pluginfactory.h"

#include <cstdlib>
#include <cstring>

#include "base/iids.h"
#include "base/owned.h"

namespace Korvane {

// Keeps a growable table of class entries and makes instances from it by class identifier, through
// the create function stored with each entry. addClass copies a description in and derives its
// wide form once, so the fill methods only check the index through entryAt and copy out. The
// global pointer holds no reference of its own: GetPluginFactory sets it, and the destructor
// clears it when the last reference goes.
CPluginFactory* gFactoryInstance = nullptr;

namespace {

constexpr int32 kCapacityStep = 10;

// Copies up to and including the NUL and zero-fills the rest; a text filling the field is copied whole.
template <std::size_t N>
void copyNarrow(const char (&in)[N], char (&out)[N]) noexcept {
    // The length is bounded by N, so a field without a NUL is not read past its end.
    std::size_t n = strnlen(in, N);
    std::memset(out, 0, N);
    std::memcpy(out, in, n);
}

// Each 8-bit character becomes one 16-bit character; at most 63, then NUL and zero fill.
template <std::size_t N, std::size_t M>
void widen(const char (&in)[N], char16 (&out)[M]) noexcept {
    std::memset(out, 0, sizeof out);
    // Going through unsigned char stops sign extension: 0xE9 becomes 0x00E9, not 0xFFE9, where
    // char is signed.
    for (std::size_t i = 0; i < M - 1 && i < N && in[i] != 0; ++i)
        out[i] = static_cast<char16>(static_cast<unsigned char>(in[i]));
}

}  // namespace

void widenDescription(const ClassDescriptionEx& in, ClassDescriptionWide& out) noexcept {
    std::memset(&out, 0, sizeof out);
    out.classId = in.classId;
    out.classCardinality = in.classCardinality;
    out.classKindFlags = in.classKindFlags;
    copyNarrow(in.classCategory, out.classCategory);
    copyNarrow(in.classSubcategories, out.classSubcategories);
    widen(in.className, out.className);
    widen(in.classVendor, out.classVendor);
    widen(in.classVersion, out.classVersion);
    widen(in.standardVersion, out.standardVersion);
}

CPluginFactory::CPluginFactory(const FactoryDescription& in) noexcept : description(in) {}

CPluginFactory::~CPluginFactory() {
    if (gFactoryInstance == this) gFactoryInstance = nullptr;
    // free runs no destructors, so ClassEntry has to stay plain data; a null table is fine here.
    std::free(classes);
}

tresult CPluginFactory::queryInterface(const TUID& iid, void** obj) noexcept {
    if (!obj) return kInvalidArgument;
    void* answer = nullptr;
    // One pointer answers all three identifiers, so IPluginFactory3 must stay usable as either
    // older interface. FUnknown goes through the same base, which gives the object a single
    // identity address.
    if (kIPluginFactoryIid == iid || kIPluginFactory2Iid == iid || kIPluginFactory3Iid == iid)
        answer = static_cast<IPluginFactory3*>(this);
    else if (kIPluginFactoryInternalIid == iid)
        answer = static_cast<IPluginFactoryInternal*>(this);
    else if (kFUnknownIid == iid)
        answer = static_cast<FUnknown*>(static_cast<IPluginFactory3*>(this));
    if (!answer) {
        *obj = nullptr;
        return kNoInterface;
    }
    addRef();  // the answer's reference, the caller's to release
    *obj = answer;
    return kResultOk;
}

uint32 CPluginFactory::addRef() noexcept { return refCount.add(); }

uint32 CPluginFactory::release() noexcept { return refCount.release(this); }

tresult CPluginFactory::fillFactoryDescription(FactoryDescription* out) noexcept {
    // Null is tolerated and still answers kResultOk, unlike in the class description methods
    // below.
    if (out) *out = description;
    return kResultOk;
}

int32 CPluginFactory::classCount() noexcept { return count; }

const ClassEntry* CPluginFactory::entryAt(int32 index) const noexcept {
    // With one class only index 0 passes. The returned pointer leads into the table, which
    // addClass may move, so it must not be kept across a call to it.
    if (index < 0 || index >= count) return nullptr;
    return &classes[index];
}

tresult CPluginFactory::fillClassDescription(int32 index, ClassDescription* out) noexcept {
    const ClassEntry* entry = entryAt(index);
    if (!out || !entry) return kInvalidArgument;
    // Copies only the leading bytes of the extended description, so ClassDescriptionEx must begin
    // with the layout of ClassDescription.
    std::memcpy(out, &entry->description, sizeof(ClassDescription));
    return kResultOk;
}

tresult CPluginFactory::fillClassDescriptionEx(int32 index, ClassDescriptionEx* out) noexcept {
    const ClassEntry* entry = entryAt(index);
    if (!out || !entry) return kInvalidArgument;
    *out = entry->description;
    return kResultOk;
}

tresult CPluginFactory::fillClassDescriptionWide(int32 index, ClassDescriptionWide* out) noexcept {
    const ClassEntry* entry = entryAt(index);
    if (!out || !entry) return kInvalidArgument;
    *out = entry->wide;
    return kResultOk;
}

tresult CPluginFactory::makeInstance(const TUID* classId, const TUID* iid, void** obj) noexcept {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (!classId || !iid) return kInvalidArgument;
    for (int32 i = 0; i < count; ++i) {
        if (!(classes[i].description.classId == *classId)) continue;
        // Only the first entry with this identifier is ever tried.
        // The caller keeps exactly the reference queryInterface adds; the creator's one goes here.
        Owned<FUnknown> created(classes[i].create(classes[i].context));
        if (!created) return kNoInterface;
        // On failure created still drops the creator's reference, which destroys a fresh object
        // but leaves a shared singleton to its other holders.
        tresult answer = created->queryInterface(*iid, obj);
        if (answer == kResultOk) return kResultOk;
        *obj = nullptr;
        return kNoInterface;
    }
    return kNoInterface;
}

// The number of callbacks is read once, so one added during the walk first runs on the next call.
// The answer is the same whether or not any ran.
tresult CPluginFactory::receiveHostContext(FUnknown* context) noexcept {
    // By index: a callback may add callbacks, which can move the list.
    for (std::size_t i = 0, n = callbacks.size(); i < n; ++i) callbacks[i](context);
    return kNotImplemented;
}

void CPluginFactory::addHostContextCallback(HostContextCallback callback) noexcept {
    if (!callback) return;
    // push_back may throw, and an exception leaving a noexcept method would end the process.
    try {
        callbacks.push_back(callback);
    } catch (...) {
        // Out of memory: the callback is not added.
    }
}

bool CPluginFactory::addClass(const ClassDescriptionEx* in, CreateFunction create, void* context) noexcept {
    if (!in || !create) return false;
    // A full table grows by a fixed step: with 10 entries in room for 10, the next call makes room
    // for 20.
    if (count == capacity) {
        std::size_t bytes = sizeof(ClassEntry) * static_cast<std::size_t>(capacity + kCapacityStep);
        // Held apart from classes because a failed realloc leaves the old block valid and still
        // owned.
        void* grown = std::realloc(classes, bytes);
        if (!grown) return false;
        classes = static_cast<ClassEntry*>(grown);
        capacity += kCapacityStep;
    }
    // The slot is uninitialised memory, so a field added to ClassEntry must be set here too. The
    // context is stored as a bare pointer and has to stay valid for later makeInstance calls.
    ClassEntry& entry = classes[count];
    entry.description = *in;
    widenDescription(entry.description, entry.wide);
    entry.create = create;
    entry.context = context;
    ++count;
    return true;
}

}  // namespace Korvane
