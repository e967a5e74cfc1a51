/*
 * Decides, call by call, whether a call is to fail, and remembers the first that did; calls made
 * while the mode is off are not counted.
 */
#include "hostsim/failure.h"

namespace hostsim {

bool FailurePoints::next(const std::string& object, std::string_view operation) noexcept {
    if (mode_ == FailureMode::off) return false;
    const std::uint64_t n = ++counted_;
    const bool removal =
        operation == "unregisterDependent" || operation == "removeIdleHandler" || operation == "removeListener";
    // With at_ = 3, once fails call 3 alone; onward also fails later calls except removals, though
    // a removal that is itself call 3 fails.
    const bool fails = (mode_ == FailureMode::once && n == at_) ||
                       (mode_ == FailureMode::onward && (n == at_ || (n > at_ && !removal)));
    if (!fails) return false;
    if (failed_++ == 0) {
        // Building the text may throw, which must not leave a noexcept function.
        try {
            firstFailure_ = object + "." + std::string(operation);
        } catch (...) {}
    }
    return true;
}

}  // namespace hostsim
