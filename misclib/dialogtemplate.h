// Dialog templates written into byte buffers, so that a dialog can be shown
// without a dialog resource: the classic DLGTEMPLATE form (DialogTemplateBuilder)
// and the extended DLGTEMPLATEEX form (DialogTemplateExBuilder). Every field
// is stored byte by byte in little-endian order, so a caller block needs only
// the DWORD alignment that the system asks of a template's start.
#pragma once

#include <stdint.h>

namespace direct_api {

// One name-or-ordinal field of a template: 0xFFFF followed by the ordinal
// (4 bytes), or a zero-terminated UTF-16 string (2 bytes when empty). A text
// pointer whose value is 1 to 0xFFFF is an ordinal, as MAKEINTRESOURCEW
// makes one; null is the empty string.
class SzOrOrd {
 public:
  explicit SzOrOrd(const wchar_t* text);
  static SzOrOrd ordinal(uint16_t value);

  bool isOrdinal() const { return isOrdinal_; }
  // Bytes the field takes in a template.
  uint32_t byteSize() const;
  // Writes byteSize() bytes at out.
  void writeTo(uint8_t* out) const;

 private:
  SzOrOrd() = default;
  const wchar_t* text_ = nullptr;
  uint32_t units_ = 0;  // string units without the terminator
  uint16_t ordinal_ = 0;
  bool isOrdinal_ = false;
};

// Class ordinals of the predefined control classes.
constexpr uint16_t kButtonClass = 0x0080;
constexpr uint16_t kEditClass = 0x0081;
constexpr uint16_t kStaticClass = 0x0082;
constexpr uint16_t kListBoxClass = 0x0083;
constexpr uint16_t kScrollBarClass = 0x0084;
constexpr uint16_t kComboBoxClass = 0x0085;

// The bytes of one template. Owned form: the buffer allocates `capacity`
// bytes on the runtime heap, grows when asked and frees them when
// destroyed. Caller form: the caller's block, never grown or freed, so that
// a template can be written where no heap may be used.
//
// Misuse (an owned buffer of capacity 0, a caller block that is null or of
// size 0, a need that cannot be met) is reported through the library's
// assertion report and answered with a failure.
class DialogTemplateBuffer {
 public:
  explicit DialogTemplateBuffer(uint32_t capacity);
  DialogTemplateBuffer(void* data, uint32_t size);
  ~DialogTemplateBuffer();
  DialogTemplateBuffer(const DialogTemplateBuffer&) = delete;
  DialogTemplateBuffer& operator=(const DialogTemplateBuffer&) = delete;

  // Makes the length `need` bytes. An owned buffer that is too small is
  // re-allocated to need + need / 3 bytes; when the room is still too small
  // (a caller block, or the allocation failed) the length stays and the
  // answer is false. Bytes added to the length are not cleared.
  bool grow(uint32_t need);
  // Appends one byte; false as for grow.
  bool push(uint8_t byte);

  bool owned;
  uint8_t* data;
  uint32_t capacity;
  uint32_t length;
};

// The six adders of items of the predefined classes, without creation data,
// for both template forms: each calls the builder's addTyped with the
// class's ordinal. The style is used as given (WS_CHILD and WS_VISIBLE are
// the caller's to add).
template <class Builder, class IdT>
class PredefinedItemAdders {
 public:
  bool addButton(const wchar_t* title, uint32_t style, uint32_t extendedStyle, int16_t x,
                 int16_t y, int16_t cx, int16_t cy, IdT id) {
    return self().addTyped(kButtonClass, title, style, extendedStyle, x, y, cx, cy, id);
  }
  bool addEdit(const wchar_t* title, uint32_t style, uint32_t extendedStyle, int16_t x,
               int16_t y, int16_t cx, int16_t cy, IdT id) {
    return self().addTyped(kEditClass, title, style, extendedStyle, x, y, cx, cy, id);
  }
  bool addStatic(const wchar_t* title, uint32_t style, uint32_t extendedStyle, int16_t x,
                 int16_t y, int16_t cx, int16_t cy, IdT id) {
    return self().addTyped(kStaticClass, title, style, extendedStyle, x, y, cx, cy, id);
  }
  bool addListBox(const wchar_t* title, uint32_t style, uint32_t extendedStyle, int16_t x,
                  int16_t y, int16_t cx, int16_t cy, IdT id) {
    return self().addTyped(kListBoxClass, title, style, extendedStyle, x, y, cx, cy, id);
  }
  bool addScrollBar(const wchar_t* title, uint32_t style, uint32_t extendedStyle, int16_t x,
                    int16_t y, int16_t cx, int16_t cy, IdT id) {
    return self().addTyped(kScrollBarClass, title, style, extendedStyle, x, y, cx, cy, id);
  }
  bool addComboBox(const wchar_t* title, uint32_t style, uint32_t extendedStyle, int16_t x,
                   int16_t y, int16_t cx, int16_t cy, IdT id) {
    return self().addTyped(kComboBoxClass, title, style, extendedStyle, x, y, cx, cy, id);
  }

