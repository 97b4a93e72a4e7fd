// SPDX-License-Identifier: MIT
#include "tests/cipher/vector_file.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <stdexcept>

#include "cipher/cipher_interface.h"
#include "tests/support/bytes.h"

namespace cipher_test {

namespace {

using testsupport::fromBits;
using testsupport::fromHex;

// Turns a vector file into checked records in two stages. readRecords knows only the line syntax
// and groups fields into raw records; fromRsp or fromExample, chosen by the file extension, then
// gives the fields meaning. Both converters remove each field as they use it, so whatever remains
// at the end is a field they do not know. The first error ends the whole read with an exception,
// so callers do not get a partial list.
struct RawRecord {
  std::string section;
  int line = 0;
  std::map<std::string, std::string> fields;
};

[[noreturn]] void fail(const std::filesystem::path& path, int line, const std::string& what) {
  throw std::runtime_error(path.filename().string() + ":" + std::to_string(line) + ": " + what);
}

std::vector<RawRecord> readRecords(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) fail(path, 0, "cannot open " + path.string());
  std::vector<RawRecord> records;
  std::string section;
  // Tells whether the next field line continues the last record. Blank lines and section lines end
  // a record, while a '#' line leaves it open.
  bool open = false;
  std::string text;
  for (int line = 1; std::getline(file, text); ++line) {
    // The file is opened in binary mode, so a CRLF ending can leave its '\r' here; without this
    // step it would end up in the value.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty()) {
      open = false;
    } else if (text[0] == '#') {
    } else if (text[0] == '[') {
      // The shortest accepted section line is "[A]"; "[]" is refused by the length test.
      if (text.back() != ']' || text.size() < 3) fail(path, line, "bad section line");
      section = text.substr(1, text.size() - 2);
      open = false;
    } else {
      const std::size_t eq = text.find(" = ");
      // Refuses a missing separator, an empty name and an empty value. For "KEY = 00", eq is 3, so
      // the name is the first 3 characters and the value starts at 6.
      if (eq == std::string::npos || eq == 0 || eq + 3 == text.size()) {
        fail(path, line, "not a 'name = value' line: " + text);
      }
      if (!open) {
        records.push_back({section, line, {}});
        open = true;
      }
      // emplace keeps the existing value and reports false for a name already present, which is
      // how a repeated field is caught.
      if (!records.back().fields.emplace(text.substr(0, eq), text.substr(eq + 3)).second) {
        fail(path, line, "repeated field " + text.substr(0, eq));
      }
    }
  }
  if (records.empty()) fail(path, 0, "no records");
  return records;
}

// Removes and returns field `name`; throws when it is missing.
std::string take(const std::filesystem::path& path, RawRecord& record, const std::string& name) {
  auto it = record.fields.find(name);
  if (it == record.fields.end()) fail(path, record.line, "missing field " + name);
  std::string value = it->second;
  record.fields.erase(it);
  return value;
}

// Call this after the last take, since a field not yet taken would be reported as unknown.
void expectNoMoreFields(const std::filesystem::path& path, const RawRecord& record) {
  if (!record.fields.empty())
    fail(path, record.line, "unknown field " + record.fields.begin()->first);
}

std::uint8_t modeFromName(const std::filesystem::path& path, const std::string& name) {
  if (name == "ECB") return kaltor::cipher::MODE_ECB;
  if (name == "CBC") return kaltor::cipher::MODE_CBC;
  if (name == "CFB1") return kaltor::cipher::MODE_CFB1;
  fail(path, 0, "unknown mode " + name);
}

std::int32_t keyBitsOf(const std::filesystem::path& path, const RawRecord& record,
                       const std::string& key) {
  if (key.size() != 32 && key.size() != 48 && key.size() != 64) {
    fail(path, record.line, "key of " + std::to_string(key.size()) + " digits");
  }
  // The bytes are thrown away; the call is made for its check of the digits. Each digit holds 4
  // bits, so 32, 48 and 64 digits give 128, 192 and 256.
  fromHex(key);
  return static_cast<std::int32_t>(key.size() * 4);
}

