// SPDX-License-Identifier: MIT
// Tables of cases name the test's scratch folder "DIR", so that an expected
// message can be written out in full before the folder exists.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// `text` with every "DIR" replaced by `dir`.
inline std::string expand(std::string text, const std::string& dir) {
  for (std::size_t at = text.find("DIR"); at != std::string::npos; at = text.find("DIR", at)) {
    text.replace(at, 3, dir);
    at += dir.size();
  }
  return text;
}

// Each of `args` expanded.
inline std::vector<std::string> expand(const std::vector<std::string>& args,
                                       const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& a : args) out.push_back(expand(a, dir));
  return out;
}

}  // namespace testsupport
