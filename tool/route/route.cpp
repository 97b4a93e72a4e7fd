// SPDX-License-Identifier: MIT
#include "tool/route/route.h"

namespace kaltor {

namespace {

void setWays(Route* r, Way a, Way b = Way::kNone, Way c = Way::kNone, Way d = Way::kNone) {
  r->ways[0] = a;
  r->ways[1] = b;
  r->ways[2] = c;
  r->ways[3] = d;
}

// Many files up to kOneThreadBytes run on one thread, never mapped.
bool onOneThread(const RunFacts& f) {
  return f.form == RunForm::kManyFiles && f.inputBytes <= kOneThreadBytes;
}

// The way the output opened by, else its route's first.
Way wayOf(const RunFacts& f, const Route& r) { return f.way != Way::kNone ? f.way : r.ways[0]; }

bool writtenAsItIs(Target t) {
  return t == Target::kStandardOutput || t == Target::kDescriptorName || t == Target::kNotRegular;
}

// Every output but a temporary file is written as it is. A replacement keeps
// the old file whole until the commit; where it cannot (no temporary file,
// access that cannot be carried over, a file mounted over another) the file is
// written in place. A stream to encipher reaches an output that cannot take
// its header last but can take the whole file after what it holds through a
// spool.
void chooseWays(const RunFacts& f, Route* r) {
  if (writtenAsItIs(f.target)) {
    const bool spools =
        f.sink == Sink::kPipe || f.sink == Sink::kTerminal || f.sink == Sink::kAppending;
    setWays(r, f.spoolStream && spools ? Way::kSpool : Way::kDirect);
    if (f.spoolStream && f.sink == Sink::kUnknown) r->asks |= kAskSink;
  } else if (f.target == Target::kUnresolved) {
    setWays(r, Way::kNone);
  } else if (f.target == Target::kNewName) {
    setWays(r, Way::kUnnamedTemp, Way::kNamedTemp);
  } else if (f.target == Target::kMade) {
    // Beside other files no name is made: the cleanup's names are the main thread's.
    if (f.besideOthers) {
      setWays(r, Way::kUnnamedTemp);
    } else {
      setWays(r, Way::kUnnamedTemp, Way::kNamedTemp);
    }
  } else if (f.mountRoot) {
    setWays(r, Way::kInPlace);
  } else if (f.severalNames) {
    // Every name must see the new content.
    setWays(r, Way::kKeptInode, Way::kUnnamedTemp, Way::kNamedTemp, Way::kInPlace);
  } else {
    setWays(r, Way::kUnnamedTemp, Way::kNamedTemp, Way::kInPlace);
  }
}

// A temporary file's path: nothing reads it before the commit, so a large one
// may go past the page cache. On a file system in memory an unnamed one takes
// the cipher's output in its own pages (a named one would stand full-length
// after a kill); a stream cannot be sized first.
DataPath tempPath(const RunFacts& f, Way way, Route* r) {
  const bool regular = f.input == InputKind::kRegular;
  if (regular && f.inputBytes < kDirectMinBytes) return DataPath::kBuffered;
  if (way == Way::kUnnamedTemp && regular) {
    if (f.store == FileStore::kUnknown) {
      r->asks |= kAskStore;
      return DataPath::kBuffered;
    }
    if (f.store == FileStore::kMemory) {
      return onOneThread(f) ? DataPath::kBuffered : DataPath::kMapped;
    }
  }
  if (f.directAlign == Known::kUnknown) {
    r->asks |= kAskAlign;
    return DataPath::kBuffered;
  }
  return f.directAlign == Known::kYes ? DataPath::kDirect : DataPath::kBuffered;
}

DataPath choosePath(const RunFacts& f, Route* r) {
  DataPath path = f.opened;
  if (!f.pathChosen) {
    const Way way = wayOf(f, *r);
    const bool temp = way == Way::kUnnamedTemp || way == Way::kNamedTemp;
    path = temp ? tempPath(f, way, r) : DataPath::kBuffered;
  }
  // A stream enciphered is not sized first: it cannot be mapped.
  if (path == DataPath::kMapped && f.encipher && f.input == InputKind::kStream) {
    path = DataPath::kBuffered;
  }
  return path;
}

int capOf(CoreKind core) {
  switch (core) {
    case CoreKind::kInstructions:
      return kInstructionCoreCap;
    case CoreKind::kPortable:
      return kPortableCoreCap;
    case CoreKind::kSoftware:
      break;
  }
  return kSoftwareCoreCap;
}

// The pinned count, else the CPUs up to `cap`; 0 while the machine is unknown.
int countOf(const RunFacts& f, int cap, Route* r) {
  if (f.pinned > 0) return f.pinned;
  if (f.cpus <= 0) {
    r->asks |= kAskMachine;
    return 1;
  }
  return f.cpus < cap ? f.cpus : cap;
}

void chooseWorkers(const RunFacts& f, Route* r) {
  const int cap = capOf(f.core);
  if (f.inputBytes >= kPipelineMinBytes && !onOneThread(f)) r->workers = countOf(f, cap, r);
  // A mapped run has no reader or writer to wait for: its workers take the
  // file system's new pages, under a lock more of them only contend for.
  if (r->path == DataPath::kMapped) {
    r->mappedWorkers = countOf(f, cap > kMappedCap ? cap : kMappedCap, r);
  }
}

// The writeback only where a disk is behind the output; the old output's
// pages dropped only where they are a copy of a disk's.
void chooseWriteback(const RunFacts& f, Route* r) {
  // A spool keeps nothing: it is not the output.
  const bool large =
      f.outputRegular && wayOf(f, *r) != Way::kSpool && f.inputBytes >= kWritebackMinBytes;
  if ((large || r->path == DataPath::kDirect) && f.store == FileStore::kUnknown) {
    r->asks |= kAskStore;
  }
  r->writeback = large && f.store == FileStore::kDisk;
  r->fallbackWriteback = r->path == DataPath::kDirect && f.store == FileStore::kDisk;
  if (f.oldBytes >= kOldOutputDropBytes) {
    if (f.oldStore == FileStore::kUnknown) r->asks |= kAskOldStore;
    r->dropOldOutput = f.oldStore == FileStore::kDisk;
  }
}

void chooseManyFiles(const RunFacts& f, Route* r) {
  r->lookFirst = !f.force && f.inputBytes > kLookFirstBytes;
  r->alone = f.besideOthers && f.inputBytes > kOneThreadBytes;
  r->callSideBySide = f.callSideBySide > 0 ? f.callSideBySide : countOf(f, kSideBySideCap, r);
  // Large files are each worth a worker; small ones, which are system calls,
  // only in numbers.
  const long long worth = f.windowBytes >= kSideBySideBytes * f.windowFiles
                              ? f.windowFiles
                              : f.windowFiles / kFilesPerWorker;
  int window = r->callSideBySide;
  if (f.windowFiles > 0 && window > worth) window = worth < 1 ? 1 : static_cast<int>(worth);
  r->windowSideBySide = window;
}

}  // namespace

Route chooseRoute(const RunFacts& f) {
  Route r;
  chooseWays(f, &r);
  r.opensAtOnce = f.target == Target::kStandardOutput || f.target == Target::kDescriptorName;
  // The legacy forms refuse a stream their output cannot take.
  const bool mayStream = f.form == RunForm::kLong && f.encipher;
  if (mayStream && f.input == InputKind::kUnknown) r.asks |= kAskInput;
  r.spoolsStream = mayStream && f.input == InputKind::kStream;
  r.path = choosePath(f, &r);
  r.oneWrite = f.target == Target::kMade && r.path == DataPath::kBuffered && f.encipher &&
               f.input == InputKind::kRegular && f.inputBytes + 1 + 16 <= kOneWriteBytes;
  chooseWorkers(f, &r);
  chooseWriteback(f, &r);
  if (f.form == RunForm::kManyFiles) chooseManyFiles(f, &r);
  return r;
}

}  // namespace kaltor
