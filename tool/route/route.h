// SPDX-License-Identifier: MIT
// A run's route: which way its output is written (output_way.h), on which
// data path, on how many workers, with or without writeback, and for a call
// over many files how many files run side by side. One pure function gives it
// from what is known of the run before its first byte; the code that opens
// and runs only looks the facts up and takes the answer. doc/DESIGN.md's
// table of routes has its rows.
//
// A fact is looked up only when the answer waits on it: the route says so in
// `asks`, and is asked again once it is known. What only an attempt shows is
// a fallback the route names: the next way in `ways` where one cannot be
// opened (no O_TMPFILE, an access that cannot be carried over), the
// buffered path (with `fallbackWriteback`) where the kernel refuses the data
// path (O_DIRECT refused with EINVAL, a mapping that cannot be had), one
// thread where a pipeline's threads cannot be had.
#pragma once

#include "tool/route/route_thresholds.h"

namespace kaltor {

enum class RunForm {
  kLegacy,     // -e / -d
  kLong,       // the long forms, one file
  kManyFiles,  // --suffix or --test over many files
};

enum class InputKind {
  kUnknown,  // not open, or not looked at
  kRegular,
  kStream,  // a pipe, FIFO, socket or character device
};

// What the output's name leads to.
enum class Target {
  kStandardOutput,
  kDescriptorName,  // /dev/stdout, /dev/fd/N and their kin
  kNotRegular,      // a device, FIFO, terminal or socket
  kNewName,
  kExisting,    // an existing regular file
  kMade,        // a file a call over many files makes beside its input
  kUnresolved,  // a name not looked up yet
};

// An output written as it is, as its open descriptor shows.
enum class Sink {
  kUnknown,
  kTakesStream,  // an empty inherited regular file at offset 0
  kPipe,         // a pipe, FIFO or socket
  kTerminal,
  kAppending,  // a regular file opened with O_APPEND
  kOther,      // another device, a file not at its start
};

enum class FileStore { kUnknown, kMemory, kDisk };

// The AES implementation's kind, for its worker cap.
enum class CoreKind { kInstructions, kSoftware, kPortable };

enum class Way {
  kNone,  // the end of a route's ways
  kDirect,
  kInPlace,
  kNamedTemp,
  kUnnamedTemp,
  kKeptInode,
  kSpool,
};

enum class DataPath {
  kBuffered,  // through the page cache, the writeback started as it grows
  kDirect,    // O_DIRECT where offset, memory and length are aligned; the rest plain
  kMapped,    // straight into the file's pages, on a file system in memory (mapped_run.h)
};

enum class Known { kUnknown, kNo, kYes };

struct RunFacts {
  RunForm form = RunForm::kLegacy;
  bool encipher = true;
  bool force = false;
  InputKind input = InputKind::kUnknown;
  // kRegular: its bytes from the offset read from; kStream: the most it may hold.
  long long inputBytes = 0;
  Target target = Target::kStandardOutput;
  bool severalNames = false;  // kExisting: the file has more than one name
  bool mountRoot = false;     // kExisting: mounted over another file
  bool spoolStream = false;   // the run's stream may go through a spool (Route::spoolsStream)
  Sink sink = Sink::kUnknown;
  // The way the output opened by; kNone before it is open (its route's first).
  Way way = Way::kNone;
  FileStore store = FileStore::kUnknown;  // the output's file system
  Known directAlign = Known::kUnknown;    // the output gives a direct-I/O alignment
  // The output's data path is chosen: `opened` (a test may set it).
  bool pathChosen = false;
  DataPath opened = DataPath::kBuffered;
  bool outputRegular = false;
  long long oldBytes = -1;  // the old output a replacement leaves; -1 for none
  FileStore oldStore = FileStore::kUnknown;
  bool besideOthers = false;  // many files: on a worker beside other files
  int callSideBySide = 0;     // many files: the call's own count; 0 for none yet
  long long windowFiles = 0;  // many files: the files of a window to run
  long long windowBytes = 0;  // and their bytes
  CoreKind core = CoreKind::kInstructions;
  int cpus = 0;    // the CPUs this process may use; 0 until looked up
  int pinned = 0;  // KALTOR_THREADS's count; 0 for none
};

// Facts the answer waits on.
inline constexpr unsigned kAskStore = 1;      // RunFacts::store
inline constexpr unsigned kAskAlign = 2;      // RunFacts::directAlign
inline constexpr unsigned kAskMachine = 4;    // RunFacts::cpus, pinned and core
inline constexpr unsigned kAskSink = 8;       // RunFacts::sink, once the output is open
inline constexpr unsigned kAskOldStore = 16;  // RunFacts::oldStore
inline constexpr unsigned kAskInput = 32;     // RunFacts::input

struct Route {
  unsigned asks = 0;
  // The ways tried in order until one opens; kNone after the last.
  Way ways[4] = {Way::kNone, Way::kNone, Way::kNone, Way::kNone};
  bool spoolsStream = false;  // a stream enciphered may go through a spool
  // The output is opened before the passphrase is asked for: it creates
  // nothing and cannot block.
  bool opensAtOnce = false;
  // The data path: a temporary file's until the output is open, then the
  // one the run takes.
  DataPath path = DataPath::kBuffered;
  bool writeback = false;          // on the buffered path
  bool fallbackWriteback = false;  // once a direct path was refused half-way
  bool oneWrite = false;           // the header and the whole data in one write
  int workers = 1;                 // a pipeline's cipher workers; 1 for one thread
  int mappedWorkers = 1;
  bool dropOldOutput = false;  // the old output's cached pages dropped meanwhile
  bool lookFirst = false;      // many files: an existing output looked for first
  bool alone = false;          // many files: too large to run beside others
  int callSideBySide = 1;      // many files: the most files the call runs at once
  int windowSideBySide = 1;    // many files: files of this window run at once
};

// The route of a run with `facts`. Pure: the same facts, the same route.
Route chooseRoute(const RunFacts& facts);

}  // namespace kaltor
