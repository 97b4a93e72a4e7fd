// SPDX-License-Identifier: MIT
// Files of one folder run side by side: a window of prepared jobs
// (many_job.h) run on up to the call's workers at once, each on a storage of
// its own, then finished on the main thread in their order, so that every
// message and every output keeps the order of the files. The window never
// holds more than the batch and the descriptors have room for, so that no
// flush comes between a job's run and its finish.
#pragma once

#include <cstddef>

#include "tool/io/owned.h"
#include "tool/run/many_call.h"
#include "tool/run/many_job.h"
#include "tool/run/runs.h"

namespace kaltor {

// The most files a call runs side by side.
inline constexpr int kMostSideBySide = 64;

struct ManyWindow {
  Vec<ManyJob> jobs;
  std::size_t room = 0;  // jobs it may hold now
  // The workers' storage beside the call's own, made when first needed.
  RunStorage* storages[kMostSideBySide - 1] = {};
  int storageCount = 0;
};

// Takes `in` into the window: prepared now, run with the others of its
// folder, finished in its turn.
void takeInput(ManyCall* call, ManyWindow* window, const ManyInput& in);

// Runs and finishes every job the window holds.
void runWindow(ManyCall* call, ManyWindow* window);

// The files run side by side under `settings`: its own count, else
// KALTOR_THREADS's, else the CPUs this process may run on up to
// kSideBySideCap.
int filesSideBySide(const RunSettings& settings);

// Gives back the workers' storage.
void endWindow(ManyWindow* window);

}  // namespace kaltor
