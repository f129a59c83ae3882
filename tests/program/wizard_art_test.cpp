// The wizard's pictures and texts loaded the way its pages load them: the
// bitmaps by LoadBitmap and as DIB sections, the icons by LoadIcon and
// LoadImage into the media list's image list, the licence and notices by
// FindResource. The program's payload resources are linked in as well, so
// the notices are found beside the other resources of their type.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

namespace {

HINSTANCE program() { return GetModuleHandleW(nullptr); }

struct BitmapCase {
  unsigned id;
  int width;
  int height;
};

const BitmapCase kBitmaps[] = {
    {123, 49, 49},    // the header picture
    {124, 164, 314},  // the watermark
};

TEST(WizardArt, BitmapsLoadAtTheirSize) {
  for (const BitmapCase& c : kBitmaps) {
    SCOPED_TRACE(c.id);
    HBITMAP device = LoadBitmapA(program(), MAKEINTRESOURCEA(c.id));
    ASSERT_NE(device, nullptr);
    BITMAP info{};
    ASSERT_EQ(GetObjectA(device, sizeof info, &info), int(sizeof info));
    EXPECT_EQ(info.bmWidth, c.width);
    EXPECT_EQ(info.bmHeight, c.height);
    DeleteObject(device);

    HBITMAP section = HBITMAP(LoadImageA(program(), MAKEINTRESOURCEA(c.id), IMAGE_BITMAP, 0, 0,
                                         LR_CREATEDIBSECTION));
    ASSERT_NE(section, nullptr);
    DIBSECTION dib{};
    ASSERT_EQ(GetObjectA(section, sizeof dib, &dib), int(sizeof dib));
    EXPECT_EQ(dib.dsBmih.biWidth, c.width);
    EXPECT_EQ(dib.dsBmih.biHeight, c.height);
    EXPECT_EQ(dib.dsBmih.biBitCount, 24);
    DeleteObject(section);
  }
}

struct IconCase {
  unsigned id;
  std::vector<int> sizes;
};

const IconCase kIcons[] = {
    {105, {16, 32, 48}},  // the application
    {135, {16, 32}},      // ISO image file
    {136, {16, 32}},      // disc in a recorder
    {137, {16, 32}},      // floppy disk
    {138, {16, 32}},      // removable disk
};

// The image that the system itself picks from the icon's group for a size,
// so a size the group lacks shows up as a differently sized image rather
// than being hidden by LoadImage's scaling.
const BITMAPINFOHEADER* pickedImage(unsigned id, int size) {
  HRSRC group = FindResourceA(program(), MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(14));
  if (group == nullptr) return nullptr;
  PBYTE directory = PBYTE(LockResource(LoadResource(program(), group)));
  if (directory == nullptr) return nullptr;
  int image = LookupIconIdFromDirectoryEx(directory, TRUE, size, size, LR_DEFAULTCOLOR);
  HRSRC found = FindResourceA(program(), MAKEINTRESOURCEA(image), MAKEINTRESOURCEA(3));
  if (found == nullptr || SizeofResource(program(), found) < sizeof(BITMAPINFOHEADER)) {
    return nullptr;
  }
  return static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(program(), found)));
}

TEST(WizardArt, IconsHoldEachSize) {
  for (const IconCase& c : kIcons) {
    for (int size : c.sizes) {
      SCOPED_TRACE(testing::Message() << c.id << " at " << size);
      const BITMAPINFOHEADER* image = pickedImage(c.id, size);
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(image->biWidth, size);
      EXPECT_EQ(image->biHeight, 2 * size);
      EXPECT_EQ(image->biBitCount, 32);

      HICON icon = HICON(LoadImageA(program(), MAKEINTRESOURCEA(c.id), IMAGE_ICON, size, size,
                                    LR_DEFAULTCOLOR));
      ASSERT_NE(icon, nullptr);
      ICONINFO info{};
      ASSERT_TRUE(GetIconInfo(icon, &info));
      EXPECT_TRUE(info.fIcon);
      ASSERT_NE(info.hbmColor, nullptr);
      BITMAP colour{};
      GetObjectA(info.hbmColor, sizeof colour, &colour);
      EXPECT_EQ(colour.bmWidth, size);
      EXPECT_EQ(colour.bmHeight, size);
      DeleteObject(info.hbmColor);
      DeleteObject(info.hbmMask);
      DestroyIcon(icon);
    }
  }
}

TEST(WizardArt, ApplicationIconLoadsAtTheSystemSize) {
  HICON icon = LoadIconA(program(), MAKEINTRESOURCEA(105));
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP colour{};
  ASSERT_NE(info.hbmColor, nullptr);
  GetObjectA(info.hbmColor, sizeof colour, &colour);
  EXPECT_EQ(colour.bmWidth, GetSystemMetrics(SM_CXICON));
  EXPECT_EQ(colour.bmHeight, GetSystemMetrics(SM_CYICON));
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  // No icon under the neighbouring ids: the ids above are the ones carried.
  for (unsigned id : {104u, 106u, 134u, 139u}) {
    EXPECT_EQ(FindResourceA(program(), MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(14)), nullptr)
        << id;
  }
}

