// The fuzz driver's second kind of input: a sequence against a host that fails one call, or
// every call from one on, with hostile but legal call orders (tests/sweep/sequence.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The problems the sequence left, or empty; when there are any, the first names the failure
// point. The first bytes choose the failure point and its shape, the rest the sequence.
std::vector<std::string> runFailingHost(const std::uint8_t* data, std::size_t size);
