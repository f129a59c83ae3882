// Helpers shared by the configuration store tests: hex fields of the
// reference files, byte strings of blocks and arrays, a store the test owns.
#pragma once

#include <string>

#include "base/dynarray.h"
#include "platform/cfgmap.h"
#include "platform/cfgstandard.h"
#include "platform/cfgstorage.h"
#include "platform/cfgstore.h"

// Hex digits (or "-" for nothing) to bytes.
inline std::string unhex(const std::string& hex) {
  std::string out;
  if (hex == "-") return out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

inline std::string bytesOf(const CfgBlock& block) {
  return block.data == nullptr
             ? std::string()
             : std::string(reinterpret_cast<const char*>(block.data), block.length);
}

inline std::string bytesOf(const CADynArray<uint8_t>& array) {
  return std::string(reinterpret_cast<const char*>(array.getData()), array.getCount());
}

inline void assignBytes(CADynArray<uint8_t>& array, const std::string& bytes) {
  array.clear();
  array.insert(reinterpret_cast<const uint8_t*>(bytes.data()), 0, uint32_t(bytes.size()));
}

inline std::string wideBytes(const std::wstring& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

// A store that the test owns, destroyed (and so flushed) at the end.
class Store {
 public:
  Store() : cfg_(createCfgCore()) {}
  ~Store() {
    if (cfg_ != nullptr) cfg_->destroy();
  }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  CACfgCore* operator->() { return cfg_; }
  CACfgCore* get() { return cfg_; }
  // Destroys the store now.
  void release() {
    cfg_->destroy();
    cfg_ = nullptr;
  }

 private:
  CACfgCore* cfg_;
};
