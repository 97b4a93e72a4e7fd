// SPDX-License-Identifier: MIT
#include "tool/command_line.h"
#include "tool/io/file_ops.h"
#include "tool/start/process_guard.h"

// Calls guardProcess before any argument is read; runCommandLine's result becomes the exit status.
int main(int argc, char** argv) {
  kaltor::guardProcess();
  return kaltor::runCommandLine(argc, argv, kaltor::posixFileOps, kaltor::kRunSettings);
}
