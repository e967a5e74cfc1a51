// `conduvia-host run`: one plug-in's session against a hostsim mixer, from the module's entry
// points to its unload, with every observer call reported as it arrives.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace hostsim {
class Host;
}

namespace conduvia_host {

struct RunOptions {
    std::string modulePath;
    std::optional<std::string> mixerFile;   // the embedded default when absent
    std::optional<std::string> scriptFile;  // the embedded default when absent
    bool json = false;
    // Where the report and the program's complaints go; null for stdout and stderr.
    std::FILE* out = nullptr;
    std::FILE* err = nullptr;
    // Called when the teardown begins (the failure sweep lets a failing host recover there).
    std::function<void()> beforeTeardown;
};

// Reads both files first and runs nothing when one is bad (BadFile propagates). Returns the exit
// status: 0 when the session ran and the module left nothing behind in the host, else 1.
int run(const RunOptions& options);
// The same session against a Host the caller made and keeps (the failure sweep arms its failure
// points first and reads its accounting afterwards). The module is unloaded when this returns.
int run(const RunOptions& options, hostsim::Host& host);

}  // namespace conduvia_host
