/*
 * Looks up rows of the kStepKinds table by name and turns them into text for messages. The
 * compile-time checks hold the table to the order of Action, because stepKind uses the
 * enumerator's value as the row index.
 */
#include "files/step_kinds.h"

namespace conduvia_host {

namespace {

// True when row i holds the enumerator of value i, as write at 0 and read at 1; a swapped pair or
// a row left out in the middle makes it false.
constexpr bool inOrder() {
    for (std::size_t i = 0; i < std::size(kStepKinds); ++i)
        if (static_cast<std::size_t>(kStepKinds[i].action) != i) return false;
    return true;
}
static_assert(inOrder(), "kStepKinds lists every Action once, in the order of the enumeration");
// The walk above covers just the rows there are, so rows missing at the end would pass it; this
// one catches them.
static_assert(kStepKinds[std::size(kStepKinds) - 1].action == Action::skipped, "skipped comes last");

}  // namespace

const StepKind* stepKindNamed(std::string_view name) {
    for (const StepKind& kind : kStepKinds)
        if (kind.action != Action::skipped && name == kind.name) return &kind;
    return nullptr;
}

std::string stepKindNames() {
    std::string names;
    for (const StepKind& kind : kStepKinds)
        if (kind.action != Action::skipped) names += (names.empty() ? "\"" : ", \"") + std::string(kind.name) + "\"";
    return names;
}

const char* whoName(Who who) {
    switch (who) {
        case Who::plugin:
            return "plug-in";
        case Who::host:
            return "host";
        case Who::nobody:
            return "nobody";
        case Who::check:
            return "check";
    }
    return "";
}

}  // namespace conduvia_host
