/*
 * Builds Windows dialog templates in memory, in the plain and the extended form. Calls must follow
 * the layout: setHeader first, then setFont if wanted, then the items. Each step works out its
 * size, reserves it in the growable DialogTemplateBuffer, writes the variable fields through
 * SzOrOrd or as plain text and gets back the start of the fixed part, which the builder method
 * fills in. Both builders share these helpers and differ in offsets and field order. Reserving may
 * move the block, so pointers from an earlier step are no longer valid.
 */
#include "misclib/dialogtemplate.h"

#include <stdlib.h>
#include <string.h>

#include "base/endian.h"
#include "misclib/assertreport.h"

namespace direct_api {

// --- SzOrOrd -----------------------------------------------------------------------------

SzOrOrd::SzOrOrd(const wchar_t* text) {
  // Windows passes resource numbers as small pointer values, so 1 to 0xFFFF is taken as an
  // ordinal: a pointer of 0x80 becomes ordinal 128 and is not read as text. Null is no ordinal; it
  // becomes an empty string.
  uintptr_t value = reinterpret_cast<uintptr_t>(text);
  if (value != 0 && value <= 0xFFFF) {
    ordinal_ = uint16_t(value);
    isOrdinal_ = true;
    return;
  }
  text_ = text;
  if (text != nullptr) units_ = uint32_t(wcslen(text));
}

SzOrOrd SzOrOrd::ordinal(uint16_t value) {
  SzOrOrd field;
  field.ordinal_ = value;
  // Also ordinal 0, which the pointer rule cannot express.
  field.isOrdinal_ = true;
  return field;
}

// An ordinal takes a 0xFFFF marker and its value, 4 bytes. Text takes 2 bytes per unit plus the
// terminator: "OK" gives 2 * (2 + 1) = 6. writeTo must write exactly this many bytes, since space
// is reserved from this number.
uint32_t SzOrOrd::byteSize() const { return isOrdinal() ? 4 : 2 * (units_ + 1); }

void SzOrOrd::writeTo(uint8_t* out) const {
  if (isOrdinal()) {
    writeLe16(out, 0xFFFF);
    writeLe16(out + 2, ordinal_);
    return;
  }
  for (uint32_t i = 0; i < units_; ++i) writeLe16(out + 2 * i, uint16_t(text_[i]));
  writeLe16(out + 2 * units_, 0);
}

// --- DialogTemplateBuffer ----------------------------------------------------------------

DialogTemplateBuffer::DialogTemplateBuffer(uint32_t size)
    : owned(true), data(nullptr), capacity(0), length(0) {
  if (size == 0) {
    DIRECT_API_REPORT("uBufferSize!=0");
    return;
  }
  // A failed malloc is not reported here; data stays null and the builders turn that into ok =
  // false.
  data = static_cast<uint8_t*>(malloc(size));
  if (data != nullptr) capacity = size;
}

DialogTemplateBuffer::DialogTemplateBuffer(void* block, uint32_t size)
    : owned(false), data(nullptr), capacity(0), length(0) {
  if (block == nullptr || size == 0) {
    DIRECT_API_REPORT("pData!=0 && uBufferSize>0");
    return;
  }
  // The caller keeps ownership: with owned false the block is neither reallocated nor freed, and
  // its size is the limit.
  data = static_cast<uint8_t*>(block);
  capacity = size;
}

DialogTemplateBuffer::~DialogTemplateBuffer() {
  if (owned) free(data);
}

// Sets length to need, a total rather than an increment, and makes room first if required. On
// failure data, capacity and length keep their values.
bool DialogTemplateBuffer::grow(uint32_t need) {
  if (capacity < need && owned) {
    // A third extra saves reallocations: a need of 300 allocates 400. The 64-bit sum cannot wrap
    // before the range check.
    uint64_t wanted = uint64_t(need) + need / 3;
    if (wanted <= 0xFFFFFFFFu) {
      // Kept in its own variable because a failed realloc leaves the old block valid. With data
      // null it acts as malloc.
      void* bigger = realloc(data, size_t(wanted));
      if (bigger != nullptr) {
        data = static_cast<uint8_t*>(bigger);
        capacity = uint32_t(wanted);
      }
    }
  }
  if (capacity < need) {
    DIRECT_API_REPORT("false");
    return false;
  }
  length = need;
  return true;
}

bool DialogTemplateBuffer::push(uint8_t byte) {
  if (!grow(length + 1)) return false;
  data[length - 1] = byte;
  return true;
}

// --- Writing both forms ------------------------------------------------------------------

namespace {

// These sizes are the bytes the builders write: the plain header is 4 + 4 + 2 + 4 * 2 = 18 and the
// extended one 2 + 2 + 3 * 4 + 2 + 4 * 2 = 26. The count offsets must match where setHeader writes
// its zero count.
constexpr uint32_t kHeaderSize = 18;
constexpr uint32_t kItemSize = 18;
constexpr uint32_t kItemCountOffset = 8;
constexpr uint32_t kExHeaderSize = 26;
constexpr uint32_t kExItemSize = 24;
constexpr uint32_t kExItemCountOffset = 16;

// Pads with zero bytes to the next multiple of 4, where every item starts.
bool alignItem(DialogTemplateBuffer& buffer) {
  // A length of 45 gets three zero bytes and becomes 48.
  while (buffer.length % 4 != 0) {
    if (!buffer.push(0)) return false;
  }
  return true;
}

// Grows the buffer by `size` bytes and returns where they start, or null.
uint8_t* extend(DialogTemplateBuffer& buffer, uint64_t size) {
  uint64_t need = uint64_t(buffer.length) + size;
  if (need > 0xFFFFFFFFu) {
    DIRECT_API_REPORT("false");
    return nullptr;
  }
  uint32_t start = buffer.length;
  if (!buffer.grow(uint32_t(need))) return nullptr;
  return buffer.data + start;
}

// Writes menu, class and title after a header of headerSize bytes, which
// the buffer is set to hold.
uint8_t* startTemplate(DialogTemplateBuffer& buffer, uint32_t headerSize, const SzOrOrd& menu,
                       const SzOrOrd& windowClass, const SzOrOrd& title) {
  uint64_t size = uint64_t(headerSize) + menu.byteSize() + windowClass.byteSize() + title.byteSize();
  if (size > 0xFFFFFFFFu) {
    DIRECT_API_REPORT("false");
    return nullptr;
  }
  // The length is set, not added to, so a second setHeader drops the font and items written
  // before.
  if (!buffer.grow(uint32_t(size))) return nullptr;
  uint8_t* p = buffer.data + headerSize;
  menu.writeTo(p);
  p += menu.byteSize();
  windowClass.writeTo(p);
  p += windowClass.byteSize();
  title.writeTo(p);
  return buffer.data;
}

// Appends the font's fixed part (fixedSize bytes, filled by the caller) and
// its face name, a plain string (never an ordinal), all or nothing.
uint8_t* appendFont(DialogTemplateBuffer& buffer, uint32_t fixedSize, const wchar_t* faceName) {
  uint32_t units = faceName != nullptr ? uint32_t(wcslen(faceName)) : 0;
  // No padding goes before the font, because Windows reads it straight after the title.
  uint8_t* p = extend(buffer, fixedSize + 2 * (uint64_t(units) + 1));
  if (p == nullptr) return nullptr;
  uint8_t* name = p + fixedSize;
  for (uint32_t i = 0; i < units; ++i) writeLe16(name + 2 * i, uint16_t(faceName[i]));
  writeLe16(name + 2 * units, 0);
  return p;
}

// Appends an item's fixed part (itemSize bytes, filled by the caller) with
// class, title and creation data, at the next multiple of 4, and counts it
// in the header. Returns the fixed part, or null when it did not fit.
uint8_t* appendItem(DialogTemplateBuffer& buffer, uint32_t headerSize, uint32_t countOffset,
                    uint32_t itemSize, const SzOrOrd& itemClass, const SzOrOrd& title,
                    const void* creationData, uint16_t creationDataSize) {
  // Without a header there is no count to raise.
  if (buffer.data == nullptr || buffer.length < headerSize) return nullptr;
  if (creationData == nullptr) creationDataSize = 0;
  if (!alignItem(buffer)) return nullptr;
  // The 2 is the word holding the creation data size, present even when that size is 0. A plain
  // item with a class ordinal and the title "OK" takes 18 + 4 + 6 + 2 = 30 bytes.
  uint64_t size =
      uint64_t(itemSize) + itemClass.byteSize() + title.byteSize() + 2 + creationDataSize;
  uint8_t* item = extend(buffer, size);
  if (item == nullptr) return nullptr;
  uint8_t* p = item + itemSize;
  itemClass.writeTo(p);
  p += itemClass.byteSize();
  title.writeTo(p);
  p += title.byteSize();
  writeLe16(p, creationDataSize);
  if (creationDataSize != 0) memcpy(p + 2, creationData, creationDataSize);
  // Raised last, so an item that did not fit is not counted, and looked up from buffer.data again
  // because extend may have moved the block.
  uint8_t* count = buffer.data + countOffset;
  writeLe16(count, uint16_t(readLe16(count) + 1));
  return item;
}

}  // namespace

// --- DialogTemplateBuilder ---------------------------------------------------------------

DialogTemplateBuilder::DialogTemplateBuilder() : ok(false), buffer(256) {
  // Tells whether there is a buffer at all; later failures show in the methods' return values.
  ok = buffer.data != nullptr;
}

DialogTemplateBuilder::DialogTemplateBuilder(void* block, uint32_t size)
    : ok(false), buffer(block, size) {
  ok = buffer.data != nullptr;
}

bool DialogTemplateBuilder::setHeader(const wchar_t* title, uint32_t style,
                                      uint32_t extendedStyle, int16_t x, int16_t y, int16_t cx,
                                      int16_t cy, const wchar_t* menu,
                                      const wchar_t* windowClass) {
  uint8_t* p = startTemplate(buffer, kHeaderSize, SzOrOrd(menu), SzOrOrd(windowClass),
                             SzOrOrd(title));
  if (p == nullptr) return false;
  writeLe32(p, style);
  writeLe32(p + 4, extendedStyle);
  writeLe16(p + 8, 0);
  // The cast keeps the bit pattern of negative positions: -1 is stored as 0xFFFF.
  writeLe16(p + 10, uint16_t(x));
  writeLe16(p + 12, uint16_t(y));
  writeLe16(p + 14, uint16_t(cx));
  writeLe16(p + 16, uint16_t(cy));
  return true;
}

bool DialogTemplateBuilder::setFont(uint16_t pointSize, const wchar_t* faceName) {
  // Windows reads a font here when the header's style has DS_SETFONT; this method does not touch
  // the style, so the two must agree.
  uint8_t* p = appendFont(buffer, 2, faceName);
  if (p == nullptr) return false;
  writeLe16(p, pointSize);
  return true;
}

bool DialogTemplateBuilder::addItem(const DialogItemFields& item, const SzOrOrd& itemClass,
                                    const SzOrOrd& title, const void* creationData,
                                    uint16_t creationDataSize) {
  uint8_t* p = appendItem(buffer, kHeaderSize, kItemCountOffset, kItemSize, itemClass, title,
                          creationData, creationDataSize);
  if (p == nullptr) return false;
  writeLe32(p, item.style);
  writeLe32(p + 4, item.extendedStyle);
  writeLe16(p + 8, uint16_t(item.x));
  writeLe16(p + 10, uint16_t(item.y));
  writeLe16(p + 12, uint16_t(item.cx));
  writeLe16(p + 14, uint16_t(item.cy));
  writeLe16(p + 16, item.id);
  return true;
}

bool DialogTemplateBuilder::addTyped(uint16_t classOrdinal, const wchar_t* title,
                                     uint32_t style, uint32_t extendedStyle, int16_t x,
                                     int16_t y, int16_t cx, int16_t cy, uint16_t id) {
  return addItem({style, extendedStyle, x, y, cx, cy, id}, SzOrOrd::ordinal(classOrdinal),
                 SzOrOrd(title));
}

// --- DialogTemplateExBuilder -------------------------------------------------------------

DialogTemplateExBuilder::DialogTemplateExBuilder() : ok(false), buffer(256) {
  ok = buffer.data != nullptr;
}

DialogTemplateExBuilder::DialogTemplateExBuilder(void* block, uint32_t size)
    : ok(false), buffer(block, size) {
  ok = buffer.data != nullptr;
}

bool DialogTemplateExBuilder::setHeader(const wchar_t* title, uint32_t style,
                                        uint32_t extendedStyle, int16_t x, int16_t y,
                                        int16_t cx, int16_t cy, const wchar_t* menu,
                                        const wchar_t* windowClass, uint32_t helpId) {
  uint8_t* p = startTemplate(buffer, kExHeaderSize, SzOrOrd(menu), SzOrOrd(windowClass),
                             SzOrOrd(title));
  if (p == nullptr) return false;
  // Version 1 and 0xFFFF mark the extended form; a plain template has its style in these 4 bytes.
  writeLe16(p, 1);
  writeLe16(p + 2, 0xFFFF);
  writeLe32(p + 4, helpId);
  writeLe32(p + 8, extendedStyle);
  writeLe32(p + 12, style);
  writeLe16(p + 16, 0);
  writeLe16(p + 18, uint16_t(x));
  writeLe16(p + 20, uint16_t(y));
  writeLe16(p + 22, uint16_t(cx));
  writeLe16(p + 24, uint16_t(cy));
  return true;
}

bool DialogTemplateExBuilder::setFont(uint16_t pointSize, uint16_t weight, bool italic,
                                      uint8_t charset, const wchar_t* faceName) {
  uint8_t* p = appendFont(buffer, 6, faceName);
  if (p == nullptr) return false;
  writeLe16(p, pointSize);
  writeLe16(p + 2, weight);
  p[4] = italic ? 1 : 0;
  p[5] = charset;
  return true;
}

bool DialogTemplateExBuilder::addItem(const DialogItemExFields& item, const SzOrOrd& itemClass,
                                      const SzOrOrd& title, const void* creationData,
                                      uint16_t creationDataSize) {
  uint8_t* p = appendItem(buffer, kExHeaderSize, kExItemCountOffset, kExItemSize, itemClass,
                          title, creationData, creationDataSize);
  if (p == nullptr) return false;
  writeLe32(p, item.helpId);
  writeLe32(p + 4, item.extendedStyle);
  writeLe32(p + 8, item.style);
  writeLe16(p + 12, uint16_t(item.x));
  writeLe16(p + 14, uint16_t(item.y));
  writeLe16(p + 16, uint16_t(item.cx));
  writeLe16(p + 18, uint16_t(item.cy));
  writeLe32(p + 20, item.id);
  return true;
}

bool DialogTemplateExBuilder::addTyped(uint16_t classOrdinal, const wchar_t* title,
                                       uint32_t style, uint32_t extendedStyle, int16_t x,
                                       int16_t y, int16_t cx, int16_t cy, uint32_t id) {
  // DialogItemExFields starts with the help id, given as 0, and has the extended style before the
  // style, so the order differs from the plain builder's.
  return addItem({0, extendedStyle, style, x, y, cx, cy, id}, SzOrOrd::ordinal(classOrdinal),
                 SzOrOrd(title));
}

}  // namespace direct_api
