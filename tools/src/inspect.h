// `conduvia-host inspect`: what a host reads from the module file before it makes anything.
#pragma once

#include <string>

namespace conduvia_host {

// Prints the factory and class descriptions (and on Windows the file's version block and
// resources). Returns the exit status: 0, or 1 when the module cannot be loaded or described.
int inspect(const std::string& modulePath);

}  // namespace conduvia_host
