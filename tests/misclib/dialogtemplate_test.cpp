// Dialog templates read back field by field with the test's own reader of
// the Win32 layout (template_reader.h): headers, fonts, items of every
// predefined class, alignment gaps, name-or-ordinal fields, creation data,
// and what a buffer does when it cannot take more. The dialog test shows
// such templates through the system as well.
#include "misclib/dialogtemplate.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assertion_capture.h"
#include "template_reader.h"

namespace {

using direct_api::DialogItemExFields;
using direct_api::DialogItemFields;
using direct_api::DialogTemplateBuffer;
using direct_api::DialogTemplateBuilder;
using direct_api::DialogTemplateExBuilder;
using direct_api::SzOrOrd;
using template_reader::readTemplate;

// The predefined control classes' ordinals as the Win32 documentation of
// DLGITEMTEMPLATE lists them.
enum : uint16_t {
  // These unscoped names sit beside the enumerators of Adder without clashing because Adder is a
  // scoped enum. In the table below, Adder::kEdit and plain kEdit are therefore two different
  // things.
  kButton = 0x0080,
  kEdit = 0x0081,
  kStatic = 0x0082,
  kListBox = 0x0083,
  kScrollBar = 0x0084,
  kComboBox = 0x0085
};

// Selects which add method of a builder is called. It is kept apart from the expected class
// ordinal, so a builder method that wrote the wrong ordinal would not agree with the table by
// construction.
enum class Adder { kButton, kEdit, kStatic, kListBox, kScrollBar, kComboBox };

// One row serves as both input and expectation: addTyped passes its fields to a builder, and the
// checks compare the same fields with what the reader finds.
struct ItemCase {
  Adder adder;
  uint16_t classOrdinal;
  const wchar_t* title;  // null, empty and titles of odd and even lengths
  uint32_t style;
  uint32_t extendedStyle;
  int16_t x, y, cx, cy;
  // Sixteen bits, the width of an id in the classic item. The extended item stores 32 bits, so
  // there the value has to arrive widened without a sign: 0xFFFE must read back as 0xFFFE, not as
  // 0xFFFFFFFE.
  uint16_t id;
};

// The order of rows is the order of items in the template. The growth test counts on exactly six
// rows, through its total of 18 and its index i % 6, so adding a row means changing that test as
// well.
const ItemCase kItems[] = {
    {Adder::kButton, kButton, L"OK", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 0, 5, 80, 50, 14,
     IDOK},
    {Adder::kEdit, kEdit, L"abc", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, 5, 5,
     120, 12, 1001},
    {Adder::kStatic, kStatic, L"Cancel", WS_CHILD | SS_LEFT, 0, -3, 20, 100, 8, 1002},
    {Adder::kListBox, kListBox, nullptr, WS_CHILD | LBS_NOTIFY, WS_EX_STATICEDGE, 130, 5, 60,
     40, 1003},
    {Adder::kScrollBar, kScrollBar, L"", WS_CHILD | SBS_VERT, 0, 195, 5, 8, 40, 1004},
    {Adder::kComboBox, kComboBox, L"A", WS_CHILD | CBS_DROPDOWNLIST, 0, 5, 30, 100, 60, 0xFFFE},
};

// Works for the classic and the extended builder alike because their typed add methods take the
// same arguments in the same order. The result is the builder's own, so a refused item reaches the
// caller's ASSERT_TRUE.
template <class Builder>
bool addTyped(Builder& builder, const ItemCase& c) {
  switch (c.adder) {
    case Adder::kButton:
      return builder.addButton(c.title, c.style, c.extendedStyle, c.x, c.y, c.cx, c.cy, c.id);
    case Adder::kEdit:
      return builder.addEdit(c.title, c.style, c.extendedStyle, c.x, c.y, c.cx, c.cy, c.id);
    case Adder::kStatic:
      return builder.addStatic(c.title, c.style, c.extendedStyle, c.x, c.y, c.cx, c.cy, c.id);
    case Adder::kListBox:
      return builder.addListBox(c.title, c.style, c.extendedStyle, c.x, c.y, c.cx, c.cy, c.id);
    case Adder::kScrollBar:
      return builder.addScrollBar(c.title, c.style, c.extendedStyle, c.x, c.y, c.cx, c.cy,
                                  c.id);
    case Adder::kComboBox:
      return builder.addComboBox(c.title, c.style, c.extendedStyle, c.x, c.y, c.cx, c.cy, c.id);
  }
  // Reached only for a value that is none of the enumerators; false then fails the calling test
  // instead of silently leaving an item out.
  return false;
}

// A null title is stored as a single zero unit, just like an empty one, so both are expected to
// read back as empty text. The helper also keeps std::wstring from being built from a null
// pointer, which is undefined.
std::wstring textOf(const wchar_t* title) { return title ? title : L""; }

// A caller block full of a pattern, so that a gap the writer left unwritten
// would show.
struct FilledBlock {
  // The division rounds down, so sizes should be multiples of 4: a request for 30 would give 28
  // bytes, and size() reports what was really allocated. A test that needs an odd limit passes its
  // own number to the builder.
  explicit FilledBlock(size_t size) : words(size / 4, 0xCCCCCCCCu) {}
  void* data() { return words.data(); }
  uint32_t size() const { return uint32_t(words.size() * 4); }
  std::vector<uint32_t> words;  // DWORD-aligned, as the system wants a template
};

// The ASSERT lines leave only this function, not the test that called it. They come first because
// the loop indexes t.items, which would run out of range if fewer items had been read than the
// table holds.
template <class Builder>
void expectItemsMatch(const Builder& builder, const template_reader::Template& t) {
  ASSERT_TRUE(t.complete);
  // The reader must stop exactly where the builder says the template ends, so stray bytes after
  // the last item would show here.
  EXPECT_EQ(t.end, builder.length());
  // The count stored in the header and the number of items actually parsed are checked separately,
  // since the builder has to keep the first in step with the second.
  ASSERT_EQ(t.itemCount, std::size(kItems));
  ASSERT_EQ(t.items.size(), std::size(kItems));
  for (size_t i = 0; i < std::size(kItems); ++i) {
    const ItemCase& c = kItems[i];
    const auto& item = t.items[i];
    // Adds the row index to a failure message, as the checks inside the loop look the same for all
    // rows.
    SCOPED_TRACE(i);
    EXPECT_EQ(item.offset % 4, 0u);
    EXPECT_EQ(item.style, c.style);
    EXPECT_EQ(item.extendedStyle, c.extendedStyle);
    EXPECT_EQ(item.x, c.x);
    EXPECT_EQ(item.y, c.y);
    EXPECT_EQ(item.cx, c.cx);
    EXPECT_EQ(item.cy, c.cy);
    EXPECT_EQ(item.id, c.id);
    EXPECT_TRUE(item.itemClass.isOrdinal);
    EXPECT_EQ(item.itemClass.ordinal, c.classOrdinal);
    EXPECT_FALSE(item.title.isOrdinal);
    EXPECT_EQ(item.title.text, textOf(c.title));
    EXPECT_TRUE(item.creationData.empty());
  }
  for (uint8_t gap : t.gapBytes) EXPECT_EQ(gap, 0) << "alignment gaps are zero-filled";
}

TEST(DialogTemplateTest, ClassicHeaderFontAndEveryItemClassReadBack) {
  FilledBlock block(1024);
  DialogTemplateBuilder builder(block.data(), block.size());
  ASSERT_TRUE(builder.ok);
  // DS_SETFONT announces that font fields follow the title. Without the bit a reader would take
  // the bytes written by setFont for the start of the first item.
  const uint32_t style = DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
  ASSERT_TRUE(builder.setHeader(L"Crash report", style, WS_EX_TOOLWINDOW, 10, -20, 210, 110));
  // The font belongs between the header's title and the first item in the layout, hence the order
  // setHeader, setFont, then the items.
  ASSERT_TRUE(builder.setFont(8, L"MS Shell Dlg"));
  for (const ItemCase& c : kItems) ASSERT_TRUE(addTyped(builder, c));

  auto t = readTemplate(builder.data(), builder.length());
  EXPECT_FALSE(t.extended);
  EXPECT_EQ(t.style, style);
  EXPECT_EQ(t.extendedStyle, uint32_t(WS_EX_TOOLWINDOW));
  EXPECT_EQ(t.x, 10);
  EXPECT_EQ(t.y, -20);
  EXPECT_EQ(t.cx, 210);
  EXPECT_EQ(t.cy, 110);
  EXPECT_FALSE(t.menu.isOrdinal);
  // No menu or class was passed to setHeader, and the omitted arguments must come out as empty
  // fields, not be left out of the layout.
  EXPECT_EQ(t.menu.text, L"");
  EXPECT_EQ(t.windowClass.text, L"");
  EXPECT_EQ(t.title.text, L"Crash report");
  EXPECT_TRUE(t.hasFont);
  EXPECT_EQ(t.pointSize, 8);
  EXPECT_EQ(t.faceName, L"MS Shell Dlg");
  expectItemsMatch(builder, t);
  // The titles of odd and even lengths made gaps of 2 bytes between items.
  EXPECT_FALSE(t.gapBytes.empty());
}

TEST(DialogTemplateTest, OwnedBufferGrowsAndKeepsEveryItem) {
  DialogTemplateBuilder builder;
  ASSERT_TRUE(builder.ok);
  EXPECT_TRUE(builder.buffer.owned);
  EXPECT_EQ(builder.buffer.capacity, 256u);
  ASSERT_TRUE(builder.setHeader(L"Grown", WS_POPUP, 0, 0, 0, 100, 100));
  // 3 rounds of the six items pass the first 256 bytes.
  for (int round = 0; round < 3; ++round) {
    for (const ItemCase& c : kItems) ASSERT_TRUE(addTyped(builder, c));
  }
  // The header with "Grown" ends at 34 and the first item starts at 36. One round takes 188 bytes
  // with its gaps, so the rounds end at 224, 412 and 600. Growth therefore happens in the second
  // round, with items already in the buffer that must survive it.
  EXPECT_GT(builder.length(), 256u);
  EXPECT_GE(builder.buffer.capacity, builder.length());
  // The pointer is fetched after the last add, because growth can move an owned block and leave an
  // earlier pointer dangling.
  auto t = readTemplate(builder.data(), builder.length());
  ASSERT_TRUE(t.complete);
  EXPECT_EQ(t.end, builder.length());
  ASSERT_EQ(t.itemCount, 18);
  for (size_t i = 0; i < 18; ++i) {
    // Each round adds the table from its start, so item 7, for example, must match row 1.
    EXPECT_EQ(t.items[i].id, kItems[i % 6].id);
    EXPECT_EQ(t.items[i].title.text, textOf(kItems[i % 6].title));
  }
}

TEST(DialogTemplateTest, AnItemAfterAnUnalignedEndStartsAtTheNextFourBytesAfterZeros) {
  FilledBlock block(256);
  DialogTemplateBuilder builder(block.data(), block.size());
  // 18 header bytes, empty menu and class (2 + 2), "abc" (8): 30 bytes.
  ASSERT_TRUE(builder.setHeader(L"abc", WS_POPUP, 0, 0, 0, 50, 50));
  ASSERT_EQ(builder.length(), 30u);
  ASSERT_TRUE(builder.addStatic(L"x", WS_CHILD, 0, 1, 2, 3, 4, 77));
  const uint8_t* bytes = static_cast<const uint8_t*>(builder.data());
  // The block was filled with 0xCC, so zeros here prove that the builder wrote the two gap bytes
  // itself.
  EXPECT_EQ(bytes[30], 0);
  EXPECT_EQ(bytes[31], 0);
  // The item's id sits at 32 + 16.
  EXPECT_EQ(bytes[48] | bytes[49] << 8, 77);
  auto t = readTemplate(builder.data(), builder.length());
  ASSERT_TRUE(t.complete);
  EXPECT_EQ(t.itemCount, 1);
  ASSERT_EQ(t.items.size(), 1u);
  EXPECT_EQ(t.items[0].offset, 32u);
  EXPECT_EQ(t.gapBytes, std::vector<uint8_t>({0, 0}));
  // 32 + 18 + class ordinal 4 + "x" 4 + creation-data count 2.
  EXPECT_EQ(builder.length(), 60u);
}

TEST(DialogTemplateTest, TitlePointerOfAnOrdinalAndNullTitle) {
  FilledBlock block(256);
  DialogTemplateBuilder builder(block.data(), block.size());
  ASSERT_TRUE(builder.setHeader(nullptr, WS_POPUP, 0, 0, 0, 50, 50));
  // A null dialog title is one zero unit: the header is 18 + 2 + 2 + 2.
  EXPECT_EQ(builder.length(), 24u);
  // MAKEINTRESOURCEW packs a small number into a pointer that points at no text. The builder has
  // to recognise it before reading through it, and stores the marker FFFF followed by the number.
  ASSERT_TRUE(builder.addStatic(MAKEINTRESOURCEW(0x0064), WS_CHILD | SS_ICON, 0, 0, 0, 10, 10,
                                5));
  ASSERT_TRUE(builder.addButton(nullptr, WS_CHILD, 0, 0, 0, 10, 10, 6));
  const uint8_t* b = static_cast<const uint8_t*>(builder.data());
  // First item at 24: class FFFF 0082, title FFFF 0064, no creation data.
  const std::vector<uint8_t> first(b + 24 + 18, b + 24 + 18 + 10);
  // The 16-bit words appear low byte first, so class 0082 shows as 82 00. The final two zeros are
  // the creation-data count.
  EXPECT_EQ(first, std::vector<uint8_t>({0xFF, 0xFF, 0x82, 0x00, 0xFF, 0xFF, 0x64, 0x00, 0, 0}));
  // Second item at 24 + 28 = 52: class FFFF 0080, one zero unit, no creation data.
  const std::vector<uint8_t> second(b + 52 + 18, b + 52 + 18 + 8);
  EXPECT_EQ(second, std::vector<uint8_t>({0xFF, 0xFF, 0x80, 0x00, 0, 0, 0, 0}));
  EXPECT_EQ(builder.length(), 52u + 18 + 8);

  auto t = readTemplate(builder.data(), builder.length());
  ASSERT_TRUE(t.complete);
  EXPECT_EQ(t.title.text, L"");
  ASSERT_EQ(t.items.size(), 2u);
  EXPECT_TRUE(t.items[0].title.isOrdinal);
  EXPECT_EQ(t.items[0].title.ordinal, 0x0064);
  EXPECT_FALSE(t.items[1].title.isOrdinal);
  EXPECT_EQ(t.items[1].title.text, L"");
}

TEST(DialogTemplateTest, MenuAndClassAsOrdinalOrNameAndCreationData) {
  FilledBlock block(512);
  DialogTemplateBuilder builder(block.data(), block.size());
  // The menu is given as an ordinal and the class as a name, so the two forms of the field meet in
  // one header and have different lengths: 4 bytes for the menu, 30 for the class.
  ASSERT_TRUE(builder.setHeader(L"T", WS_POPUP | DS_SETFONT, 0, 1, 2, 3, 4, MAKEINTRESOURCEW(7),
                                L"OwnDialogClass"));
  // A null face name still takes its terminating zero unit; leaving it out would shift everything
  // behind it.
  ASSERT_TRUE(builder.setFont(10, nullptr));
  const uint8_t data[] = {9, 8, 7};
  DialogItemFields fields = {WS_CHILD, 0, 1, 1, 20, 20, 300};
  // Three data bytes make this item end at an odd offset. The header and font take 60 bytes and
  // the item runs from 60 to 117, so the next one must start at 120 after a gap of 3, which titles
  // alone, being made of 2-byte units, cannot produce.
  ASSERT_TRUE(builder.addItem(fields, SzOrOrd(L"SysLink"), SzOrOrd(L"<a>x</a>"), data, 3));
  DialogItemFields next = {WS_CHILD, 0, 2, 2, 5, 5, 301};
  // SzOrOrd::ordinal states a number directly, while SzOrOrd(nullptr) stands for empty text, not
  // for ordinal zero.
  ASSERT_TRUE(builder.addItem(next, SzOrOrd::ordinal(kEdit), SzOrOrd(nullptr)));

  auto t = readTemplate(builder.data(), builder.length());
  ASSERT_TRUE(t.complete);
  EXPECT_TRUE(t.menu.isOrdinal);
  EXPECT_EQ(t.menu.ordinal, 7);
  EXPECT_FALSE(t.windowClass.isOrdinal);
  EXPECT_EQ(t.windowClass.text, L"OwnDialogClass");
  EXPECT_EQ(t.pointSize, 10);
  EXPECT_EQ(t.faceName, L"");
  ASSERT_EQ(t.items.size(), 2u);
  EXPECT_EQ(t.items[0].itemClass.text, L"SysLink");
  EXPECT_EQ(t.items[0].title.text, L"<a>x</a>");
  EXPECT_EQ(t.items[0].creationData, std::vector<uint8_t>({9, 8, 7}));
  EXPECT_EQ(t.items[1].offset % 4, 0u);
  EXPECT_EQ(t.items[1].id, 301u);
  EXPECT_EQ(t.end, builder.length());
  for (uint8_t gap : t.gapBytes) EXPECT_EQ(gap, 0);
}

TEST(DialogTemplateTest, SetHeaderStartsTheTemplateAnew) {
  DialogTemplateBuilder builder;
  ASSERT_TRUE(builder.setHeader(L"First", WS_POPUP, 0, 0, 0, 10, 10));
  ASSERT_TRUE(builder.addButton(L"B", WS_CHILD, 0, 0, 0, 5, 5, 1));
  // The second call has to reset both the length and the item count. A count of 1 left over from
  // the button would make a reader look for an item behind the new header.
  ASSERT_TRUE(builder.setHeader(L"Second", WS_POPUP, 0, 0, 0, 10, 10));
  EXPECT_EQ(builder.length(), 18u + 2 + 2 + 14);
  auto t = readTemplate(builder.data(), builder.length());
  EXPECT_EQ(t.itemCount, 0);
  EXPECT_EQ(t.title.text, L"Second");
}

TEST(DialogTemplateTest, TooSmallCallerBlockFailsAfterTheReportAndKeepsEarlierItems) {
  // Declared before the builder so that reports from the builder's whole life are recorded. The
  // list accumulates, which is why later comparisons repeat the earlier entries.
  AssertionCapture capture;
  FilledBlock block(64);
  DialogTemplateBuilder builder(block.data(), block.size());
  // Header 24 bytes, then a static with "A": 24 + 18 + 4 + 4 + 2 = 52.
  ASSERT_TRUE(builder.setHeader(nullptr, WS_POPUP, 0, 0, 0, 50, 50));
  ASSERT_TRUE(builder.addStatic(L"A", WS_CHILD, 0, 1, 1, 10, 10, 11));
  ASSERT_EQ(builder.length(), 52u);
  EXPECT_TRUE(capture.all().empty());

  // This item would run from 52 to 90: 18 fixed bytes, 4 for the class, 14 for the title and 2 for
  // the count, well past the block's 64.
  EXPECT_FALSE(builder.addStatic(L"Second", WS_CHILD, 0, 1, 1, 10, 10, 12));
  EXPECT_EQ(capture.expressions(), std::vector<std::string>({"false"}));
  // Even without a title an item needs 26 bytes, ending at 78. The second report also shows that
  // the builder goes on checking after a first failure.
  EXPECT_FALSE(builder.addButton(nullptr, WS_CHILD, 0, 1, 1, 10, 10, 13));
  EXPECT_EQ(capture.expressions(), std::vector<std::string>({"false", "false"}));
  EXPECT_FALSE(builder.setFont(8, L"A face name far too long for the block that is left"));

  // A refused item must leave no trace: neither the length nor the count in the header may move,
  // or the template would promise an item that is not there.
  EXPECT_EQ(builder.length(), 52u);
  EXPECT_EQ(builder.buffer.capacity, 64u);
  EXPECT_EQ(builder.data(), block.data());
  auto t = readTemplate(builder.data(), builder.length());
  ASSERT_TRUE(t.complete);
  EXPECT_EQ(t.end, 52u);
  ASSERT_EQ(t.itemCount, 1);
  EXPECT_EQ(t.items[0].id, 11u);
  EXPECT_EQ(t.items[0].title.text, L"A");

  // The report names this library's source and a line in it.
  const CapturedAssertion& report = capture.all()[0];
  // A search instead of a comparison, because the recorded file name may carry a directory in
  // front.
  EXPECT_NE(report.file.find("dialogtemplate.cpp"), std::string::npos) << report.file;
  EXPECT_GT(report.line, 0);
}

TEST(DialogTemplateTest, APaddingThatDoesNotFitFailsTheItem) {
  AssertionCapture capture;
  FilledBlock block(32);
  // The block really has 32 bytes, but the builder is told 30. Aligning the item from 30 to 32
  // already exceeds that limit, so the failure comes from the padding, before any item field.
  DialogTemplateBuilder builder(block.data(), 30);
  ASSERT_TRUE(builder.setHeader(L"abc", WS_POPUP, 0, 0, 0, 50, 50));  // 30 bytes
  EXPECT_FALSE(builder.addStatic(nullptr, WS_CHILD, 0, 0, 0, 1, 1, 1));
  // One report, not several: the add stops at the first step that finds no room.
  EXPECT_EQ(capture.expressions(), std::vector<std::string>({"false"}));
  EXPECT_EQ(builder.length(), 30u);
  EXPECT_EQ(readTemplate(builder.data(), builder.length()).itemCount, 0);
}

TEST(DialogTemplateTest, NoItemWithoutAHeader) {
  DialogTemplateBuilder builder;
  // The owned buffer has room to spare, so the refusal comes from the missing header, whose item
  // count an added item would have to raise.
  EXPECT_FALSE(builder.addButton(L"B", WS_CHILD, 0, 0, 0, 5, 5, 1));
  EXPECT_EQ(builder.length(), 0u);
}

// --- The buffer alone -----------------------------------------------------------------------

TEST(DialogTemplateBufferTest, OwnedBufferGrowsByAThirdAndKeepsItsBytes) {
  AssertionCapture capture;
  DialogTemplateBuffer buffer(10);
  ASSERT_NE(buffer.data, nullptr);
  EXPECT_TRUE(buffer.owned);
  EXPECT_EQ(buffer.capacity, 10u);
  EXPECT_EQ(buffer.length, 0u);
  // The ten pushes fill the buffer exactly, and the capacity must stay at 10: growth starts only
  // when a byte does not fit.
  for (uint8_t i = 0; i < 10; ++i) ASSERT_TRUE(buffer.push(uint8_t(0xA0 + i)));
  EXPECT_EQ(buffer.capacity, 10u);
  // 11 bytes needed: 11 + 11 / 3 = 14.
  ASSERT_TRUE(buffer.push(0xAA));
  EXPECT_EQ(buffer.capacity, 14u);
  EXPECT_EQ(buffer.length, 11u);
  for (uint8_t i = 0; i < 11; ++i) EXPECT_EQ(buffer.data[i], 0xA0 + i);
  // The argument of grow is the total length wanted, not an increment. The third is added on top
  // again: 30 + 30 / 3 = 40.
  ASSERT_TRUE(buffer.grow(30));
  EXPECT_EQ(buffer.capacity, 40u);
  EXPECT_EQ(buffer.length, 30u);
  // A smaller need only sets the length.
  ASSERT_TRUE(buffer.grow(5));
  EXPECT_EQ(buffer.capacity, 40u);
  EXPECT_EQ(buffer.length, 5u);
  EXPECT_TRUE(capture.all().empty());
}

TEST(DialogTemplateBufferTest, CallerBlockNeverGrows) {
  AssertionCapture capture;
  // Declared outside the inner scope so that it outlives the buffer and can be used after the
  // buffer's destructor has run.
  uint8_t block[8] = {};
  {
    DialogTemplateBuffer buffer(block, sizeof block);
    EXPECT_FALSE(buffer.owned);
    EXPECT_EQ(buffer.data, block);
    // A need equal to the capacity is an exact fit and must succeed without a report.
    EXPECT_TRUE(buffer.grow(8));
    EXPECT_TRUE(capture.all().empty());
    EXPECT_FALSE(buffer.grow(9));
    // The refused grow(9) left the length at 8, so this push needs a ninth byte as well and fails
    // in the same way.
    EXPECT_FALSE(buffer.push(1));
    EXPECT_EQ(buffer.length, 8u);
    EXPECT_EQ(buffer.capacity, 8u);
    EXPECT_EQ(capture.expressions(), std::vector<std::string>({"false", "false"}));
  }
  // The block is the caller's: still usable after the buffer went.
  block[7] = 5;
  EXPECT_EQ(block[7], 5);
}

TEST(DialogTemplateBufferTest, MisusedConstructorsAreReported) {
  AssertionCapture capture;
  // A capacity of zero is reported, and the object is left without memory, with a null pointer and
  // zero capacity.
  DialogTemplateBuffer none(0u);
  EXPECT_EQ(none.data, nullptr);
  EXPECT_EQ(none.capacity, 0u);
  EXPECT_EQ(capture.expressions(), std::vector<std::string>({"uBufferSize!=0"}));
  uint8_t block[4];
  // A null pointer with a size and a valid pointer with no size each break one half of the same
  // condition, so the same expression is reported twice.
  DialogTemplateBuffer nullBlock(nullptr, 16);
  DialogTemplateBuffer emptyBlock(block, 0);
  EXPECT_EQ(capture.expressions(),
            std::vector<std::string>({"uBufferSize!=0", "pData!=0 && uBufferSize>0",
                                      "pData!=0 && uBufferSize>0"}));
  EXPECT_EQ(nullBlock.data, nullptr);
  EXPECT_EQ(emptyBlock.capacity, 0u);
  EXPECT_FALSE(nullBlock.grow(1));
  DialogTemplateBuilder builder(nullptr, 100);
  // A builder cannot return an error from its constructor, so ok carries the result; the next call
  // shows that setHeader also refuses to work on such a buffer.
  EXPECT_FALSE(builder.ok);
  EXPECT_FALSE(builder.setHeader(L"x", WS_POPUP, 0, 0, 0, 1, 1));
}

// --- The extended form ----------------------------------------------------------------------

TEST(DialogTemplateExTest, HeaderFontAndItemsReadBack) {
  FilledBlock block(1024);
  DialogTemplateExBuilder builder(block.data(), block.size());
  ASSERT_TRUE(builder.ok);
  const uint32_t style = DS_SETFONT | WS_POPUP | WS_CAPTION;
  ASSERT_TRUE(builder.setHeader(L"Extended", style, WS_EX_APPWINDOW, -1, 2, 300, 200, nullptr,
                                nullptr, 0x1234567));
  ASSERT_TRUE(builder.setFont(9, FW_BOLD, true, DEFAULT_CHARSET, L"Tahoma"));
  const uint8_t* b = static_cast<const uint8_t*>(builder.data());
  // The extended form opens with version 1 and the signature FFFF, both 16-bit words stored low
  // byte first. This is how a reader tells it from a classic template, which begins with its
  // style.
  EXPECT_EQ(std::vector<uint8_t>(b, b + 4), std::vector<uint8_t>({1, 0, 0xFF, 0xFF}));
  for (const ItemCase& c : kItems) ASSERT_TRUE(addTyped(builder, c));
  const uint8_t data[] = {1, 2, 3, 4, 5};
  // The extended fields start with the help id and put the extended style before the style, the
  // reverse of DialogItemFields. The id 0x12345 needs more than 16 bits and would come back as
  // 0x2345 if it were cut.
  DialogItemExFields fields = {77, WS_EX_CLIENTEDGE, WS_CHILD | WS_BORDER, 3, 4, 5, 6, 0x12345};
  // The item takes 24 + 36 + 2 + 2 + 5 = 69 bytes from an aligned start, so the static after it
  // needs a gap of 3.
  ASSERT_TRUE(builder.addItem(fields, SzOrOrd(L"msctls_progress32"), SzOrOrd(nullptr), data, 5));
  ASSERT_TRUE(builder.addStatic(MAKEINTRESOURCEW(0x0064), WS_CHILD, 0, 0, 0, 1, 1, 9));

  auto t = readTemplate(builder.data(), builder.length());
  ASSERT_TRUE(t.complete);
  EXPECT_TRUE(t.extended);
  EXPECT_EQ(t.helpId, 0x1234567u);
  EXPECT_EQ(t.style, style);
  EXPECT_EQ(t.extendedStyle, uint32_t(WS_EX_APPWINDOW));
  EXPECT_EQ(t.x, -1);
  EXPECT_EQ(t.y, 2);
  EXPECT_EQ(t.cx, 300);
  EXPECT_EQ(t.cy, 200);
  EXPECT_EQ(t.title.text, L"Extended");
  EXPECT_EQ(t.pointSize, 9);
  EXPECT_EQ(t.weight, FW_BOLD);
  EXPECT_EQ(t.italic, 1);
  EXPECT_EQ(t.charset, DEFAULT_CHARSET);
  EXPECT_EQ(t.faceName, L"Tahoma");
  // Two more than the table: the progress bar and the static added after it. That is also why
  // expectItemsMatch, which demands exactly the table's count, is not used here.
  ASSERT_EQ(t.itemCount, std::size(kItems) + 2);
  ASSERT_EQ(t.items.size(), std::size(kItems) + 2);
  for (size_t i = 0; i < std::size(kItems); ++i) {
    const ItemCase& c = kItems[i];
    const auto& item = t.items[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(item.offset % 4, 0u);
    // The typed add methods take no help id, so the field, which exists only in the extended item,
    // must hold zero.
    EXPECT_EQ(item.helpId, 0u);
    EXPECT_EQ(item.style, c.style);
    EXPECT_EQ(item.extendedStyle, c.extendedStyle);
    EXPECT_EQ(item.x, c.x);
    EXPECT_EQ(item.cy, c.cy);
    EXPECT_EQ(item.id, c.id);
    EXPECT_EQ(item.itemClass.ordinal, c.classOrdinal);
    EXPECT_EQ(item.title.text, textOf(c.title));
  }
  const auto& own = t.items[std::size(kItems)];
  EXPECT_EQ(own.helpId, 77u);
  EXPECT_EQ(own.extendedStyle, uint32_t(WS_EX_CLIENTEDGE));
  EXPECT_EQ(own.style, uint32_t(WS_CHILD | WS_BORDER));
  EXPECT_EQ(own.cx, 5);
  EXPECT_EQ(own.id, 0x12345u);
  EXPECT_EQ(own.itemClass.text, L"msctls_progress32");
  EXPECT_EQ(own.title.text, L"");
  EXPECT_EQ(own.creationData, std::vector<uint8_t>({1, 2, 3, 4, 5}));
  const auto& last = t.items.back();
  EXPECT_EQ(last.offset % 4, 0u);
  EXPECT_TRUE(last.title.isOrdinal);
  EXPECT_EQ(last.title.ordinal, 0x0064);
  EXPECT_EQ(t.end, builder.length());
  for (uint8_t gap : t.gapBytes) EXPECT_EQ(gap, 0);
}

TEST(DialogTemplateExTest, TooSmallCallerBlockKeepsEarlierItems) {
  AssertionCapture capture;
  FilledBlock block(96);
  DialogTemplateExBuilder builder(block.data(), block.size());
  // 26 + 2 + 2 + 2 = 32, then 24 + 4 + 2 + 2 = 32 per item without title.
  ASSERT_TRUE(builder.setHeader(nullptr, WS_POPUP, 0, 0, 0, 10, 10));
  ASSERT_TRUE(builder.addButton(nullptr, WS_CHILD, 0, 0, 0, 1, 1, 1));
  ASSERT_TRUE(builder.addButton(nullptr, WS_CHILD, 0, 0, 0, 1, 1, 2));
  // The second button ends exactly at the block's last byte: 32 + 32 + 32 = 96. A limit check that
  // refused an exact fit would fail one line earlier.
  EXPECT_EQ(builder.length(), 96u);
  EXPECT_FALSE(builder.addButton(nullptr, WS_CHILD, 0, 0, 0, 1, 1, 3));
  EXPECT_EQ(capture.expressions(), std::vector<std::string>({"false"}));
  auto t = readTemplate(builder.data(), builder.length());
  ASSERT_TRUE(t.complete);
  // The count must still be 2 after the third button was refused, since it would have ended at
  // 128.
  ASSERT_EQ(t.itemCount, 2);
  EXPECT_EQ(t.items[1].id, 2u);
}

}  // namespace
