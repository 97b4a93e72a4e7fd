// SPDX-License-Identifier: MIT
// Whether syncfs(2) can be trusted to report the write-back errors of the
// files of its file system.
#pragma once

namespace kaltor {

// True from Linux 5.8 on, where syncfs reports the write-back errors of the
// file system since the file it is given was opened; before, it says nothing
// of them, and each file's own fsync must tell. Read once per process.
bool syncfsReportsErrors();

}  // namespace kaltor