VectorRecord fromRsp(const std::filesystem::path& path, RawRecord raw) {
  const std::string stem = path.stem().string();
  // rfind with position 0 is a prefix test. CFB1 needs its own case because its name has four
  // characters where the other modes have three.
  const std::uint8_t mode =
      modeFromName(path, stem.rfind("CFB1", 0) == 0 ? "CFB1" : stem.substr(0, 3));
  VectorRecord record;
  record.section = raw.section;
  if (raw.section != "ENCRYPT" && raw.section != "DECRYPT") {
    fail(path, raw.line, "record outside [ENCRYPT]/[DECRYPT]");
  }
  record.label = "COUNT = " + take(path, raw, "COUNT");
  record.line = raw.line;
  record.mode = mode;
  record.key = take(path, raw, "KEY");
  record.keyBits = keyBitsOf(path, raw, record.key);
  if (!stem.ends_with(std::to_string(record.keyBits))) {
    fail(path, raw.line, "key length does not match the file name");
  }
  // An IV field in an ECB file is not taken here, so expectNoMoreFields rejects it.
  if (mode != kaltor::cipher::MODE_ECB) {
    record.iv = take(path, raw, "IV");
    if (fromHex(record.iv).size() != 16) fail(path, raw.line, "IV is not 16 bytes");
  }
  const std::string plaintext = take(path, raw, "PLAINTEXT");
  const std::string ciphertext = take(path, raw, "CIPHERTEXT");
  expectNoMoreFields(path, raw);
  if (plaintext.size() != ciphertext.size()) fail(path, raw.line, "texts differ in length");
  if (mode == kaltor::cipher::MODE_CFB1) {
    record.plaintext = fromBits(plaintext);
    record.ciphertext = fromBits(ciphertext);
    // The character count is kept because packing loses it: a text of one character becomes one
    // byte, but only 1 bit of it is data.
    record.dataBits = plaintext.size();
  } else {
    record.plaintext = fromHex(plaintext);
    record.ciphertext = fromHex(ciphertext);
    record.dataBits = record.plaintext.size() * 8;
    if (record.dataBits % 128 != 0) fail(path, raw.line, "text is not whole blocks");
  }
  return record;
}

VectorRecord fromExample(const std::filesystem::path& path, RawRecord raw) {
  if (!raw.section.empty()) fail(path, raw.line, "sections are not expected here");
  VectorRecord record;
  record.line = raw.line;
  record.label = take(path, raw, "id");
  // Taken only to remove it; otherwise expectNoMoreFields would refuse the record.
  take(path, raw, "source");
  record.mode = modeFromName(path, take(path, raw, "mode"));
  record.section = take(path, raw, "direction");
  if (record.section != "encrypt" && record.section != "decrypt") {
    fail(path, raw.line, "bad direction " + record.section);
  }
  record.key = take(path, raw, "key");
  record.keyBits = keyBitsOf(path, raw, record.key);
  if (take(path, raw, "key_bits") != std::to_string(record.keyBits)) {
    fail(path, raw.line, "key_bits does not match the key");
  }
  record.iv = take(path, raw, "iv");
  if (record.mode == kaltor::cipher::MODE_ECB) {
    // The examples must say "none" explicitly. The text is then cleared so that an empty iv means
    // ECB in both file formats.
    if (record.iv != "none") fail(path, raw.line, "ECB record with an IV");
    record.iv.clear();
  } else if (fromHex(record.iv).size() != 16) {
    fail(path, raw.line, "IV is not 16 bytes");
  }
  // The texts here are hex in CFB1 too, unlike the bit strings of the .rsp files, so the true
  // length has to come from data_bits.
  record.plaintext = fromHex(take(path, raw, "plaintext"));
  record.ciphertext = fromHex(take(path, raw, "ciphertext"));
  const std::string dataBits = take(path, raw, "data_bits");
  expectNoMoreFields(path, raw);
  record.dataBits = std::stoul(dataBits);
  // The byte count must be data_bits rounded up, so 9 bits need (9 + 7) / 8 = 2 bytes. Only CFB1
  // may end inside a block.
  if (record.plaintext.size() != record.ciphertext.size() ||
      record.plaintext.size() != (record.dataBits + 7) / 8 || record.dataBits == 0 ||
      (record.mode != kaltor::cipher::MODE_CFB1 && record.dataBits % 128 != 0)) {
    fail(path, raw.line, "texts do not match data_bits");
  }
  return record;
}

}  // namespace

std::vector<VectorRecord> readVectorFile(const std::filesystem::path& path) {
  const bool rsp = path.extension() == ".rsp";
  std::vector<VectorRecord> records;
  for (RawRecord& raw : readRecords(path)) {
    // The converters take the raw record by value because they empty its field map; moving it in
    // avoids a copy.
    records.push_back(rsp ? fromRsp(path, std::move(raw)) : fromExample(path, std::move(raw)));
  }
  return records;
}

std::vector<std::filesystem::path> listRspFiles(const std::filesystem::path& folder) {
  if (!std::filesystem::is_directory(folder)) {
    throw std::runtime_error("vector folder missing: " + folder.string());
  }
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".rsp") files.push_back(entry.path());
  }
  if (files.empty()) throw std::runtime_error("no .rsp files in " + folder.string());
  // Directory iteration has no specified order, so sorting keeps the order of the tests the same
  // on every machine.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace cipher_test
