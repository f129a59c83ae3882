// Test helper: 8-bit literals in either unit width, and buffers of either
// width shown as readable bytes in failure messages.
#pragma once

#include <stddef.h>
#include <stdio.h>

#include <string>
#include <string_view>
#include <type_traits>

// The units of an 8-bit literal in the width under test (bytes widen unsigned).
template <class C>
std::basic_string<C> units(std::string_view bytes) {
  std::basic_string<C> out;
  for (char c : bytes) out.push_back(static_cast<C>(static_cast<unsigned char>(c)));
  return out;
}

// Printable ASCII as it stands, every other unit as \xNN.
template <class C>
std::string shown(const C* text, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    unsigned u = static_cast<unsigned>(static_cast<std::make_unsigned_t<C>>(text[i]));
    if (u >= 0x20 && u < 0x7F) {
      out.push_back(static_cast<char>(u));
    } else {
      char hex[12];
      snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    }
  }
  return out;
}

template <class C>
std::string shown(const std::basic_string<C>& text) {
  return shown(text.data(), text.size());
}

inline std::string shown(std::string_view text) { return shown(text.data(), text.size()); }
