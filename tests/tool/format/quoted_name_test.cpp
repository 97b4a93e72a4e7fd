// SPDX-License-Identifier: MIT
// Names as the long forms' messages show them: as they are, unless a byte
// would break the line.
#include "tool/format/quoted_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(QuotedName, OnlyNamesWithControlBytesAreQuotedAsTheShellReadsThem) {
  const struct {
    std::string name;
    const char* alone;
    const char* within;  // between the quotes a message already has
  } cases[] = {
      {"plain.txt", "plain.txt", "plain.txt"},
      {"with space", "with space", "with space"},
      {"it's", "it's", "it's"},
      {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xff\xfe", "\xff\xfe", "\xff\xfe"},
      {"a\nb", "'a'$'\\n''b'", "a'$'\\n''b"},
      {"a\tb\r", "'a'$'\\t''b'$'\\r'", "a'$'\\t''b'$'\\r''"},
      {"\x1b[31m", "$'\\033''[31m'", "'$'\\033''[31m"},
      {"del\x7f", "'del'$'\\177'", "del'$'\\177''"},
      {"it's\n", "'it'\\''s'$'\\n'", "it'\\''s'$'\\n''"},
      {"\n", "$'\\n'", "'$'\\n''"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alone);
    EXPECT_EQ(kaltor::quotedName(c.name.c_str()), c.alone);
    EXPECT_EQ(kaltor::quotedWithinQuotes(c.name.c_str()), c.within);
  }
}

}  // namespace