// Alpha of every pixel of an icon's colour image, as a 32-bit DIB.
std::vector<BYTE> alphaOf(HICON icon, int size) {
  std::vector<BYTE> alpha;
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return alpha;
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = size;
  format.bmiHeader.biHeight = -size;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  std::vector<BYTE> pixels(size_t(size) * size * 4);
  HDC screen = GetDC(nullptr);
  int lines = GetDIBits(screen, info.hbmColor, 0, size, pixels.data(), &format, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  if (lines != size) return alpha;
  for (size_t i = 3; i < pixels.size(); i += 4) alpha.push_back(pixels[i]);
  return alpha;
}

// The media list's image list: the icons in the order that makes an item's
// image index its media type (1 floppy, 2 disc, 3 ISO image, 4 removable).
TEST(WizardArt, MediaIconsFillTheImageList) {
  const unsigned order[] = {137, 137, 136, 135, 138};
  HIMAGELIST list = ImageList_Create(32, 32, ILC_COLOR32 | ILC_MASK, 5, 0);
  ASSERT_NE(list, nullptr);
  std::vector<std::vector<BYTE>> alphas;
  for (int index = 0; index < 5; ++index) {
    SCOPED_TRACE(order[index]);
    HICON icon = HICON(LoadImageA(program(), MAKEINTRESOURCEA(order[index]), IMAGE_ICON, 32, 32,
                                  LR_DEFAULTCOLOR));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(ImageList_AddIcon(list, icon), index);
    alphas.push_back(alphaOf(icon, 32));
    DestroyIcon(icon);
  }
  EXPECT_EQ(ImageList_GetImageCount(list), 5);
  int width = 0, height = 0;
  ASSERT_TRUE(ImageList_GetIconSize(list, &width, &height));
  EXPECT_EQ(width, 32);
  EXPECT_EQ(height, 32);
  // Each picture keeps its alpha (transparent corners, an opaque middle part)
  // and the four kinds do not share one outline.
  for (int index = 1; index < 5; ++index) {
    SCOPED_TRACE(order[index]);
    ASSERT_EQ(alphas[index].size(), 32u * 32u);
    EXPECT_EQ(alphas[index][0], 0);
    EXPECT_EQ(alphas[index][32 * 32 - 1], 0);
    size_t opaque = 0;
    for (BYTE a : alphas[index]) opaque += a == 255;
    EXPECT_GT(opaque, 32u * 32u / 4);
    for (int other = index + 1; other < 5; ++other) EXPECT_NE(alphas[index], alphas[other]);
  }
  ImageList_Destroy(list);
}

struct TextCase {
  unsigned id;
  const char* type;
  DWORD minSize;
  DWORD maxSize;
};

const TextCase kTexts[] = {
    {127, "EULA", 4, 65536},
    {159, "BINARIES", 1, 1 << 20},
};

std::string resourceBytes(unsigned id, const char* type) {
  HRSRC found = FindResourceA(program(), MAKEINTRESOURCEA(id), type);
  if (found == nullptr) return {};
  const char* data = static_cast<const char*>(LockResource(LoadResource(program(), found)));
  return data ? std::string(data, SizeofResource(program(), found)) : std::string();
}

TEST(WizardArt, TextsAreFoundWithinTheirLimits) {
  for (const TextCase& c : kTexts) {
    SCOPED_TRACE(c.type);
    std::string bytes = resourceBytes(c.id, c.type);
    EXPECT_GE(bytes.size(), c.minSize);
    EXPECT_LE(bytes.size(), c.maxSize);
    // The pages copy the text up to its first zero byte.
    EXPECT_EQ(bytes.find('\0'), std::string::npos);
  }
  // The same ids under the other type are not there: each text has one type.
  EXPECT_EQ(FindResourceA(program(), MAKEINTRESOURCEA(127), "BINARIES"), nullptr);
  EXPECT_EQ(FindResourceA(program(), MAKEINTRESOURCEA(159), "EULA"), nullptr);
}

TEST(WizardArt, LicenceIsUtf8AfterItsMark) {
  std::string bytes = resourceBytes(127, "EULA");
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
  int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data() + 3,
                                  int(bytes.size() - 3), nullptr, 0);
  EXPECT_GT(units, 0) << GetLastError();
  std::wstring text(size_t(units > 0 ? units : 0), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data() + 3, int(bytes.size() - 3),
                      &text[0], units);
  // The licence names the program as its title text does.
  wchar_t title[256];
  int length = LoadStringW(program(), 33, title, 256);
  ASSERT_GT(length, 0);
  EXPECT_NE(text.find(std::wstring(title, length)), std::wstring::npos);
}

}  // namespace
