// Test helper: reading the fixture files that host steps write.
#pragma once

#include <stdio.h>

#include <string>

// Text with %XX escapes (as Python's urllib.parse.quote writes) decoded.
inline std::string unquotePercent(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// At most the first bytes of the file at path (a narrow path for fopen);
// empty when it cannot be opened.
inline std::string readFilePrefix(const std::string& path, size_t bytes) {
  std::string out(bytes, '\0');
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return std::string();
  const size_t got = fread(&out[0], 1, bytes, f);
  fclose(f);
  out.resize(got);
  return out;
}
