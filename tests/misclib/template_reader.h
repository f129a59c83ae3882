// A reader of dialog templates written for the tests from the published
// Win32 layout (DLGTEMPLATE, DLGITEMTEMPLATE, DLGTEMPLATEEX and
// DLGITEMTEMPLATEEX), sharing nothing with the library's writer: it walks
// the bytes field by field and notes every byte of an alignment gap.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace template_reader {

// A name-or-ordinal field: 0x0000 is the empty string, 0xFFFF an ordinal in
// the next unit, anything else the first unit of a terminated string.
struct NameField {
  bool isOrdinal = false;
  uint16_t ordinal = 0;
  std::wstring text;
};

struct Item {
  size_t offset = 0;  // where its fixed part starts
  uint32_t helpId = 0;
  uint32_t style = 0;
  uint32_t extendedStyle = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  uint32_t id = 0;
  NameField itemClass, title;
  std::vector<uint8_t> creationData;
};

struct Template {
  bool extended = false;
  uint32_t helpId = 0;
  uint32_t style = 0;
  uint32_t extendedStyle = 0;
  uint16_t itemCount = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  NameField menu, windowClass, title;
  bool hasFont = false;
  uint16_t pointSize = 0, weight = 0;
  uint8_t italic = 0, charset = 0;
  std::wstring faceName;
  std::vector<Item> items;
  std::vector<uint8_t> gapBytes;  // every byte skipped to align an item
  size_t end = 0;                 // just after the last field read
  bool complete = false;          // every field lay inside the bytes
};

class Reader {
 public:
  Reader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

  // Reads the header and as many items as the header counts.
  Template read() {
    Template t;
    uint16_t first = u16At(0), second = u16At(2);
    t.extended = first == 1 && second == 0xFFFF;
    if (t.extended) {
      pos_ = 4;
      t.helpId = u32();
      t.extendedStyle = u32();
      t.style = u32();
    } else {
      t.style = u32();
      t.extendedStyle = u32();
    }
    t.itemCount = u16();
    t.x = int16_t(u16());
    t.y = int16_t(u16());
    t.cx = int16_t(u16());
    t.cy = int16_t(u16());
    t.menu = name();
    t.windowClass = name();
    t.title = name();
    if (t.style & 0x40) {  // DS_SETFONT
      t.hasFont = true;
      t.pointSize = u16();
      if (t.extended) {
        t.weight = u16();
        t.italic = u8();
        t.charset = u8();
      }
      t.faceName = name().text;
    }
    for (uint16_t i = 0; i < t.itemCount && !failed_; ++i) {
      while (pos_ % 4 != 0 && pos_ < size_) t.gapBytes.push_back(bytes_[pos_++]);
      Item item;
      item.offset = pos_;
      if (t.extended) {
        item.helpId = u32();
        item.extendedStyle = u32();
        item.style = u32();
      } else {
        item.style = u32();
        item.extendedStyle = u32();
      }
      item.x = int16_t(u16());
      item.y = int16_t(u16());
      item.cx = int16_t(u16());
      item.cy = int16_t(u16());
      item.id = t.extended ? u32() : u16();
      item.itemClass = name();
      item.title = name();
      uint16_t extra = u16();
      for (uint16_t b = 0; b < extra; ++b) item.creationData.push_back(u8());
      t.items.push_back(item);
    }
    t.end = pos_;
    t.complete = !failed_;
    return t;
  }

 private:
  uint16_t u16At(size_t at) const {
    return at + 2 <= size_ ? uint16_t(bytes_[at] | bytes_[at + 1] << 8) : 0;
  }
  uint8_t u8() {
    if (pos_ + 1 > size_) {
      failed_ = true;
      return 0;
    }
    return bytes_[pos_++];
  }
  uint16_t u16() {
    uint16_t low = u8();
    return uint16_t(low | u8() << 8);
  }
  uint32_t u32() {
    uint32_t low = u16();
    return low | uint32_t(u16()) << 16;
  }
  NameField name() {
    NameField field;
    uint16_t unit = u16();
    if (unit == 0xFFFF) {
      field.isOrdinal = true;
      field.ordinal = u16();
      return field;
    }
    while (unit != 0 && !failed_) {
      field.text.push_back(wchar_t(unit));
      unit = u16();
    }
    return field;
  }

  const uint8_t* bytes_;
  size_t size_;
  size_t pos_ = 0;
  bool failed_ = false;
};

inline Template readTemplate(const void* bytes, size_t size) {
  return Reader(static_cast<const uint8_t*>(bytes), size).read();
}

}  // namespace template_reader
