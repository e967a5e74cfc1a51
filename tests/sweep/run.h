// One run of a failure-sweep scenario: a fresh host, the module file loaded for this run only,
// the host's failure points armed as the plan says, and the checks every run must pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <conduvia/conduvia.h>
#include <hostsim/hostsim.h>

#include "module_loader.h"
#include "startup.h"

namespace sweep {

using Korvane::tresult;
using Korvane::Kep::Pellacor::IChannel;
using Korvane::Kep::Pellacor::IConduvia;

struct Plan {
    hostsim::FailureMode mode = hostsim::FailureMode::count;
    std::uint64_t at = 0;
    hostsim::FailureShape shape = hostsim::FailureShape::plain;
    // Every call that can answers S_FALSE for its success, as a real host may: still no failure.
    bool answerFalse = false;
    // The module's own allocation (1-based, counted from the load) that fails once; 0 for none.
    std::uint64_t allocationAt = 0;
};

// The module's own allocations of the current run: counted and failed as the plan says when the
// sweep loads the module from its file; always 0 for a linked module (the fuzz driver).
std::uint64_t moduleAllocationsCounted();
std::uint64_t moduleAllocationsFailed();

// Marks the failures injected from its construction on, by the host or the module's allocations: a
// module call whose answer is checked against the fault-free answer only when no failure hit it.
class Watch {
public:
    explicit Watch(const hostsim::FailurePoints& failures)
        : failures_(failures),
          before_(failures.failed()),
          calls_(failures.counted()),
          allocationsBefore_(moduleAllocationsFailed()) {}
    // A failure was injected since the watch began.
    bool hit() const { return failures_.failed() != before_ || moduleAllocationsFailed() != allocationsBefore_; }
    // The module called the host since the watch began.
    bool calledHost() const { return failures_.counted() != calls_; }

private:
    const hostsim::FailurePoints& failures_;
    std::uint64_t before_;
    std::uint64_t calls_;
    std::uint64_t allocationsBefore_;
};

class Run {
public:
    // linked: the module's entry points when it is linked into the program (the fuzz driver)
    // instead of loaded from its file for each run.
    explicit Run(const Plan& plan, const EntryPoints* linked = nullptr);
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    hostsim::Host& host() { return host_; }
    hostsim::FailurePoints& failures() { return host_.failures(); }
    // No failure injected so far: every answer must be the fault-free one.
    bool clean() const { return host_.failures().failed() == 0 && moduleAllocationsFailed() == 0; }
    Watch watch() const { return Watch(host_.failures()); }
    // The teardown begins: a host that failed every call from the failure point on works again,
    // and the module must then undo everything it did, also what it could not undo before.
    void recover() { host_.failures().recover(); }

    // Loads the module, makes the component and initializes it with the host context. False when
    // the component cannot be used (a failure may say so; the fault-free run must get this far).
    bool start();
    // The host's order: terminate, the component's references, ExitDll, unload; then everything
    // the module took must be given back. Safe to call when start failed half way.
    void finish();

    IConduvia* conduvia() const { return startup_ ? startup_->service() : nullptr; }
    Korvane::IPluginBase* component() const { return startup_ ? startup_->component() : nullptr; }
    Korvane::IProjectNotification* notices() const { return notices_.get(); }

    // Records a problem when condition is false; returns condition.
    bool expect(bool condition, const std::string& what);
    const std::vector<std::string>& problems() const { return problems_; }

private:
    hostsim::Host host_;                // declared first: outlives the module
    std::optional<ModuleFile> module_;  // loaded by start, unless linked; unloaded after the teardown
    std::optional<EntryPoints> linked_;
    [[maybe_unused]] std::uint64_t allocationAt_ = 0;  // unused when the module is linked (fuzz driver)
    std::optional<conduvia_kit::Startup> startup_;     // made by start
    Korvane::Owned<Korvane::IProjectNotification> notices_;
    bool finished_ = false;
    std::vector<std::string> problems_;
};

// A scenario plays one session on a Run; the sweep replays it once per failure point.
struct Scenario {
    const char* name;
    void (*play)(Run& run, std::uint64_t seed);
    std::uint64_t seed = 0;
};

// The scenarios, in the order the sweep runs them: the built-in session of conduvia-host, the
// subscribe-everything session, removal and project notices, and a sample of seeded sequences.
std::vector<Scenario> scenarios();

}  // namespace sweep
