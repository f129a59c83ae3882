// Bootable images streamed with Debian's boot loaders: a FAT16 volume with
// the SYSLINUX loader, an ISO with isolinux as its BIOS boot image, and an
// ISO whose EFI boot image is itself a streamed FAT volume holding
// syslinux.efi. The images go to SV_TESTDATA_DIR/streamboot, where fsck.fat
// and qemu (SeaBIOS and OVMF) judge them afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/endian.h"
#include "fsimage/builderio.h"
#include "fsimage/fatbuilder.h"
#include "fsimage/isobuilder.h"
#include "support/fake_datasource.h"
#include "support/test_files.h"

namespace {

const uint64_t kTime = 116444736000000000ull + 1700000000ull * 10000000ull;
const std::string kOutFolder = std::string(SV_TESTDATA_DIR) + "/streamboot";

// The default label names a kernel that is not there, so the loader reports
// the failed load on the serial port.
const char kMissingKernelConfig[] =
    "SERIAL 0 115200\nPROMPT 0\nTIMEOUT 1\nDEFAULT missing\nLABEL missing\n  KERNEL /nokernel\n";

std::string readFixture(const std::string& name) {
  std::string path = std::string(SV_TESTDATA_DIR) + "/bootloaders/" + name;
  return readTestFile(path);
}

std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

void addItem(FakeDataSource& source, const wchar_t* name, uint32_t kind,
             const std::string& bytes) {
  ASSERT_FALSE(bytes.empty()) << "no bytes for an item";
  FakeItem item;
  item.name = name;
  item.kind = kind;
  item.bytes = bytes;
  item.time = kTime;
  source.items.push_back(item);
}

smart_ptr<CZSimpleFsBuilder> fat16Builder(const wchar_t* label) {
  smart_ptr<CZSimpleFsBuilder> builder;
  EXPECT_TRUE(createSimpleFatBuilder(builder, 0, 16, false, 512, label, 0, 0, 0));
  return builder;
}

smart_ptr<CZSimpleFsBuilder> isoBuilder() {
  smart_ptr<CZSimpleFsBuilder> builder;
  EXPECT_TRUE(createSimpleIsoBuilder(builder, 0, L"ZBOOT", L"STREAMBOOT", 0, 0, 0x11));
  return builder;
}

// The whole image as the stream delivers it; empty on any failure.
std::string streamImage(FakeDataSource& source, CZSimpleFsBuilder* builder) {
  smart_ptr<CZSimpleFsBuilderIo> io;
  SimpleFsBuilderIoSource from = {&FakeDataSource::callback, &source, 0};
  EXPECT_TRUE(createSimpleFsBuilderIo(io, 0, from));
  if (!io) return std::string();
  EXPECT_TRUE(io->attach(builder, 0, 0xFFFFFFFFu));
  std::string image, buffer(65536, '\0');
  for (;;) {
    uint32_t status = 99;
    uint32_t n = io->read(buffer.data(), uint32_t(buffer.size()), kReadWholeImage, status);
    image.append(buffer.data(), n);
    if (status == kReadEnd) break;
    EXPECT_EQ(status, uint32_t(kReadMore));
    if (status != kReadMore || image.size() > (256u << 20)) return std::string();
  }
  return image;
}

// Where item index landed in the streamed image (the stream starts at byte
// 0 for both builders used here).
std::string bytesAtReportedPosition(const std::string& image, const FakeDataSource& source,
                                    int32_t index, size_t length) {
  int64_t at = source.reportedPosition(index);
  if (at < 0 || uint64_t(at) + length > image.size()) return std::string();
  return image.substr(size_t(at), length);
}

void save(const std::string& name, const std::string& image) {
  ASSERT_TRUE(writeTestFile(widen(kOutFolder + "/" + name), image, 0)) << name;
}

uint16_t le16(const std::string& s, size_t at) {
  return readLe16(reinterpret_cast<const uint8_t*>(s.data()) + at);
}
uint32_t le32(const std::string& s, size_t at) {
  return readLe32(reinterpret_cast<const uint8_t*>(s.data()) + at);
}

// The builder places every file in one run of clusters, so the loader
// cannot be spread over many extents here; the volume is a plain FAT16 one.
TEST(StreamBoot, Fat16WithSyslinux) {
  const std::string bootSector = readFixture("loader/bootsect.bin");
  const std::string loader = readFixture("loader/ldlinux.sys");
  ASSERT_EQ(bootSector.size(), 512u);
  ASSERT_GT(loader.size(), 1024u);
  FakeDataSource source;
  addItem(source, L"syslinux.cfg", 0, kMissingKernelConfig);
  addItem(source, L"ldlinux.c32", 0, readFixture("syslinux/ldlinux.c32"));
  addItem(source, L"ldlinux.sys", kComponentSyslinuxExtended,
          bootSector + std::string(512, '\0') + loader);
  smart_ptr<CZSimpleFsBuilder> builder = fat16Builder(L"ZBOOT");
  std::string image = streamImage(source, builder.get());
  ASSERT_GE(image.size(), 512u);
  EXPECT_EQ(builder->getFsType(), uint32_t(kFsFat16));
  // The volume's first sector starts with the loader's jump and keeps the
  // 0x55AA signature.
  EXPECT_EQ(image.substr(0, 3), bootSector.substr(0, 3));
  EXPECT_EQ(le16(image, 510), 0xAA55u);
  // The loader lands patched: its head differs from the unpatched bytes, its
  // tail is the loader's own.
  std::string placed = bytesAtReportedPosition(image, source, 2, loader.size());
  ASSERT_EQ(placed.size(), loader.size());
  EXPECT_NE(placed, loader);
  EXPECT_EQ(placed.substr(placed.size() - 4096), loader.substr(loader.size() - 4096));
  save("fat16.img", image);
}

TEST(StreamBoot, IsoWithIsolinux) {
  const std::string isolinux = readFixture("isolinux/isolinux.bin");
  ASSERT_GT(isolinux.size(), 64u);
  FakeDataSource source;
  addItem(source, L"isolinux/isolinux.bin", kComponentBiosImage, isolinux);
  addItem(source, L"isolinux/ldlinux.c32", 0, readFixture("isolinux/ldlinux.c32"));
  addItem(source, L"isolinux/isolinux.cfg", 0, kMissingKernelConfig);
  smart_ptr<CZSimpleFsBuilder> builder = isoBuilder();
  std::string image = streamImage(source, builder.get());
  ASSERT_GT(image.size(), 17u * 2048);
  // The boot-info table names the primary volume descriptor and the image's
  // own sector and length.
  std::string placed = bytesAtReportedPosition(image, source, 0, isolinux.size());
  ASSERT_EQ(placed.size(), isolinux.size());
  EXPECT_EQ(le32(placed, 8), 16u);
  EXPECT_EQ(uint64_t(le32(placed, 12)) * 2048, uint64_t(source.reportedPosition(0)));
  EXPECT_EQ(le32(placed, 16), isolinux.size());
  EXPECT_EQ(placed.substr(64), isolinux.substr(64));
  save("isolinux.iso", image);
}

TEST(StreamBoot, IsoWithEfiImage) {
  const std::string efi = readFixture("efi64/bootx64.efi");
  ASSERT_GT(efi.size(), 512u);
  FakeDataSource fatSource;
  addItem(fatSource, L"EFI/BOOT/BOOTX64.EFI", 0, efi);
  addItem(fatSource, L"EFI/BOOT/LDLINUX.E64", 0, readFixture("efi64/ldlinux.e64"));
  addItem(fatSource, L"EFI/BOOT/SYSLINUX.CFG", 0, kMissingKernelConfig);
  smart_ptr<CZSimpleFsBuilder> fat = fat16Builder(L"EFIBOOT");
  std::string efiImage = streamImage(fatSource, fat.get());
  ASSERT_GE(efiImage.size(), 512u);
  EXPECT_EQ(bytesAtReportedPosition(efiImage, fatSource, 0, efi.size()), efi);
  save("efiboot.img", efiImage);

  FakeDataSource source;
  addItem(source, L"boot/efiboot.img", kComponentEfiImage, efiImage);
  smart_ptr<CZSimpleFsBuilder> builder = isoBuilder();
  std::string image = streamImage(source, builder.get());
  ASSERT_GT(image.size(), efiImage.size());
  EXPECT_EQ(bytesAtReportedPosition(image, source, 0, efiImage.size()), efiImage);
  save("efi.iso", image);
}

}  // namespace
