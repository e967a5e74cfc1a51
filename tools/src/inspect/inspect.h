// `conduvia-host inspect`: what a host reads from the module file before it makes anything.
#pragma once

#include <string>

namespace conduvia_host {

struct InspectOptions {
    std::string modulePath;
    bool json = false;  // one JSON object (tools/README.md) instead of text
};

// Prints the factory and class descriptions of a module this program can load, and for a
// Windows module file what the file itself holds (exports, imports, version block, resources),
// read with the project's PE reader without running it; natively a Windows module file is only
// read, not loaded. Returns the exit status: 0, 1 when the module misbehaves, 3 when it cannot be
// loaded or read.
int inspect(const InspectOptions& options);

}  // namespace conduvia_host
