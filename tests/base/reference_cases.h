// Reads the reference case files written by the Python steps: one case per
// line, fields separated by spaces, the first field naming the operation.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using ReferenceCase = std::vector<std::string>;
using ReferenceCases = std::map<std::string, std::vector<ReferenceCase>>;

// Cases grouped by operation; empty when the file cannot be read.
inline ReferenceCases readReferenceCases(const char* path) {
  ReferenceCases cases;
  FILE* file = fopen(path, "rb");
  if (file == nullptr) return cases;
  std::string line;
  for (int c = fgetc(file);; c = fgetc(file)) {
    if (c != EOF && c != '\n') {
      line += char(c);
      continue;
    }
    ReferenceCase fields;
    size_t start = 0;
    while (start < line.size()) {
      size_t end = line.find(' ', start);
      if (end == std::string::npos) end = line.size();
      fields.push_back(line.substr(start, end - start));
      start = end + 1;
    }
    if (!fields.empty()) {
      std::string op = fields[0];
      fields.erase(fields.begin());
      cases[op].push_back(fields);
    }
    line.clear();
    if (c == EOF) break;
  }
  fclose(file);
  return cases;
}

// The cases of one operation in the file at path, read once per program.
// A missing or empty group fails the calling test.
inline const std::vector<ReferenceCase>& referenceCasesOf(const char* path, const char* op) {
  static std::map<std::string, ReferenceCases> files;
  static const std::vector<ReferenceCase> none;
  auto file = files.find(path);
  if (file == files.end()) file = files.emplace(path, readReferenceCases(path)).first;
  auto it = file->second.find(op);
  const bool found = it != file->second.end() && !it->second.empty();
  EXPECT_TRUE(found) << "no reference cases for " << op << " in " << path;
  return found ? it->second : none;
}

// Hexadecimal digits to a 64-bit value (the tests' own reader).
inline uint64_t hexToU64(const std::string& text) {
  uint64_t value = 0;
  for (char c : text) {
    value = value << 4 | uint64_t(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  return value;
}

inline uint64_t decimalToU64(const std::string& text) {
  return std::stoull(text);
}
