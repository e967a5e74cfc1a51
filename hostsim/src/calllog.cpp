/*
 * Keeps the calls made on host objects in order and answers questions about them. The line queries
 * share one filter and differ in the test they hand it. They return the form built by text(),
 * which the order check and the dump use as well, so a change to that form reaches them all.
 */
#include "hostsim/calllog.h"

namespace hostsim {

namespace {

bool isReferenceCall(const Call& call) { return call.operation == "addRef" || call.operation == "release"; }

// Drops addRef and release unless asked for, then applies keep; log order is preserved.
template <class Keep>
std::vector<std::string> select(const std::vector<Call>& calls, bool withReferenceCalls, Keep keep) {
    std::vector<std::string> lines;
    for (const auto& call : calls)
        if ((withReferenceCalls || !isReferenceCall(call)) && keep(call)) lines.push_back(call.text());
    return lines;
}

}  // namespace

// Gives, for example, "hub.registerDependent(a, b)"; expected lines must match this character for
// character.
std::string Call::text() const { return object + "." + operation + "(" + arguments + ")"; }

void CallLog::record(std::string object, std::string operation, std::string arguments) {
    if (!recording_) return;
    calls_.push_back(Call{std::move(object), std::move(operation), std::move(arguments)});
}

std::vector<std::string> CallLog::lines(bool withReferenceCalls) const {
    return select(calls_, withReferenceCalls, [](const Call&) { return true; });
}

std::vector<std::string> CallLog::linesOf(std::string_view object, bool withReferenceCalls) const {
    return select(calls_, withReferenceCalls, [&](const Call& call) { return call.object == object; });
}

// A plain text prefix with no look at separators: "Ch 1" takes "Ch 1/mute" and also "Ch 10/mute".
// Names shorter than the prefix simply fail to match.
std::vector<std::string> CallLog::linesUnder(std::string_view prefix, bool withReferenceCalls) const {
    return select(calls_, withReferenceCalls,
                  [&](const Call& call) { return std::string_view(call.object).substr(0, prefix.size()) == prefix; });
}

std::vector<std::string> CallLog::linesNamed(std::string_view operation) const {
    // Passes true, since asking for "release" would otherwise find nothing.
    return select(calls_, true, [&](const Call& call) { return call.operation == operation; });
}

// An empty object counts the operation on all objects.
std::size_t CallLog::count(std::string_view object, std::string_view operation) const {
    std::size_t n = 0;
    for (const auto& call : calls_)
        if ((object.empty() || call.object == object) && call.operation == operation) ++n;
    return n;
}

// Other calls may lie between the expected ones: a, c, b contains a, b but not b, a. A line
// expected twice needs two calls, and an empty list is always contained.
bool CallLog::containsInOrder(const std::vector<std::string>& expected) const {
    std::size_t next = 0;
    for (const auto& call : calls_) {
        if (next == expected.size()) break;
        if (call.text() == expected[next]) ++next;
    }
    return next == expected.size();
}

std::string CallLog::dump() const {
    std::string out;
    for (const auto& call : calls_) out += call.text() + "\n";
    return out;
}

}  // namespace hostsim
