// A spool: where a stream is enciphered when its output cannot take the header
// last (a pipe, a socket, a file opened to append to). The header records the
// size and comes first, so the whole file is made in a temporary file as for a
// temporary output, and only at the end of the input is it sent, header first,
// after whatever the output already holds. The spool holds ciphertext only;
// its size is bounded by the format's limit (2147483647 bytes and a block).
// It has no name where the file system allows (O_TMPFILE), so no ending of the
// process leaves it behind, SIGKILL included.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tool/file_ops.h"
#include "tool/output_file.h"

namespace kaltor {

// True when `out` can only take a stream through a spool: a pipe or FIFO, a
// socket, or a regular file opened with O_APPEND (where every write goes to
// its end), written directly.
bool outputTakesSpool(const OutputFile& out, const FileOps& ops);

// The folder spools go in: TMPDIR, unless it is unset or empty (as for sort
// and mktemp; a relative one is taken from the working directory), else /tmp.
// TMPDIR is ignored in a set-user-ID or set-group-ID process.
const char* spoolFolder();

// Makes an empty spool, open for reading and writing, in `folder`: unnamed
// (O_TMPFILE) where the file system allows; else, where O_TMPFILE is refused
// (EOPNOTSUPP, or EISDIR and EINVAL from kernels and file systems that do not
// know it), named "kaltor-spool.XXXXXX", made exclusively with mode 0600 and
// removed again at once, with every catchable signal held in between, so that
// only SIGKILL in those two calls can leave the name. Returns its descriptor
// (above 2), or -1 with errno.
int openSpool(const FileOps& ops, const char* folder);

// Sends the first `bytes` of the spool `spoolFd` to `outFd`: by sendfile(2)
// where the kernel can (a pipe, a socket, a terminal), else read into
// `buffer` (`bufferBytes`, whole blocks) and written from there (a file opened
// with O_APPEND). Returns false when any byte could not be read or written
// (EPIPE: the reader went away); some bytes may have been sent then.
bool sendSpool(const FileOps& ops, int spoolFd, int outFd, long long bytes, std::uint8_t* buffer,
               std::size_t bufferBytes);

}  // namespace kaltor
