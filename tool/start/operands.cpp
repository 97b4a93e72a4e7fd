// SPDX-License-Identifier: MIT
#include "tool/start/operands.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cipher/cipher_interface.h"
#include "tool/format/messages.h"
#include "tool/io/memory.h"
#include "tool/start/long_options.h"

namespace kaltor {

// Pairs input names with output names by their suffix, and settles which names of a many-files
// line can be worked on before anything else is done with them. lookUpOperands makes room for
// args.operandCount entries, then goes through the line again with nextOperand and hands each name
// to lookUp. A name that passes is stored, and one that does not is reported through refuse, which
// also sets the failure flag. Folders are stored with an open descriptor, so the list has to end
// in closeOperands.
NameRule suffixRule(const char* base, const char* suffix, bool encipher) {
  const std::size_t length = std::strlen(base);
  const std::size_t suffixLength = std::strlen(suffix);
  const bool ends =
      length >= suffixLength && std::strcmp(base + length - suffixLength, suffix) == 0;
  if (encipher) return ends ? NameRule::kHasSuffix : NameRule::kTake;
  if (!ends) return NameRule::kLacksSuffix;
  // A name that is nothing but the suffix, such as ".enc" with suffix ".enc", would leave an
  // output name of no characters.
  return length == suffixLength ? NameRule::kEmptyName : NameRule::kTake;
}

char* suffixedName(const char* name, const char* suffix, bool encipher) {
  const std::size_t length = std::strlen(name);
  const std::size_t suffixLength = std::strlen(suffix);
  // Deciphering relies on suffixRule having answered kTake: a name shorter than the suffix would
  // wrap this unsigned subtraction. With ".enc", "a/notes" keeps 7 bytes and takes 12 with suffix
  // and terminator; "a/notes.enc" keeps 11 - 4 = 7 and takes 8.
  const std::size_t kept = encipher ? length : length - suffixLength;
  char* out = static_cast<char*>(allocate(kept + (encipher ? suffixLength : 0) + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, name, kept);
  if (encipher) std::memcpy(out + kept, suffix, suffixLength);
  out[kept + (encipher ? suffixLength : 0)] = '\0';
  return out;
}

// A path without a slash is its own last component; one that ends in a slash gives an empty
// string, not null.
const char* baseOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

namespace {

// Says `ending` for `name` now, but for a skip under --quiet, and sets
// `*failed` for each: a script learns that a file it named was not done.
void refuse(const Arguments& args, bool* failed, Ending ending, const char* name,
            const char* other = nullptr, int error = 0) {
  RunEnding e{ending, name};
  e.other = other;
  e.error = error;
  if (!(args.quiet && isSkipNote(ending))) printEnding(e, MessageForm::kLong);
  *failed = true;
}

// Looks up the one name `name`; false, after its message (and `*failed`
// set), when it is left out.
bool lookUp(const Arguments& args, const FileOps& ops, const char* name, Operand* operand,
            bool* failed) {
  operand->name = name;
  // Set before the first return, because closeOperands closes whatever is not negative here.
  operand->folderFd = -1;
  operand->size = 0;
  if (std::strcmp(name, "-") == 0) return true;  // --test's standard input
  struct stat st;
  if (ops.fstatat(AT_FDCWD, name, &st, 0) != 0) {
    refuse(args, failed, Ending::kCannotOpenInput, name, nullptr, errno);
    return false;
  }
  operand->size = st.st_size;
  if (S_ISDIR(st.st_mode)) {
    if (!args.recursive) {
      refuse(args, failed, Ending::kIsFolder, name);
      return false;
    }
    // The look-up's success does not promise this open: the folder may be unreadable, or replaced
    // since, and O_DIRECTORY then fails on anything that is no folder.
    operand->folderFd = keepAboveStdio(
        ops, ops.openat(AT_FDCWD, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK, 0));
    if (operand->folderFd < 0) {
      refuse(args, failed, Ending::kCannotReadFolder, name, nullptr, errno);
      return false;
    }
    // Folders leave before the suffix rules, so a folder's own name may end in anything.
    return true;
  }
  // A file named to --test is checked whatever its name: the suffix narrows
  // only a walk.
  if (args.suffix == nullptr || args.test) return true;
  const bool encipher = args.direction == kaltor::cipher::DIRECTION_ENCRYPT;
  switch (suffixRule(baseOf(name), args.suffix, encipher)) {
    case NameRule::kTake:
      break;
    case NameRule::kHasSuffix:
      refuse(args, failed, Ending::kHasSuffix, name, args.suffix);
      return false;
    case NameRule::kLacksSuffix:
      refuse(args, failed, Ending::kLacksSuffix, name, args.suffix);
      return false;
    case NameRule::kEmptyName:
      refuse(args, failed, Ending::kEmptyName, name);
      return false;
  }
  // Checked after the suffix, so a device or FIFO whose name breaks the suffix rule is reported
  // for its name. Under --test this point is not reached, and such a file is taken.
  if (!S_ISREG(st.st_mode)) {
    refuse(args, failed, Ending::kNotRegularFile, name);
    return false;
  }
  // More than the header records: refused before a passphrase is typed for it.
  if (encipher && st.st_size > INT32_MAX) {
    // A file of 2147483647 bytes still passes and one byte more is refused; deciphering has no
    // such bound.
    refuse(args, failed, Ending::kFileTooLarge, name);
    return false;
  }
  return true;
}

}  // namespace

Operand* lookUpOperands(const Arguments& args, const FileOps& ops, std::size_t* count,
                        bool* failed) {
  *count = 0;
  // Null here leaves `*failed` as it was, whereas null for lack of memory sets it; that is how a
  // caller tells the two apart.
  if (args.operandCount <= 0) return nullptr;
  auto* taken = static_cast<Operand*>(
      allocate(static_cast<std::size_t>(args.operandCount) * sizeof(Operand)));
  if (taken == nullptr) {
    printEnding({Ending::kOutOfMemory}, MessageForm::kLong);
    *failed = true;
    return nullptr;
  }
  OperandCursor cursor;
  for (const char* name = nextOperand(args.argc, args.argv, &cursor); name != nullptr;
       name = nextOperand(args.argc, args.argv, &cursor)) {
    Operand operand;
    // The room is checked first, so that lookUp opens no folder whose descriptor would have no
    // entry to keep it.
    if (*count < static_cast<std::size_t>(args.operandCount) &&
        lookUp(args, ops, name, &operand, failed)) {
      // Refused names leave no gap: if the second of three is refused, entries 0 and 1 hold the
      // first and the third.
      taken[(*count)++] = operand;
    }
  }
  // When every name was refused this is still a list to give back, with `*count` 0.
  return taken;
}

void closeOperands(Operand* operands, std::size_t count, const FileOps& ops) {
  for (std::size_t i = 0; i < count; ++i) {
    // startWalk takes over the descriptor it is given, so an entry whose folder went to a walk
    // must hold -1 by now, or its number would be closed twice.
    if (operands[i].folderFd >= 0) ops.close(operands[i].folderFd);
    operands[i].folderFd = -1;
  }
  release(operands);
}

}  // namespace kaltor
