// SPDX-License-Identifier: MIT
// POSIX ACLs as the kernel stores them in system.posix_acl_access and
// system.posix_acl_default, built by hand so that the tests need no acl tools.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace acltest {

// The xattr value of the ACL "user::rw-, user:<user>:<perm>, group::---,
// mask::<perm>, other::---" (perm 0-7): a 0600 file that `user` may also use,
// whose mode then shows the mask as its group bits.
inline std::string userAcl(uid_t user, unsigned perm) {
  std::string bytes;
  auto put16 = [&](unsigned v) {
    bytes.push_back(static_cast<char>(v & 0xff));
    bytes.push_back(static_cast<char>((v >> 8) & 0xff));
  };
  auto put32 = [&](std::uint32_t v) {
    put16(v & 0xffff);
    put16(v >> 16);
  };
  auto entry = [&](unsigned tag, unsigned p, std::uint32_t id) {
    put16(tag);
    put16(p);
    put32(id);
  };
  const std::uint32_t none = 0xffffffff;
  put32(2);                 // version
  entry(0x01, 6, none);     // user::
  entry(0x02, perm, user);  // user:<user>:
  entry(0x04, 0, none);     // group::
  entry(0x10, perm, none);  // mask::
  entry(0x20, 0, none);     // other::
  return bytes;
}

}  // namespace acltest
