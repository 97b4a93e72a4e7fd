// SPDX-License-Identifier: MIT
#include "tool/run/helper_threads.h"

#include <signal.h>
#include <sys/mman.h>

#include <cstring>

#include "tool/run/run_memory.h"
#include "tool/run/thread_signals.h"

namespace kaltor {

namespace {

void* helperMain(void* arg) {
  auto* t = static_cast<HelperThread*>(arg);
  stack_t alternate;
  std::memset(&alternate, 0, sizeof alternate);
  alternate.ss_sp = t->signalStack;
  // An alternate signal stack belongs to the thread that sets it, so each helper installs its own
  // before its body runs.
  alternate.ss_size = kSignalStackBytes;
  (void)sigaltstack(&alternate, nullptr);
  void* result = t->body(t->arg);
  // The signal stack is given back with the thread's stack.
  stack_t off;
  std::memset(&off, 0, sizeof off);
  off.ss_flags = SS_DISABLE;
  (void)sigaltstack(&off, nullptr);
  return result;
}

}  // namespace

bool takeHelperThreads(HelperThreads* threads, int count) {
  // started begins at 0, so joinHelperThreads after a take without a start waits for no thread.
  std::memset(threads, 0, sizeof *threads);
  threads->count = count;
  // With 40-byte records and 4096-byte pages, five threads ask for 200 bytes and get 4096; munmap
  // later needs this same length.
  threads->listBytes = roundUpToPages(sizeof(HelperThread) * static_cast<std::size_t>(count));
  threads->list = static_cast<HelperThread*>(mapPages(threads->listBytes));
  if (threads->list == nullptr) return false;
  if (!takeThreadStacks(&threads->stacks, count)) {
    munmap(threads->list, threads->listBytes);
    threads->list = nullptr;
    return false;
  }
  for (int i = 0; i < count; ++i) {
    threads->list[i].stack = threadStack(threads->stacks, i);
    threads->list[i].signalStack = signalStack(threads->stacks, i);
  }
  return true;
}

bool startHelperThreads(HelperThreads* threads) {
  // A new thread inherits its creator's signal mask, so the hold must last through the final
  // pthread_create.
  const ThreadSignalsHeld held;
  // started advances only after a successful create: when the third of five fails it stays 2, and
  // joinHelperThreads waits for list[0] and list[1].
  for (; threads->started < threads->count; ++threads->started) {
    HelperThread* t = &threads->list[threads->started];
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) break;
    const bool made = pthread_attr_setstack(&attr, t->stack, kThreadStackBytes) == 0 &&
                      pthread_create(&t->id, &attr, helperMain, t) == 0;
    pthread_attr_destroy(&attr);
    if (!made) break;
  }
  return threads->started == threads->count;
}

void joinHelperThreads(HelperThreads* threads) {
  // Joining comes first, since a live thread still runs on the stacks given back below.
  for (int i = 0; i < threads->started; ++i) pthread_join(threads->list[i].id, nullptr);
  threads->started = 0;
  giveBackThreadStacks(&threads->stacks);
  if (threads->list != nullptr) munmap(threads->list, threads->listBytes);
  threads->list = nullptr;
}

}  // namespace kaltor
