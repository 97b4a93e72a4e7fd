// SPDX-License-Identifier: MIT
#include "tool/start/operands.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "cipher/cipher_interface.h"
#include "tool/format/messages.h"

namespace kaltor {

NameRule suffixRule(const char* base, const char* suffix, bool encipher) {
  const std::size_t length = std::strlen(base);
  const std::size_t suffixLength = std::strlen(suffix);
  const bool ends =
      length >= suffixLength && std::strcmp(base + length - suffixLength, suffix) == 0;
  if (encipher) return ends ? NameRule::kHasSuffix : NameRule::kTake;
  if (!ends) return NameRule::kLacksSuffix;
  return length == suffixLength ? NameRule::kEmptyName : NameRule::kTake;
}

std::string suffixedName(const std::string& name, const char* suffix, bool encipher) {
  if (encipher) return name + suffix;
  return name.substr(0, name.size() - std::strlen(suffix));
}

const char* baseOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

namespace {

// Says `ending` for `name` now; true when it counts as a failure.
bool say(Ending ending, const char* name, const char* other = nullptr, int error = 0) {
  RunEnding e{ending, name};
  e.other = other;
  e.error = error;
  printEnding(e, MessageForm::kLong);
  return ending != Ending::kHasSuffix && ending != Ending::kLacksSuffix;
}

// Looks up the one name `name`; false, after its message (setting `*failed`
// where it counts), when it is left out.
bool lookUp(const Arguments& args, const FileOps& ops, const char* name, Operand* operand,
            bool* failed) {
  operand->name = name;
  operand->folderFd = -1;
  if (std::strcmp(name, "-") == 0) return true;  // --test's standard input
  struct stat st;
  if (ops.fstatat(AT_FDCWD, name, &st, 0) != 0) {
    *failed |= say(Ending::kCannotOpenInput, name, nullptr, errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    if (!args.recursive) {
      *failed |= say(Ending::kIsFolder, name);
      return false;
    }
    operand->folderFd = keepAboveStdio(
        ops, ops.openat(AT_FDCWD, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK, 0));
    if (operand->folderFd < 0) {
      *failed |= say(Ending::kCannotReadFolder, name, nullptr, errno);
      return false;
    }
    return true;
  }
  if (args.suffix == nullptr) return true;
  const bool encipher = args.direction == kaltor::cipher::DIRECTION_ENCRYPT;
  switch (suffixRule(baseOf(name), args.suffix, encipher)) {
    case NameRule::kTake:
      break;
    case NameRule::kHasSuffix:
      *failed |= say(Ending::kHasSuffix, name, args.suffix);
      return false;
    case NameRule::kLacksSuffix:
      *failed |= say(Ending::kLacksSuffix, name, args.suffix);
      return false;
    case NameRule::kEmptyName:
      *failed |= say(Ending::kEmptyName, name);
      return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *failed |= say(Ending::kNotRegularFile, name);
    return false;
  }
  return true;
}

}  // namespace

std::vector<Operand> lookUpOperands(const Arguments& args, const FileOps& ops, bool* failed) {
  std::vector<Operand> taken;
  for (const char* name : args.operands) {
    Operand operand;
    if (lookUp(args, ops, name, &operand, failed)) taken.push_back(operand);
  }
  return taken;
}

void closeOperands(std::vector<Operand>* operands, const FileOps& ops) {
  for (Operand& o : *operands) {
    if (o.folderFd >= 0) ops.close(o.folderFd);
    o.folderFd = -1;
  }
}

}  // namespace kaltor
