/*
 * Gives the simulated host objects their reference counting, the gate their calls pass and their
 * answers to interface queries. enter asks the object table whether to refuse or fail a call and
 * otherwise logs it; on false the caller gives its failure answer. While the table is set, it owns
 * the object whatever the count says. After orphan, the last release deletes the object.
 */
#include "hostsim/object.h"

#include "text.h"

namespace hostsim {

uint32 Object::countAddRef() noexcept {
    if (objects_) enter("addRef");
    return static_cast<uint32>(count_.fetch_add(1) + 1);
}

uint32 Object::countRelease() noexcept {
    if (!objects_) {
        // Orphaned: the Host is gone and only the module's references remain.
        const std::int64_t left = count_.fetch_sub(1) - 1;
        if (left <= 0) delete this;
        return left > 0 ? static_cast<uint32>(left) : 0;
    }
    // The result is not used: the count changes even if the operation is refused.
    enter("release");
    const std::int64_t left = count_.fetch_sub(1) - 1;
    // The host holds one reference itself, which orphan gives up, so a count of 0 here means the
    // module released once too often.
    if (left < 1) objects_->noteError("over-release of " + label_);
    return left > 0 ? static_cast<uint32>(left) : 0;
}

bool Object::enter(std::string_view operation, Arguments arguments) noexcept {
    if (!objects_) return false;
    if (freed()) objects_->noteError("call on " + label_ + " after it was gone: " + std::string(operation));
    // A refused operation returns before the failure points and the log, so it is neither counted
    // nor recorded.
    if (objects_->refuses(operation)) return false;
    // addRef and release cannot fail: they are logged through here but never counted.
    FailurePoints& failures = objects_->failures();
    if (failures.mode() != FailureMode::off && operation != "addRef" && operation != "release" &&
        failures.next(label_, operation))
        return false;
    if (objects_->log().recording()) objects_->log().record(label_, std::string(operation), arguments.text());
    return true;
}

tresult Object::failQuery(void** obj) noexcept {
    if (hostile()) {
        // Calls the module makes through this pointer end in the table's garbage block and are
        // noted as errors.
        if (obj) *obj = objects_->garbage();
        return Korvane::kResultFalse;
    }
    if (obj) *obj = nullptr;
    return Korvane::kNoInterface;
}

tresult Object::success(std::string_view operation) const noexcept {
    return objects_ && objects_->answersFalse(operation) ? Korvane::kResultFalse : Korvane::kResultOk;
}

bool Object::hostile() const noexcept { return objects_ && objects_->failures().shape() == FailureShape::hostile; }

tresult Object::answerQuery(const TUID& iid, void** obj, void* found) noexcept {
    if (!enter("queryInterface", [&] { return text::iidName(iid); })) return failQuery(obj);
    if (!obj) return Korvane::kInvalidArgument;
    *obj = found;
    if (!found) return Korvane::kNoInterface;
    retain();
    return Korvane::kResultOk;
}

void Object::orphan() noexcept {
    objects_ = nullptr;
    // This deletes nothing, so it may only be called while references of the module remain to be
    // released.
    count_.fetch_sub(1);
}

}  // namespace hostsim
