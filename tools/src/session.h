// `conduvia-host run`: one plug-in's session against a hostsim mixer, from the module's entry
// points to its unload, with every observer call reported as it arrives.
#pragma once

#include <optional>
#include <string>

namespace conduvia_host {

struct RunOptions {
    std::string modulePath;
    std::optional<std::string> mixerFile;   // the embedded default when absent; "-" standard input
    std::optional<std::string> scriptFile;  // the embedded default when absent; "-" standard input
    bool json = false;
    bool stable = false;                    // tags and the module path as stable names
    bool trace = false;                     // the host calls of every step
    std::optional<std::string> reportFile;  // the HTML report, written beside the normal output
};

// Reads both files first and runs nothing when one is bad, or when the report file cannot be
// created (BadFile propagates). Returns the exit
// status (ExitStatus): 0 when the session ran, every expectation held and the module left nothing
// behind in the host; 3 when the module file did not load; 1 otherwise.
int run(const RunOptions& options);

}  // namespace conduvia_host
