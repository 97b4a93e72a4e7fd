// SPDX-License-Identifier: MIT
// Every message of the catalogue, in both forms, is in the manual page as
// man renders it, so that a new or changed text cannot go undocumented.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/run_process.h"
#include "tool/format/messages.h"

namespace {

// Runs of white space as one space: the page is filled and justified.
std::string squeezed(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  return out;
}

// A pattern that finds `format` in the page: each conversion stands as the
// page writes it (%s, %d, %c for a single character, %lld) or, for a name, as
// the name the page gives in its place.
std::regex patternOf(const std::string& format) {
  static const std::regex conversion("%(\\.1s|lld|s|d)");
  static const std::regex special("[.^$|()\\[\\]{}*+?\\\\]");
  std::string pattern;
  std::sregex_iterator it(format.begin(), format.end(), conversion), end;
  std::size_t at = 0;
  for (; it != end; ++it) {
    pattern += std::regex_replace(format.substr(at, it->position() - at), special, "\\$&");
    pattern += "(%[a-z.1]+|standard output|standard input)";
    at = it->position() + it->length();
  }
  pattern += std::regex_replace(format.substr(at), special, "\\$&");
  return std::regex(pattern);
}

TEST(ManPage, HoldsEveryMessageOfTheCatalogue) {
  const auto r = testsupport::runProcess(
      {KALTOR_GROFF, "-man", "-Tascii", "-P-cbou", "-rLL=300n", "-rHY=0", KALTOR_MAN_PAGE});
  ASSERT_EQ(r.exitStatus, 0) << r.stdErr;
  const std::string page = squeezed(r.stdOut);
  ASSERT_NE(page.find("MESSAGES"), std::string::npos);
  int checked = 0;
  for (int e = 0; e <= static_cast<int>(kaltor::kLastEnding); ++e) {
    for (const kaltor::MessageForm form :
         {kaltor::MessageForm::kLegacy, kaltor::MessageForm::kLong}) {
      const char* format = kaltor::messageFormat(static_cast<kaltor::Ending>(e), form);
      if (format == nullptr) continue;
      std::string text = format;
      if (form == kaltor::MessageForm::kLong) text = "kaltor: " + text;
      // The usage lines are two lines; each stands on its own in the page.
      for (std::size_t from = 0; from < text.size();) {
        std::size_t to = text.find('\n', from);
        if (to == std::string::npos) to = text.size();
        const std::string line = squeezed(text.substr(from, to - from));
        from = to + 1;
        if (line.empty()) continue;
        SCOPED_TRACE(line);
        EXPECT_TRUE(std::regex_search(page, patternOf(line))) << "not in the manual page";
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 50);
}

// Words that .BR would run together, were its arguments split at the spaces.
TEST(ManPage, RendersTheSpoolEntryWithItsSpaces) {
  const auto r = testsupport::runProcess(
      {KALTOR_GROFF, "-man", "-Tascii", "-P-cbou", "-rLL=300n", "-rHY=0", KALTOR_MAN_PAGE});
  ASSERT_EQ(r.exitStatus, 0) << r.stdErr;
  const std::string page = squeezed(r.stdOut);
  EXPECT_NE(page.find("under --force: no spool could be made in that folder"), std::string::npos);
  EXPECT_EQ(page.find("nospool"), std::string::npos);
}

}  // namespace
