// SPDX-License-Identifier: MIT
// The route of every row of doc/DESIGN.md's tables of routes, read out of the
// document and checked against chooseRoute: the table and the function agree
// row for row, and a row the function does not give fails here.
#include "tool/route/route.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kaltor::Route;
using kaltor::RunFacts;
using Row = std::vector<std::string>;

std::string trimmed(const std::string& text) {
  const auto from = text.find_first_not_of(' ');
  if (from == std::string::npos) return "";
  return text.substr(from, text.find_last_not_of(' ') - from + 1);
}

// The cells of each row of the first table after the line `heading` whose
// header line starts with `firstColumn`.
std::vector<Row> tableAfter(const std::string& heading, const std::string& firstColumn) {
  std::ifstream doc(KALTOR_DESIGN_DOC);
  std::string line;
  while (std::getline(doc, line) && line != heading) {
  }
  while (std::getline(doc, line) && line.rfind("| " + firstColumn + " |", 0) != 0) {
  }
  std::getline(doc, line);  // |---|
  std::vector<Row> rows;
  while (std::getline(doc, line) && line.rfind('|', 0) == 0) {
    Row cells;
    std::stringstream split(line.substr(1));
    std::string cell;
    while (std::getline(split, cell, '|')) cells.push_back(trimmed(cell));
    rows.push_back(cells);
  }
  return rows;
}

// 15 CPUs with the AES instructions, KALTOR_THREADS unset unless `pinned`.
void onTheMachine(RunFacts* f, int pinned = 0) {
  f->cpus = 15;
  f->pinned = pinned;
  f->core = kaltor::CoreKind::kInstructions;
}

long long bytesOf(const std::string& size) {
  const long long n = std::stoll(size);
  if (size.find("GiB") != std::string::npos) return n << 30;
  if (size.find("MiB") != std::string::npos) return n << 20;
  if (size.find("KiB") != std::string::npos) return n << 10;
  return n;
}

// The facts of a row: form, input, size, output, file system, flags.
RunFacts factsOf(const Row& row) {
  using kaltor::Sink;
  using kaltor::Target;
  RunFacts f;
  onTheMachine(&f);
  const std::string& form = row[0];
  f.form = form == "`--suffix`"        ? kaltor::RunForm::kManyFiles
           : form.rfind("`--", 0) == 0 ? kaltor::RunForm::kLong
                                       : kaltor::RunForm::kLegacy;
  f.encipher = form == "`-e`" || form == "`--encipher`" || form == "`--suffix`";
  const bool stream = row[1] == "stream";
  f.input = stream ? kaltor::InputKind::kStream : kaltor::InputKind::kRegular;
  f.inputBytes = stream ? INT_MAX : bytesOf(row[2]);
  const std::string& out = row[3];
  f.outputRegular = out != "pipe" && out != "terminal" && out != "device";
  if (out == "new") {
    f.target = Target::kNewName;
  } else if (out == "existing" || out == "linked" || out == "mounted") {
    f.target = Target::kExisting;
    f.severalNames = out == "linked";
    f.mountRoot = out == "mounted";
  } else if (out == "made") {
    f.target = Target::kMade;
  } else {
    f.target = out == "device" ? Target::kNotRegular : Target::kStandardOutput;
    f.sink = out == "pipe"            ? Sink::kPipe
             : out == "terminal"      ? Sink::kTerminal
             : out == "appended file" ? Sink::kAppending
             : out == "empty file"    ? Sink::kTakesStream
                                      : Sink::kOther;
  }
  const std::string& fs = row[4];
  f.store = fs == "tmpfs"                  ? kaltor::FileStore::kMemory
            : fs == "ext4" || fs == "disk" ? kaltor::FileStore::kDisk
                                           : kaltor::FileStore::kUnknown;
  f.directAlign = fs == "ext4" ? kaltor::Known::kYes : kaltor::Known::kNo;
  f.force = row[5] == "`--force`";
  f.besideOthers = row[5] == "beside others";
  // What the command line's route says of the stream, the output's takes.
  f.spoolStream = kaltor::chooseRoute(f).spoolsStream;
  if (f.form == kaltor::RunForm::kManyFiles) f.callSideBySide = 8;
  return f;
}

const char* nameOf(kaltor::Way way) {
  switch (way) {
    case kaltor::Way::kDirect:
      return "direct";
    case kaltor::Way::kInPlace:
      return "in place";
    case kaltor::Way::kNamedTemp:
      return "named temp";
    case kaltor::Way::kUnnamedTemp:
      return "unnamed temp";
    case kaltor::Way::kKeptInode:
      return "kept inode";
    case kaltor::Way::kSpool:
      return "spool";
    case kaltor::Way::kNone:
      break;
  }
  return "-";
}

