// SPDX-License-Identifier: MIT
// Whole files run side by side, one on each helper thread, for many small
// files: each thread takes the next file as it finishes one.
#pragma once

#include <cstddef>

namespace kaltor {

// Calls `work(jobs, i)` once for each i below `count`, on up to `workers`
// helper threads (helper_threads.h: the signals left to the calling thread),
// and returns once every call has returned. With one worker, or where no
// thread can be had, the calls run on the calling thread, in order.
void runSideBySide(void (*work)(void* jobs, std::size_t i), void* jobs, std::size_t count,
                   int workers);

}  // namespace kaltor
