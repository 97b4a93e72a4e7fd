// SPDX-License-Identifier: MIT
#include "tool/run/many_window.h"

#include <atomic>
#include <utility>

#include "cipher/cipher_interface.h"
#include "tool/route/route.h"
#include "tool/run/helper_threads.h"
#include "tool/run/threads.h"

namespace kaltor {

namespace {

// Jobs a window holds at most: a thread start per window is then a small
// part of its files' cost.
constexpr std::size_t kWindowJobs = 256;

// Descriptors kept aside beside a window's outputs: the workers' inputs and a
// new folder in the batch.
long spareFor(const ManyCall& call) { return call.workers + 2; }

// The jobs a new window may take: what the batch has room for, and the
// descriptors left once its outputs and the others held are counted.
long windowRoom(const ManyCall& call) {
  const long held = static_cast<long>(batchDescriptors(call.batch)) + call.heldOutside;
  const long byFiles = static_cast<long>(call.batchRoom) - static_cast<long>(call.batch.outputs);
  long room = call.descriptors - held - spareFor(call);
  if (byFiles < room) room = byFiles;
  return room < static_cast<long>(kWindowJobs) ? room : static_cast<long>(kWindowJobs);
}

// Until the first output of the call has shown how outputs are linked, and
// where outputs must be named (the cleanup's names are the process's), files
// run one at a time.
bool runsAlone(const ManyCall& call) {
  const LinkBy by = call.batch.links.by;
  return call.workers <= 1 || call.args->test || (by != LinkBy::kDescriptor && by != LinkBy::kProc);
}

struct SharedJobs {
  const ManyCall* call;
  Vec<ManyJob>* jobs;
  MadeLinks links;  // known: each worker makes its outputs by it
  std::atomic<std::size_t> next{0};
};

struct Worker {
  SharedJobs* shared;
  RunStorage* storage;
};

void* takeJobs(void* arg) {
  auto* w = static_cast<Worker*>(arg);
  SharedJobs& s = *w->shared;
  MadeLinks links = s.links;
  for (;;) {
    const std::size_t i = s.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= s.jobs->size()) return nullptr;
    runJob(*s.call, w->storage, &links, &(*s.jobs)[i], true);
  }
}

// Storage for `count` workers beside the call's own; fewer where it cannot
// be had. Returns the workers that can run.
int takeStorages(ManyCall* call, ManyWindow* window, int count) {
  while (window->storageCount < count - 1) {
    RunEnding failed{Ending::kDone};
    RunStorage* s = takeRunStorage(call->args->direction, call->keyText, &failed);
    if (s == nullptr) break;
    window->storages[window->storageCount++] = s;
  }
  return window->storageCount + 1;
}

void runSideBySide(ManyCall* call, ManyWindow* window, int workers) {
  SharedJobs shared{call, &window->jobs, call->batch.links};
  HelperThreads threads{};
  Worker workersOf[kMostSideBySide];
  const bool helped = workers > 1 && takeHelperThreads(&threads, workers - 1);
  if (helped) {
    for (int t = 0; t < threads.count; ++t) {
      workersOf[t] = {&shared, window->storages[t]};
      threads.list[t].body = takeJobs;
      threads.list[t].arg = &workersOf[t];
    }
    (void)startHelperThreads(&threads);
  }
  // The calling thread takes files too, and its signals stay its own.
  Worker own{&shared, call->storage};
  (void)takeJobs(&own);
  if (helped) joinHelperThreads(&threads);
}

// The files of `jobs` the route runs side by side.
int sideBySideOf(const ManyCall& call, const Vec<ManyJob>& jobs) {
  RunFacts facts;
  facts.form = RunForm::kManyFiles;
  facts.callSideBySide = call.workers;
  facts.windowFiles = static_cast<long long>(jobs.size());
  for (const ManyJob& job : jobs) facts.windowBytes += job.sizeHint;
  return chooseRoute(facts).windowSideBySide;
}

}  // namespace

int filesSideBySide(const RunSettings& settings) {
  RunFacts facts;
  facts.form = RunForm::kManyFiles;
  facts.callSideBySide = settings.sideBySide;
  if (facts.callSideBySide <= 0) lookUpMachine(&facts, kaltor::cipher::coreName());
  return chooseRoute(facts).callSideBySide;
}

void takeInput(ManyCall* call, ManyWindow* window, const ManyInput& in) {
  if (window->jobs.size() > 0 &&
      (window->jobs.size() >= window->room || !inFolderInHand(*call, in))) {
    runWindow(call, window);
  }
  if (window->jobs.size() == 0) {
    if (windowRoom(*call) < 1) flushCall(call);
    const long room = runsAlone(*call) ? 1 : windowRoom(*call);
    window->room = room < 1 ? 1 : static_cast<std::size_t>(room);
  }
  ManyJob job;
  if (!prepareJob(call, in, &job)) return;
  if (!window->jobs.makeRoom()) {
    // No memory to wait with: this one runs and finishes now, after the
    // others, in its turn.
    runWindow(call, window);
    runJob(*call, call->storage, &call->batch.links, &job, false);
    finishJob(call, &job);
    return;
  }
  window->jobs.push(std::move(job));
  if (window->jobs.size() >= window->room) runWindow(call, window);
}

void runWindow(ManyCall* call, ManyWindow* window) {
  Vec<ManyJob>& jobs = window->jobs;
  if (jobs.size() == 0) return;
  int workers = runsAlone(*call) ? 1 : sideBySideOf(*call, jobs);
  if (workers > kMostSideBySide) workers = kMostSideBySide;
  if (workers > 1) workers = takeStorages(call, window, workers);
  if (workers > 1) {
    runSideBySide(call, window, workers);
  } else {
    for (ManyJob& job : jobs) runJob(*call, call->storage, &call->batch.links, &job, false);
  }
  call->finishing = true;
  for (ManyJob& job : jobs) finishJob(call, &job);
  call->finishing = false;
  jobs.clear();
}

void endWindow(ManyWindow* window) {
  for (int i = 0; i < window->storageCount; ++i) giveBackRunStorage(window->storages[i]);
  window->storageCount = 0;
}

}  // namespace kaltor
