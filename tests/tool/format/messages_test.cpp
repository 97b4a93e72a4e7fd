// SPDX-License-Identifier: MIT
// The printer over the whole catalogue, in both forms: names as they are where
// nothing needs quoting, the legacy texts never touched, and in the long forms
// each name quoted by its own place in the text.
#include "tool/format/messages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

using kaltor::Ending;
using kaltor::MessageForm;
using kaltor::RunEnding;

// What printEnding writes to standard output, then to standard error.
std::string printed(const RunEnding& e, MessageForm form) {
  std::FILE* files[2] = {std::tmpfile(), std::tmpfile()};
  if (files[0] == nullptr || files[1] == nullptr) return "(no temporary file)";
  std::fflush(stdout);
  std::fflush(stderr);
  const int saved[2] = {dup(1), dup(2)};
  dup2(fileno(files[0]), 1);
  dup2(fileno(files[1]), 2);
  kaltor::printEnding(e, form);
  std::string text;
  for (int i = 0; i < 2; ++i) {
    dup2(saved[i], i + 1);
    close(saved[i]);
    std::rewind(files[i]);
    for (int c; (c = std::fgetc(files[i])) != EOF;) text += static_cast<char>(c);
    std::fclose(files[i]);
  }
  return text;
}

// `format` with each conversion given its value: a name by `alone`, or by
// `within` in place of the conversion and the quotes around it ('%s'); the
// first byte of `name` for %.1s; the ending's numbers for %d and %lld.
std::string expected(const std::string& format, const std::string& name, const std::string& alone,
                     const std::string& within) {
  std::string out;
  int numbers = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format.compare(i, 4, "%.1s") == 0) {
      out += name.substr(0, 1);
      i += 3;
    } else if (format.compare(i, 4, "'%s'") == 0) {
      out += within;
      i += 3;
    } else if (format.compare(i, 2, "%s") == 0) {
      out += alone;
      i += 1;
    } else if (format.compare(i, 2, "%d") == 0) {
      out += "7";
      i += 1;
    } else if (format.compare(i, 4, "%lld") == 0) {
      out += numbers++ == 0 ? "40" : "64";
      i += 3;
    } else {
      out += format[i];
    }
  }
  return out;
}

TEST(Messages, EachNameOfEveryMessageIsQuotedByItsOwnPlace) {
  const struct {
    std::string name;
    std::string alone;   // as a long form shows it standing alone
    std::string within;  // and between the text's quotes, those included
  } cases[] = {
      {"plain.txt", "plain.txt", "'plain.txt'"},
      {"with space", "with space", "'with space'"},
      {"it's", "it's", "'it's'"},
      {"a\nb", R"('a'$'\n''b')", R"('a'$'\n''b')"},
      {"tab\t", R"('tab'$'\t')", R"('tab'$'\t''')"},
      {"\x1b[1m", R"($'\033''[1m')", R"(''$'\033''[1m')"},
  };
  int checked = 0;
  for (int i = 0; i <= static_cast<int>(Ending::kDashNotAlone); ++i) {
    const auto ending = static_cast<Ending>(i);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(i) + ": " + c.alone);
      RunEnding e{ending, c.name.c_str(), 7, 0, c.name.c_str()};
      e.present = 40;
      e.implied = 64;
      const char* format = kaltor::messageFormat(ending, MessageForm::kLong);
      // The one letter of an invalid short option, a control byte: below.
      if (format != nullptr && std::string(format).find("%.1s") != std::string::npos &&
          static_cast<unsigned char>(c.name[0]) < 0x20) {
        format = nullptr;
      }
      if (format != nullptr) {
        std::string want = "kaltor: " + expected(format, c.name, c.alone, c.within) + "\n";
        if (kaltor::isMistake(ending)) want += "Try 'kaltor --help' for more information.\n";
        EXPECT_EQ(printed(e, MessageForm::kLong), want);
        ++checked;
      }
      // The legacy texts show every name as it is.
      const char* legacy = kaltor::messageFormat(ending, MessageForm::kLegacy);
      if (legacy != nullptr && !kaltor::isMistake(ending)) {
        EXPECT_EQ(printed(e, MessageForm::kLegacy),
                  expected(legacy, c.name, c.name, "'" + c.name + "'"));
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 300);
}

// The two suffix messages name the file alone and the suffix between quotes.
TEST(Messages, TheSuffixMessagesQuoteTheFileAndTheSuffixWhole) {
  RunEnding has{Ending::kHasSuffix, "new\nline.kal"};
  has.other = ".kal";
  EXPECT_EQ(printed(has, MessageForm::kLong),
            R"(kaltor: 'new'$'\n''line.kal': already has the suffix '.kal'; skipped)"
            "\n");
  RunEnding lacks{Ending::kLacksSuffix, "x\ty"};
  lacks.other = ".k\nl";
  EXPECT_EQ(printed(lacks, MessageForm::kLong),
            R"(kaltor: 'x'$'\t''y': does not end in '.k'$'\n''l'; skipped)"
            "\n");
}

// The one letter an invalid short option names is cut before it is quoted.
TEST(Messages, AnInvalidShortOptionsControlLetterIsQuoted) {
  EXPECT_EQ(printed(RunEnding{Ending::kShortOption, "\x1bx"}, MessageForm::kLong),
            R"(kaltor: invalid option -- ''$'\033''')"
            "\nTry 'kaltor --help' for more information.\n");
  EXPECT_EQ(printed(RunEnding{Ending::kShortOption, "qx"}, MessageForm::kLong),
            "kaltor: invalid option -- 'q'\nTry 'kaltor --help' for more information.\n");
}

}  // namespace
