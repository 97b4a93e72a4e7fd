// SPDX-License-Identifier: MIT
// The tool's heap: malloc's, behind one function, so that running out of
// memory is one path a test can walk (each allocation of a call made to fail
// in turn) rather than a dozen untested branches.
#pragma once

#include <cstddef>

namespace kaltor {

// As malloc(3): `bytes` of memory, or null when none can be had (or a test
// said this one fails).
void* allocate(std::size_t bytes);

// As free(3); null does nothing.
void release(void* memory);

// For tests: from now on the `nth` allocation (1 for the next) fails, and
// every one after it; 0 turns failures off. Returns the allocations made
// since the last call.
long long failAllocationsFrom(long long nth);

}  // namespace kaltor
