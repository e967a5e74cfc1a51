// The one ordered log of every call the module makes on a hostsim object.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hostsim {

// One call: the object's label ("Audio 1/Sends/2/volume"), the operation and its arguments as text.
struct Call {
    std::string object;
    std::string operation;
    std::string arguments;
    // "Audio 1/Sends/2/volume.setNormalizedValue(0.5, false)"
    std::string text() const;
};

// Appended to by every hostsim object, in call order. addRef and release are recorded too, but the
// line helpers leave them out unless asked, so expected sequences stay readable. Pointers the
// module passes that are not hostsim objects (its dependents, handlers, listeners) appear as
// "#1", "#2" … in the order hostsim first saw them.
class CallLog {
public:
    void record(std::string object, std::string operation, std::string arguments);
    void clear() noexcept { calls_.clear(); }
    // Fuzzers and long runs switch recording off; accounting goes on regardless.
    void setRecording(bool on) noexcept { recording_ = on; }
    bool recording() const noexcept { return recording_; }

    const std::vector<Call>& calls() const noexcept { return calls_; }
    bool empty() const noexcept { return calls_.empty(); }

    // Every call as text, addRef and release left out unless withReferenceCalls.
    std::vector<std::string> lines(bool withReferenceCalls = false) const;
    // The calls on one object, exactly that label.
    std::vector<std::string> linesOf(std::string_view object, bool withReferenceCalls = false) const;
    // The calls on every object whose label starts with prefix ("Audio 1/Sends/").
    std::vector<std::string> linesUnder(std::string_view prefix, bool withReferenceCalls = false) const;
    // The calls of one operation, on any object.
    std::vector<std::string> linesNamed(std::string_view operation) const;
    // How often operation was called on object; an empty object counts every object.
    std::size_t count(std::string_view object, std::string_view operation) const;
    // True when expected appears within lines(true) in this order, other calls allowed between.
    bool containsInOrder(const std::vector<std::string>& expected) const;
    // The whole log, one call a line, for a failure message.
    std::string dump() const;

private:
    std::vector<Call> calls_;
    bool recording_ = true;
};

}  // namespace hostsim
