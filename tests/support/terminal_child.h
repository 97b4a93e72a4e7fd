// SPDX-License-Identifier: MIT
// The kaltor binary run in a session of its own, with a new pseudo-terminal as
// its controlling terminal (or with none), so that tests can answer its
// prompts, watch the terminal's echo setting and signal it while it asks.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

struct TerminalChild {
  pid_t pid = -1;
  int master = -1;         // the test's side of the terminal; -1 without one
  int slave = -1;          // the terminal itself, kept open to read its settings
  int stdOutRead = -1;     // the reading end of the child's standard output
  pid_t job = -1;          // with jobControl: kaltor itself, `pid` its session leader
  std::string screen;      // every byte the child wrote to the terminal so far
  bool echoAtEnd = false;  // set by finish: the terminal's echo once the child ended
};

struct TerminalOptions {
  bool withTerminal = true;  // false: a new session with no controlling terminal
  std::string stdinPath;     // file opened as standard input; empty: the terminal
                             // (or /dev/null without one)
  bool stdinPipe = false;    // standard input a pipe that carries `stdinText`, then ends
  std::string stdinText;
  std::string fd3Path;           // file opened as descriptor 3; empty: none
  bool stdoutTerminal = false;   // standard output the terminal too: its bytes land on the screen
  std::string stderrPath;        // file standard error is written to; empty: the terminal
                                 // (or /dev/null without one)
  std::string cwd;               // working directory; empty: the test's own
  std::vector<std::string> env;  // "NAME=value" set for kaltor on top of the test's
  // kaltor runs as the foreground job of a session leader that waits for it, as
  // under a shell, so that a stop signal stops it: the kernel discards those
  // sent to a process group with no parent in its session.
  bool jobControl = false;
};

// True when a pseudo-terminal can be had here (a root with a plain /dev has
// none): a test that needs one skips without it.
bool havePseudoTerminal();

// Starts kaltorBinary() with `args` (behind the emulator prefix); its standard
// error goes to the terminal (or /dev/null), its standard output to a pipe read
// by finish.
TerminalChild startKaltor(const std::vector<std::string>& args, const TerminalOptions& options);

// Reads the terminal until `text` is on the screen after what was there; false
// when the child ends or 10 s pass first.
bool waitForScreen(TerminalChild* child, const std::string& text);

// Types `text` on the terminal (the child reads it as keyboard input).
void type(const TerminalChild& child, const std::string& text);

// True when the terminal echoes what is typed (its ECHO flag is set).
bool echoIsOn(const TerminalChild& child);

// Waits (up to 10 s) until the job (started with jobControl) is stopped by a
// signal; false when it was not stopped.
bool waitUntilStopped(const TerminalChild& child);

// Waits (up to 10 s) until the terminal's echo is `on`; false when it did not
// change to that.
bool waitForEcho(const TerminalChild& child, bool on);

// Collects the child's standard output until it closes (killing the child and
// the job when nothing comes for 10 s), reaps the child and closes the
// descriptors; returns the exit status (128 + the signal when killed). What the
// child wrote to the terminal is added to `screen`, and its echo setting then
// kept in `echoAtEnd`.
int finish(TerminalChild* child, std::string* stdOut);

}  // namespace testsupport
