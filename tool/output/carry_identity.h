// SPDX-License-Identifier: MIT
// PLACEHOLDER until the identity module lands.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "tool/io/file_ops.h"

namespace kaltor {

struct MadeFile {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

int carryIdentity(const FileOps& ops, int fd, int inFd, const struct stat& st,
                  const MadeFile& made);

}  // namespace kaltor