 private:
  Builder& self() { return static_cast<Builder&>(*this); }
};

// The fields of one DLGITEMTEMPLATE.
struct DialogItemFields {
  uint32_t style;
  uint32_t extendedStyle;
  int16_t x, y, cx, cy;
  uint16_t id;
};

// Writes a DLGTEMPLATE: the 18-byte header {style, extended style, item
// count, x, y, cx, cy}, menu, class and title as SzOrOrd, the font (point
// size and face name) when the style has DS_SETFONT, then each item at the
// next multiple of 4 bytes: the 18-byte DLGITEMTEMPLATE {style, extended
// style, x, y, cx, cy, id}, class and title as SzOrOrd, a 16-bit count of
// creation-data bytes and those bytes.
//
// Every operation answers false when the buffer cannot take what it writes
// (after the assertion report); what was written before stays a valid
// template.
class DialogTemplateBuilder
    : public PredefinedItemAdders<DialogTemplateBuilder, uint16_t> {
 public:
  // Over an owned buffer of 256 bytes.
  DialogTemplateBuilder();
  // Over the caller's block, which must stay valid as long as the builder.
  DialogTemplateBuilder(void* block, uint32_t size);

  // Starts the template anew: header with no items, then menu, class and
  // title (null: the empty string, as for every text below).
  bool setHeader(const wchar_t* title, uint32_t style, uint32_t extendedStyle, int16_t x,
                 int16_t y, int16_t cx, int16_t cy, const wchar_t* menu = nullptr,
                 const wchar_t* windowClass = nullptr);
  // Appends the font; call it right after setHeader, with DS_SETFONT in the style.
  bool setFont(uint16_t pointSize, const wchar_t* faceName);
  // Appends one item and counts it in the header.
  bool addItem(const DialogItemFields& item, const SzOrOrd& itemClass, const SzOrOrd& title,
               const void* creationData = nullptr, uint16_t creationDataSize = 0);
  // The template so far; hand data() to the dialog functions as a DLGTEMPLATE.
  const void* data() const { return buffer.data; }
  uint32_t length() const { return buffer.length; }

  bool ok;  // the buffer has memory
  DialogTemplateBuffer buffer;

 private:
  friend class PredefinedItemAdders<DialogTemplateBuilder, uint16_t>;
  bool addTyped(uint16_t classOrdinal, const wchar_t* title, uint32_t style,
                uint32_t extendedStyle, int16_t x, int16_t y, int16_t cx, int16_t cy,
                uint16_t id);
};

// The fields of one DLGITEMTEMPLATEEX.
struct DialogItemExFields {
  uint32_t helpId;
  uint32_t extendedStyle;
  uint32_t style;
  int16_t x, y, cx, cy;
  uint32_t id;
};

// Writes a DLGTEMPLATEEX: the 26-byte header {version 1, signature 0xFFFF,
// help id, extended style, style, item count, x, y, cx, cy}, menu, class
// and title, the font {point size, weight, italic, character set, face name}
// when the style has DS_SETFONT, then each item at the next multiple of 4
// bytes: {help id, extended style, style, x, y, cx, cy, 32-bit id}, class,
// title, a 16-bit count of creation-data bytes and those bytes. The
// operations and their failures are those of DialogTemplateBuilder.
class DialogTemplateExBuilder
    : public PredefinedItemAdders<DialogTemplateExBuilder, uint32_t> {
 public:
  DialogTemplateExBuilder();
  DialogTemplateExBuilder(void* block, uint32_t size);

  bool setHeader(const wchar_t* title, uint32_t style, uint32_t extendedStyle, int16_t x,
                 int16_t y, int16_t cx, int16_t cy, const wchar_t* menu = nullptr,
                 const wchar_t* windowClass = nullptr, uint32_t helpId = 0);
  bool setFont(uint16_t pointSize, uint16_t weight, bool italic, uint8_t charset,
               const wchar_t* faceName);
  bool addItem(const DialogItemExFields& item, const SzOrOrd& itemClass, const SzOrOrd& title,
               const void* creationData = nullptr, uint16_t creationDataSize = 0);
  const void* data() const { return buffer.data; }
  uint32_t length() const { return buffer.length; }

  bool ok;
  DialogTemplateBuffer buffer;

 private:
  friend class PredefinedItemAdders<DialogTemplateExBuilder, uint32_t>;
  bool addTyped(uint16_t classOrdinal, const wchar_t* title, uint32_t style,
                uint32_t extendedStyle, int16_t x, int16_t y, int16_t cx, int16_t cy,
                uint32_t id);
};

}  // namespace direct_api
