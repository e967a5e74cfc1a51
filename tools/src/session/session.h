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
    std::optional<std::string> mixerFile;   // the embedded default when absent; "-" standard input
    std::optional<std::string> scriptFile;  // the embedded default when absent; "-" standard input
    bool json = false;
    bool stable = false;                    // tags and the module path as stable names
    bool trace = false;                     // the host calls of every step
    std::optional<std::string> reportFile;  // the HTML report, written beside the normal output
    // Where the report and the program's complaints go; null for stdout and stderr.
    std::FILE* out = nullptr;
    std::FILE* err = nullptr;
    // Called when the teardown begins (the failure sweep lets a failing host recover there).
    std::function<void()> beforeTeardown;
};

// Reads both files first and runs nothing when one is bad, or when the report file cannot be
// created (BadFile propagates, after the JSON report's format and status events). Returns the exit
// status (ExitStatus): 0 when the session ran, every expectation held and the module left nothing
// behind in the host; 3 when the module file did not load; 2 when the report could not be written
// at the end of a run that went well; 1 otherwise.
int run(const RunOptions& options);
// The same session against a Host the caller made and keeps (the failure sweep arms its failure
// points first and reads its accounting afterwards). The module is unloaded when this returns.
int run(const RunOptions& options, hostsim::Host& host);

}  // namespace conduvia_host
