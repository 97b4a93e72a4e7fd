// SPDX-License-Identifier: MIT
// A run's helper threads (the pipeline's reader and workers): each started on
// a stack and a signal stack of its own (thread_stacks.h), with every signal
// blocked but the faults (thread_signals.h), so that the main thread handles
// the others as in a one-thread run and a fault handler runs even after a
// stack overflow.
#pragma once

#include <pthread.h>

#include <cstddef>

#include "tool/run/thread_stacks.h"

namespace kaltor {

struct HelperThread {
  void* (*body)(void*);  // what the thread runs, given `arg`
  void* arg;
  pthread_t id;
  std::uint8_t* stack;
  std::uint8_t* signalStack;
};

struct HelperThreads {
  HelperThread* list;  // `count` records, their bodies set by the caller
  int count;
  int started;
  std::size_t listBytes;
  ThreadStacks stacks;
};

// Takes the records and the stacks of `count` threads; false, holding
// nothing, when the memory cannot be had.
bool takeHelperThreads(HelperThreads* threads, int count);

// Starts the threads in the order listed, each running its body on its own
// stacks; stops at the first that cannot be started. Returns true when all
// started.
bool startHelperThreads(HelperThreads* threads);

// Waits for the threads that started, then gives back their records and
// their stacks, wiped.
void joinHelperThreads(HelperThreads* threads);

}  // namespace kaltor
