// Reference files written by host steps and read by the Wine tests: one
// record per line, fields separated by single spaces, byte strings as
// hexadecimal text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace codec_reference {

// Hands data[0, n) to update(bytes, count) in pieces that end at the given
// cuts (cuts out of order or past the end are passed over), then the rest.
template <class Update>
void feedInPieces(const uint8_t* data, size_t n, const std::vector<size_t>& cuts, Update update) {
  size_t pos = 0;
  for (size_t cut : cuts) {
    if (cut < pos || cut > n) continue;
    update(data + pos, cut - pos);
    pos = cut;
  }
  update(data + pos, n - pos);
}

using Record = std::vector<std::string>;

inline std::string dataPath(const std::string& name) { return std::string(SV_TESTDATA_DIR) + "/" + name; }

// Every line of the file in the test data folder; empty when it is missing.
inline std::vector<Record> readRecords(const std::string& name) {
  std::vector<Record> records;
  FILE* f = std::fopen(dataPath(name).c_str(), "rb");
  if (!f) return records;
  std::string line;
  int c;
  auto flush = [&]() {
    if (line.empty()) return;
    Record r;
    size_t start = 0;
    while (start <= line.size()) {
      size_t end = line.find(' ', start);
      if (end == std::string::npos) end = line.size();
      r.push_back(line.substr(start, end - start));
      start = end + 1;
    }
    records.push_back(r);
    line.clear();
  };
  while ((c = std::fgetc(f)) != EOF) {
    if (c == '\n') {
      flush();
    } else if (c != '\r') {
      line.push_back(static_cast<char>(c));
    }
  }
  flush();
  std::fclose(f);
  return records;
}

// "-" stands for the empty byte string.
inline std::vector<uint8_t> hexBytes(const std::string& text) {
  std::vector<uint8_t> out;
  if (text == "-") return out;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(nibble(text[i]) * 16 + nibble(text[i + 1])));
  }
  return out;
}

inline std::string toHex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

inline bool writeFile(const std::string& name, const void* data, size_t size) {
  FILE* f = std::fopen(dataPath(name).c_str(), "wb");
  if (!f) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace codec_reference
