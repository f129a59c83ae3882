// The boot texts on a failing heap: the settings text is reported missing
// (false, empty record) instead of making a medium without it, and every
// generated text is either whole or refused, never cut where memory ran out.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "base/text.h"
#include "mediacreator/bootconfig.h"
#include "mediacreator/jobsettings.h"
#include "support/failing_heap.h"

namespace {

TEST(BootConfigHeap, SettingsTextFailsWhenItsBlockCannotBeMade) {
  getMediaSettings().optionFlags = 0x20;
  ComponentBuffer out;
  out.clear();
  out.data = static_cast<uint8_t*>(malloc(32));
  out.size = 32;
  out.capacity = 32;
  bool built = true;
  {
    failing_heap::FailingAllocations noMemory(0);
    built = buildMediaSettingsText(out);
  }
  EXPECT_FALSE(built);
  EXPECT_EQ(out.data, nullptr);
  EXPECT_EQ(out.size, 0u);
  EXPECT_EQ(out.capacity, 0u);

  ASSERT_TRUE(buildMediaSettingsText(out));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data), out.size),
            "lang_ids=en,de,fr,es,pt,ru,zh_CN,zh_HK,ja\ndmraid_mode=2\n");
  freeComponentBuffer(out);
  getMediaSettings().optionFlags = 0;
}

BootName gList1[3];
BootName gList2[4];
BootName gList3[1];

BootMenu makeMenu() {
  BootMenu menu;
  menu.clear();
  menu.entries[0].payloadKind = kPayloadTextMode;
  copyText(menu.entries[0].initrd32, "zfstui", 256);
  copyText(menu.entries[0].initrd64, "zfstui64", 256);
  copyText(gList1[0], "lzfsbase.bin", 256);
  copyText(gList1[1], "zm_scsi.b32", 256);
  copyText(gList1[2], "zm_other.b32", 256);
  copyText(gList2[0], "lzfsbase.bin", 256);
  copyText(gList2[1], "lzfsbs64.bin", 256);
  copyText(gList2[2], "zm_scsi.b64", 256);
  copyText(gList2[3], "zm_other.b64", 256);
  copyText(gList3[0], "zmconfig.bin", 256);
  return menu;
}

const BootMenu gMenu = makeMenu();
const char* const gExtra[] = {"quiet"};

// Each operation writes its text into out and returns its length, 0 when it
// refused and -1 when it failed but left text behind. Nothing here may
// allocate beyond the operation itself: it runs while the heap fails.
struct TextOperation {
  const char* name;
  int32_t (*run)(char* out, int32_t capacity);
};

int32_t bootConfiguration(char* out, int32_t capacity) {
  BootConfigRequest request{};
  request.configType = kConfigSyslinux;
  request.optionFlags = 0x202;
  request.kernel32 = "kernel32";
  request.kernel64 = "kernel64";
  request.menu = &gMenu;
  request.entryCount = 1;
  request.coreNames32 = gList1;
  request.coreCount32 = 3;
  request.coreNames64 = gList2;
  request.coreCount64 = 4;
  request.archiveNames = gList3;
  request.archiveCount = 1;
  request.driverSkipList = "a,b";
  request.extraOptions = gExtra;
  request.extraCount = 1;
  return buildBootConfig(request, out, capacity);
}

int32_t kernelOptions(char* out, int32_t capacity) {
  return buildKernelOptions(kConfigSyslinux, 0x100, "a", gExtra, 1, out, capacity);
}

int32_t initrdList(char* out, int32_t capacity) {
  return buildInitrdList(&gMenu.entries[0], true, ',', gList2, 4, gList3, 1, out, capacity);
}

int32_t kernelParameter(char* out, int32_t capacity) {
  static const char kData[] = "lang_ids=en\n";
  CADynArray<char> text;
  bool ok = buildConfigKernelParameter("solvira.cfg", kData, sizeof kData - 1, 1, text);
  if (!ok) return text.getCount() ? -1 : 0;
  if (text.getCount() > uint32_t(capacity)) return -1;
  memcpy(out, text.getData(), text.getCount());
  return int32_t(text.getCount()) - 1;
}

TEST(BootConfigHeap, TextsAreWholeOrRefused) {
  const TextOperation operations[] = {{"boot configuration", &bootConfiguration},
                                      {"kernel options", &kernelOptions},
                                      {"initrd list", &initrdList},
                                      {"kernel parameter", &kernelParameter}};
  static char out[4096];
  for (const TextOperation& operation : operations) {
    SCOPED_TRACE(operation.name);
    int32_t length = operation.run(out, sizeof out);
    ASSERT_GT(length, 0);
    const std::string whole(out, size_t(length));
    bool succeeded = false;
    for (int successes = 0; successes < 64 && !succeeded; ++successes) {
      memset(out, 'X', sizeof out);
      {
        failing_heap::FailingAllocations limited(successes);
        length = operation.run(out, sizeof out);
      }
      ASSERT_GE(length, 0) << "text left behind after " << successes << " allocations";
      if (length == 0) {
        // A refusal leaves an empty text, or for the parameter nothing at all.
        EXPECT_TRUE(out[0] == 0 || out[0] == 'X') << "after " << successes << " allocations";
        continue;
      }
      EXPECT_EQ(std::string(out, size_t(length)), whole) << "after " << successes
                                                         << " allocations";
      succeeded = true;
    }
    EXPECT_TRUE(succeeded);
  }
}

}  // namespace
