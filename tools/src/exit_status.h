// The program's exit status, as tools/README.md documents it.
#pragma once

namespace conduvia_host {

enum class ExitStatus : int {
    done = 0,
    misbehaved = 1,  // left references or registrations, answered against the contract, or an expect failed
    badInput = 2,    // a bad command line, mixer file or script file; nothing ran
    notLoaded = 3,   // the module file could not be loaded or lacks one of its entry points
};

}  // namespace conduvia_host