const char* nameOf(kaltor::DataPath path) {
  switch (path) {
    case kaltor::DataPath::kDirect:
      return "direct";
    case kaltor::DataPath::kMapped:
      return "mapped";
    case kaltor::DataPath::kBuffered:
      break;
  }
  return "buffered";
}

// The answers of `r` as the table writes them: way, data path, workers,
// writeback, fallback.
Row answersOf(const Route& r) {
  using kaltor::DataPath;
  const bool buffered = r.path == DataPath::kBuffered;
  std::string fallback;
  for (int i = 1; i < 4 && r.ways[i] != kaltor::Way::kNone; ++i) {
    fallback += std::string(fallback.empty() ? "" : ", ") + nameOf(r.ways[i]);
  }
  if (!buffered) {
    const bool writeback = r.path == DataPath::kDirect ? r.fallbackWriteback : r.writeback;
    // A refused path falls back to the buffered one.
    fallback += std::string(fallback.empty() ? "" : "; ") + nameOf(DataPath::kBuffered) +
                (writeback ? " with writeback" : "");
  }
  const int workers = r.path == DataPath::kMapped ? r.mappedWorkers : r.workers;
  return {nameOf(r.ways[0]), r.oneWrite ? "one write" : nameOf(r.path),
          r.alone ? "alone" : std::to_string(workers), buffered && r.writeback ? "yes" : "no",
          fallback.empty() ? "-" : fallback};
}

TEST(Routes, EveryRowOfTheTableIsTheRouteOfItsFacts) {
  const std::vector<Row> rows = tableAfter("## Routes", "form");
  ASSERT_GE(rows.size(), 10U) << "the table of routes is not in " << KALTOR_DESIGN_DOC;
  for (const Row& row : rows) {
    ASSERT_EQ(row.size(), 11U);
    const Route route = kaltor::chooseRoute(factsOf(row));
    EXPECT_EQ(answersOf(route), Row(row.begin() + 6, row.end()))
        << row[0] << " " << row[1] << " " << row[2] << " into " << row[3] << " on " << row[4];
    EXPECT_EQ(route.asks, 0U) << row[3] << ": every fact was given";
  }
}

TEST(Routes, FilesSideBySideAreAsTheTableSays) {
  const std::vector<Row> rows = tableAfter("## Routes", "files");
  ASSERT_GE(rows.size(), 3U);
  for (const Row& row : rows) {
    ASSERT_EQ(row.size(), 4U);
    RunFacts call;
    call.form = kaltor::RunForm::kManyFiles;
    onTheMachine(&call, row[2] == "-" ? 0 : std::stoi(row[2]));
    RunFacts window = call;
    window.callSideBySide = kaltor::chooseRoute(call).callSideBySide;
    window.windowFiles = std::stoll(row[0]);
    window.windowBytes = window.windowFiles * bytesOf(row[1]);
    EXPECT_EQ(std::to_string(kaltor::chooseRoute(window).windowSideBySide), row[3])
        << row[0] << " files of " << row[1];
  }
}

// The facts a route waits on are asked for, and only while they are unknown:
// the code that runs it looks each up at most once.
TEST(Routes, AFactIsAskedForOnlyWhereTheAnswerWaitsOnIt) {
  RunFacts small;
  small.target = kaltor::Target::kNewName;
  small.input = kaltor::InputKind::kRegular;
  small.inputBytes = 1024;
  EXPECT_EQ(kaltor::chooseRoute(small).asks, 0U);

  RunFacts large = small;
  large.inputBytes = 1LL << 30;
  const Route first = kaltor::chooseRoute(large);
  EXPECT_NE(first.asks & kaltor::kAskStore, 0U);
  EXPECT_NE(first.asks & kaltor::kAskMachine, 0U);
  large.store = kaltor::FileStore::kDisk;
  const Route second = kaltor::chooseRoute(large);
  EXPECT_EQ(second.asks & kaltor::kAskStore, 0U);
  EXPECT_NE(second.asks & kaltor::kAskAlign, 0U);

  RunFacts old;
  old.oldBytes = 4LL << 20;
  EXPECT_NE(kaltor::chooseRoute(old).asks & kaltor::kAskOldStore, 0U);
  old.oldStore = kaltor::FileStore::kDisk;
  EXPECT_TRUE(kaltor::chooseRoute(old).dropOldOutput);
  old.oldBytes -= 1;
  EXPECT_FALSE(kaltor::chooseRoute(old).dropOldOutput);
}

}  // namespace
