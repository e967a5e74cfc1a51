// The loaded module's own allocations as failure points: counted, and the n-th made to fail as an
// allocation fails (operator new throws, the nothrow form answers null). Natively this program's
// operator new serves the whole process and counts only the calls made from the module's code;
// under wine the module's import of malloc, through which its runtime allocates, is patched.
// One thread; arm while the module is loaded, disarm before it is unloaded.
#pragma once

#include <cstdint>

namespace allocations {

// Counts the allocations of the loaded module that holds inModule (an entry point, one of its
// objects' table of functions) from zero; the failAt-th (1-based) fails once, or with onward every
// one from the failAt-th on (a heap that has nothing left); none when failAt is 0. False when the
// module or its import of malloc cannot be found.
bool arm(const void* inModule, std::uint64_t failAt = 0, bool onward = false);
// Stops counting and failing; the counts stay. Call before the module is unloaded.
void disarm();

// Allocations of the module counted since the last arm.
std::uint64_t counted();
// Allocations made to fail since the last arm.
std::uint64_t failed();

}  // namespace allocations
