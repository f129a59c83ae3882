// Reads the reference records that tools/gen-textconv-reference.py wrote from
// Python's codecs and unicodedata at test time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// Reads a file of whitespace-separated records into a map from tag to records and decodes fields
// on request as bytes, text, 16-bit units or hex numbers. The map is built on the first lookup and
// shared afterwards, so references to records stay valid. A field index that does not exist
// throws, as the accessors use at().
struct ReferenceRecord {
  std::vector<std::string> fields;  // fields[0] is the tag

  std::vector<uint8_t> bytes(size_t i) const {
    std::vector<uint8_t> out;
    const std::string& f = fields.at(i);
    // A dash marks an empty value, as splitting at whitespace cannot yield an empty field.
    if (f == "-") return out;
    for (size_t k = 0; k + 1 < f.size(); k += 2) {
      out.push_back(static_cast<uint8_t>(std::stoul(f.substr(k, 2), nullptr, 16)));
    }
    return out;
  }
  std::string text(size_t i) const {
    std::vector<uint8_t> b = bytes(i);
    return std::string(b.begin(), b.end());
  }
  std::wstring units(size_t i) const {
    std::wstring out;
    const std::string& f = fields.at(i);
    if (f == "-") return out;
    // Four hex digits make one unit, so "D83DDE00" becomes D83D and DE00.
    for (size_t k = 0; k + 3 < f.size(); k += 4) {
      out.push_back(static_cast<wchar_t>(std::stoul(f.substr(k, 4), nullptr, 16)));
    }
    return out;
  }
  uint32_t number(size_t i) const {
    return static_cast<uint32_t>(std::stoul(fields.at(i), nullptr, 16));
  }
};

// All records of the reference file, grouped by tag; loaded once.
inline const std::map<std::string, std::vector<ReferenceRecord>>& referenceRecords() {
  static const std::map<std::string, std::vector<ReferenceRecord>> records = [] {
    std::map<std::string, std::vector<ReferenceRecord>> byTag;
    FILE* file = fopen(SV_TESTDATA_DIR "/textconv_reference.txt", "rb");
    // An unreadable file gives an empty map and no error, so tests have to check that their
    // records exist.
    if (file == nullptr) return byTag;
    std::string content;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) content.append(chunk, n);
    fclose(file);
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.empty() || line[0] == '#') continue;
      ReferenceRecord record;
      std::istringstream words(line);
      std::string word;
      while (words >> word) record.fields.push_back(word);
      byTag[record.fields[0]].push_back(record);
    }
    return byTag;
  }();
  return records;
}

inline const std::vector<ReferenceRecord>& referenceRecords(const std::string& tag) {
  // A static empty vector lets an unknown tag return a reference that outlives the call.
  static const std::vector<ReferenceRecord> none;
  auto found = referenceRecords().find(tag);
  return found != referenceRecords().end() ? found->second : none;
}
