// SPDX-License-Identifier: MIT
// Memory for a run's working storage (key and cipher records, header and data
// chunk): one mapping of its own rather than the stack, so that a small stack
// limit cannot end a run half-way, locked into memory where the limit allows
// (so that key and plaintext never go to swap) and left out of core dumps.
#pragma once

#include <cstddef>

namespace kaltor {

// The system's page size, and `bytes` rounded up to whole pages.
std::size_t pageBytes();
std::size_t roundUpToPages(std::size_t bytes);

// `bytes` of zeroed private memory, aligned to a page and left out of core
// dumps (best effort); null when none can be had. Given back with munmap.
void* mapPages(std::size_t bytes);

// As mapPages, and locked into memory where the limit allows (best effort,
// silent).
void* takeRunMemory(std::size_t bytes);

// Wipes the `bytes` at `memory` (from takeRunMemory) and gives them back; null
// does nothing.
void giveBackRunMemory(void* memory, std::size_t bytes);

// Wipes the pages of the private anonymous mapping of `bytes` at `memory` that
// were ever touched (the others were never given memory, and touching them
// would only cost a fault each: a 1 KiB run's 256 KiB chunk took a fifth of its
// time so).
void wipeTouched(void* memory, std::size_t bytes);

}  // namespace kaltor
