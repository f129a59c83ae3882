// A configuration storage over a disk file or a memory buffer that holds
// every value of its scopes at once, as text lines or as binary records.
//
// Text: one line per value, key, separator, value text, lineEnd. UTF-16
// values are kept as UTF-8, 8-bit text as its bytes, integers in decimal,
// binary values in Base64. Readers also accept lineEnd2 as a line end. In
// the value text, and in the key, lineEnd, lineEnd2 and the separator are
// stored as the bytes 0x01, 0x02 and 0x03; a text that the plain form
// cannot carry goes between quote bytes, with \n, \r, \\, \xHH and a
// doubled quote inside. The first line of a key decides its value.
//
// Binary: records {key length K, value length V (32-bit little-endian),
// key bytes, value bytes}; a key length of 0 ends the list. Values read
// back have type binary and take their type at the first typed read.
#pragma once

#include <cstdint>

#include "base/dynarray.h"
#include "platform/cfgstorage.h"

class CACfgStorageFiles : public CACfgStorage {
 public:
  // The disk-file bit in flags makes it a file storage over params.path,
  // otherwise it works on params.array or params.buffer. Unusable
  // parameters leave an object whose loads and saves fail.
  CACfgStorageFiles(CfgMap* table, CfgFlags flags, const CfgStorageParams& params);
  ~CACfgStorageFiles() override;

  bool loadsInBulk() const override { return true; }
  bool isLoaded() const override { return loaded_; }
  // Reads and parses the whole content, once: a second load returns false.
  // The key is not looked at.
  bool load(const char* key, uint32_t keyLength) override;
  // Rewrites the whole content with the values that belong here. A storage
  // never loaded is loaded first, so values that only the file or buffer
  // holds survive the save. A fixed buffer too small for the content fails
  // the save and stays as it was.
  bool save() override;

  // Put every entry into the table. parseText restores the escaped bytes
  // of data in place.
  void parseText(uint8_t* data, uint32_t size);
  void parseBinary(const uint8_t* data, uint32_t size);

  // Append one entry for the item's current value.
  bool writeTextEntry(CADynArray<uint8_t>& out, const CfgKey& key, const CfgItem& item) const;
  bool writeBinaryEntry(CADynArray<uint8_t>& out, const CfgKey& key, const CfgItem& item) const;

  uint32_t loadedSize() const { return loadedSize_; }

 private:
  bool parse(uint8_t* data, uint32_t size);
  void parseLine(uint8_t* line, uint32_t length);
  bool writeQuoted(CADynArray<uint8_t>& out, const uint8_t* bytes, uint32_t length,
                   bool isKey) const;
  bool gather(CADynArray<uint8_t>& out);
  bool writeFile(const CADynArray<uint8_t>& content);
  bool isLineEnd(uint8_t byte) const;
  uint8_t escapeChar(uint8_t byte) const;
  uint8_t unescapeChar(uint8_t byte) const;
  // The text between start and end (restored bytes) by the rebuild rules:
  // quoting, backslash escapes, outer blanks. Returns the length of the
  // result written to out, which has room for end - start bytes.
  uint32_t rebuildText(const uint8_t* start, const uint8_t* end, uint8_t* out) const;

  wchar_t* path_ = nullptr;
  CADynArray<uint8_t>* array_;
  uint8_t* buffer_;
  uint32_t bufferSize_;
  uint8_t separator_, quote_, lineEnd_, lineEnd2_, comment1_, comment2_;
  bool loaded_ = false;
  uint32_t loadedSize_ = 0;
};
