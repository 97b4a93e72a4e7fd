// SPDX-License-Identifier: MIT
// Asking for the passphrase on a terminal (the controlling one, or a
// passphrase descriptor that is a terminal), with echo off.
//
// Between beginPrompting (or beginPromptingOn) and endPrompting, echo is off
// on the terminal. It is restored on every way out the process can take: by
// endPrompting, and by a terminating signal that is not ignored (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT and the rest), after which the signal ends the
// process as it would have. While
// the process is stopped (SIGTSTP, SIGTTIN, SIGTTOU) echo is on, and it is
// turned off again when the process continues. Only SIGKILL leaves echo off.
#pragma once

#include "tool/start/passphrase_line.h"

namespace kaltor {

// Opens /dev/tty and turns its echo off, discarding what was typed before.
// Returns false when there is no controlling terminal (nothing changed).
bool beginPrompting();

// The same on the terminal open as `fd` (a passphrase descriptor that is a
// terminal), through a copy of it, so that `fd` stays open; the prompts go
// to that terminal, opened again by its name for writing where `fd` is
// read-only (and are not shown where it cannot be). False when `fd` is no
// terminal.
bool beginPromptingOn(int fd);

// Writes `prompt` to the terminal, reads one line into `answer`
// (readPassphraseLine), then writes the line end that echo would have.
LineRead promptLine(const char* prompt, Passphrase* answer);

// Restores echo and the signal dispositions, and closes the terminal.
void endPrompting();

}  // namespace kaltor
