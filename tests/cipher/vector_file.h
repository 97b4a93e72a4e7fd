// SPDX-License-Identifier: MIT
// One strict reader for the AES vector files: NIST CAVP .rsp files (mode taken
// from the file name, sections [ENCRYPT]/[DECRYPT], records of COUNT, KEY, IV,
// PLAINTEXT, CIPHERTEXT) and the "name = value" records of standard-examples.txt.
// Any line it does not understand, a missing, repeated or unknown field, a bad
// value or a file without records throws std::runtime_error naming file and line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace cipher_test {

struct VectorRecord {
  std::string section;    // "ENCRYPT"/"DECRYPT", or the examples' direction
  std::string label;      // "COUNT = 7", or the examples' id
  int line = 0;           // line of the record's first field
  std::uint8_t mode = 0;  // MODE_ECB, MODE_CBC or MODE_CFB1
  std::int32_t keyBits = 0;
  std::string key;  // hex text as in the file
  std::string iv;   // hex text; empty in ECB
  // Texts as bytes; CFB1 bit strings are packed from the top bit of byte 0.
  std::vector<std::uint8_t> plaintext;
  std::vector<std::uint8_t> ciphertext;
  std::size_t dataBits = 0;
};

std::vector<VectorRecord> readVectorFile(const std::filesystem::path& path);

// The .rsp files of `folder` in name order; throws when the folder is missing or
// holds none.
std::vector<std::filesystem::path> listRspFiles(const std::filesystem::path& folder);

}  // namespace cipher_test
