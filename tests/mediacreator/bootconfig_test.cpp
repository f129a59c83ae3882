// The boot configuration texts as exact strings: the kernel options of every
// flag, the syslinux configurations (single DEFAULT line, the ifcpu64.c32
// pair, the menu), the other configuration forms, the initrd lists and their
// refusals; the settings text, formatIPv4, the memory-file data source and
// the in-memory images' refusals. Peer tools judge the images themselves in
// memoryimages_test.
#include "mediacreator/bootconfig.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <array>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/text.h"
#include "fsimage/builder.h"
#include "mediacreator/jobsettings.h"

namespace {

// A name list as buildBootConfig takes it.
class Names {
 public:
  // Each name is copied into a zero-filled entry of 256 bytes, so the unused rest of an entry is
  // zero and the list does not depend on the caller's strings.
  Names(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      std::array<char, 256> entry{};
      copyText(entry.data(), name, entry.size());
      names_.push_back(entry);
    }
  }
  // The cast relies on an array of 256 chars being laid out as a BootName, so the entry size here
  // must follow that type. An empty list gives a null pointer with count 0. The pointer belongs to
  // this object and is good as long as the object lives.
  const BootName* data() const {
    return names_.empty() ? nullptr : reinterpret_cast<const BootName*>(names_.data());
  }
  uint32_t count() const { return uint32_t(names_.size()); }

 private:
  std::vector<std::array<char, 256>> names_;
};

// The lists hold the video archive on purpose, while the expected kInitrd32 and kInitrd64 below
// lack it: the builder has to drop it for a text-mode payload.
const Names kList32 = {"lzfsbase.bin", "zm_scsi.b32",  "zm_pata.b32", "zm_usb.b32",
                       "zm_pcard.b32", "zm_video.b32", "zm_other.b32"};
const Names kList64 = {"lzfsbase.bin", "lzfsbs64.bin", "zm_scsi.b64",  "zm_pata.b64",
                       "zm_usb.b64",   "zm_pcard.b64", "zm_video.b64", "zm_other.b64"};
const Names kArchives = {"zmconfig.bin"};
const Names kNone = {};

// Each fragment begins with its blank and ends without one, so fragments can be joined in any
// order and still have one blank between options. The mitigation options come before the
// flag-driven ones in the expected texts, and the ACPI tail comes last.
const std::string kMitigations = " noibrs noibpb nopti noretpoline nospectre_v2";
const std::string kAcpiTail = " acpi_osi=Linux acpi_backlight=vendor";
const std::string kDefaultOptions = kMitigations + kAcpiTail;

const std::string kInitrd32 =
    "lzfsbase.bin,zm_scsi.b32,zm_pata.b32,zm_usb.b32,zm_pcard.b32,zm_other.b32,zfstui,"
    "zmconfig.bin";
const std::string kInitrd64 =
    "lzfsbase.bin,lzfsbs64.bin,zm_scsi.b64,zm_pata.b64,zm_usb.b64,zm_pcard.b64,zm_other.b64,"
    "zfstui,zfstui64,zmconfig.bin";

// An empty initrd64 makes an entry without a 64-bit payload, which is how the tests below switch
// off the ifcpu64.c32 pair. Only entry 0 is filled; the others stay as clear() leaves them.
BootMenu makeMenu(const char* initrd64 = "zfstui64", const char* options = "") {
  BootMenu menu;
  memset(&menu, 0x5A, sizeof menu);  // clear() must not leave any of this
  menu.clear();
  BootMenuEntry& entry = menu.entries[0];
  entry.payloadKind = kPayloadTextMode;
  copyText(entry.initrd32, "zfstui", sizeof entry.initrd32);
  copyText(entry.initrd64, initrd64, sizeof entry.initrd64);
  copyText(entry.label, "Solvira Emergency TUI (Text Mode)", sizeof entry.label);
  copyText(entry.options, options, sizeof entry.options);
  return menu;
}

// Runs buildKernelOptions into a buffer filled with X, so a terminator that was not written would
// show up as stray characters in the text. It suits calls that give a text; refusals are tested
// with direct calls, where the buffer can be looked at.
std::string kernelOptions(uint32_t flags, const char* skip = nullptr, uint32_t type = 1,
                          std::vector<const char*> extra = {}) {
  char out[2048];
  memset(out, 'X', sizeof out);
  int32_t length = buildKernelOptions(type, flags, skip, extra.empty() ? nullptr : extra.data(),
                                      uint32_t(extra.size()), out, sizeof out);
  std::string text(out);
  // The returned length leaves out the terminator.
  EXPECT_EQ(size_t(length), text.size());
  return text;
}

// The arguments of buildBootConfig, with the job's usual values.
struct ConfigCall {
  // The defaults describe a BIOS job with the 32-bit kernel alone. A test changes just the fields
  // it is about; menu is the one it has to set for the forms that need a menu.
  uint32_t type = kConfigSyslinux;
  uint32_t flags = 0;
  const char* kernel32 = "kernel32";
  const char* kernel64 = nullptr;
  const BootMenu* menu = nullptr;
  uint32_t entries = 1;
  // The lists, like the menu, are held by pointer, so whatever a test puts here has to outlive the
  // call to run or text.
  const Names* list1 = &kList32;
  const Names* list2 = &kNone;
  const Names* list3 = &kArchives;
  const char* skip = nullptr;
  int32_t capacity = 4096;

  int32_t run(char* out) const {
    // The value initialization matters: the extra options are not set below and so stay null with
    // count 0.
    BootConfigRequest request{};
    request.configType = type;
    request.optionFlags = flags;
    request.kernel32 = kernel32;
    request.kernel64 = kernel64;
    request.menu = menu;
    request.entryCount = entries;
    request.coreNames32 = list1->data();
    request.coreCount32 = list1->count();
    request.coreNames64 = list2->data();
    request.coreCount64 = list2->count();
    request.archiveNames = list3->data();
    request.archiveCount = list3->count();
    request.driverSkipList = skip;
    return buildBootConfig(request, out, capacity);
  }
  // The text, or "<refused>" for 0.
  std::string text() const {
    // A capacity of zero or less still needs a vector with one element for the lines below, but
    // the builder is then handed a null buffer. The zero and negative capacity cases therefore
    // test both at once.
    std::vector<char> out(capacity > 0 ? size_t(capacity) : 1, 'X');
    int32_t length = run(capacity > 0 ? out.data() : nullptr);
    if (length == 0) return "<refused>";
    // The string is read up to the terminator and then compared with the returned length, so a
    // missing terminator or a zero inside the text fails the check.
    std::string result(out.data());
    EXPECT_EQ(size_t(length), result.size());
    return result;
  }
};

// Both kernels and both core lists: the ifcpu64.c32 pair when the entry
// has a 64-bit payload.
ConfigCall pairCall(const BootMenu& menu) {
  // Just the menu's address is stored, so the caller's menu must live as long as the returned
  // call, and later changes to it show in the next text.
  ConfigCall call;
  call.menu = &menu;
  call.kernel64 = "kernel64";
  call.list2 = &kList64;
  return call;
}

TEST(KernelOptions, FlagTable) {
  // The low four bits are one number and not separate flags: 1 is bios, 2 is nobios, 3 is biosirq,
  // and 5 and 15 choose nothing. Bits 20 to 23 work alike: 0 gives acpi_osi=Linux, 2 gives an
  // empty acpi_osi=, and 1 and 15 leave the option out.
  struct Case {
    uint32_t flags;
    const char* skip;
    std::string expected;
  };
  // Flag 0x200 turns ACPI off: it drops the ACPI tail and puts noacpi first in the pci option,
  // where a PCI choice joins it after a comma. So 0x603, which is 0x200, 0x400 and choice 3, gives
  // acpi=off, noapic and pci=noacpi,biosirq. In 0x7FFFF the low bits are 15, no choice, and
  // pci=noacpi stands alone.
  const Case cases[] = {
      {0, nullptr, kDefaultOptions},
      {0, "", kDefaultOptions},
      {0x100, nullptr, " loglevel=7" + kDefaultOptions},
      {0x40000, nullptr, " zmods_dbg=0" + kDefaultOptions},
      {0x40100, nullptr, " loglevel=7 zmods_dbg=0" + kDefaultOptions},
      {0x200, nullptr, kMitigations + " acpi=off pci=noacpi"},
      {0x202, nullptr, kMitigations + " acpi=off pci=noacpi,nobios"},
      {0x201, nullptr, kMitigations + " acpi=off pci=noacpi,bios"},
      {0x1, nullptr, kMitigations + " pci=bios" + kAcpiTail},
      {0x2, nullptr, kMitigations + " pci=nobios" + kAcpiTail},
      {0x3, nullptr, kMitigations + " pci=biosirq" + kAcpiTail},
      {0x5, nullptr, kDefaultOptions},  // no such PCI choice
      {0xF, nullptr, kDefaultOptions},
      {0x400, nullptr, kMitigations + " noapic" + kAcpiTail},
      {0x800, nullptr, kMitigations + " nousb" + kAcpiTail},
      {0x1000, nullptr, kMitigations + " ide=nodma" + kAcpiTail},
      {0x10000, nullptr, kMitigations + " clocksource=jiffies" + kAcpiTail},
      {0x2000, nullptr, kMitigations + " irqpoll" + kAcpiTail},
      {0x13C00, nullptr,
       kMitigations + " noapic nousb ide=nodma clocksource=jiffies irqpoll" + kAcpiTail},
      {0, "a,b", kMitigations + " zmods_skip=a,b" + kAcpiTail},
      {0x2, "a,b", kMitigations + " pci=nobios zmods_skip=a,b" + kAcpiTail},
      {0x603, "usb_storage", kMitigations + " acpi=off noapic pci=noacpi,biosirq zmods_skip=usb_storage"},
      {0x200000, nullptr, kMitigations + " acpi_osi= acpi_backlight=vendor"},
      {0x100000, nullptr, kMitigations + " acpi_backlight=vendor"},
      {0xF00000, nullptr, kMitigations + " acpi_backlight=vendor"},
      {0x200200, nullptr, kMitigations + " acpi=off pci=noacpi"},
      // Module groups, RAID modes, EFI and 64-bit choices are no kernel options.
      {0x4000 | 0x8000 | 0x20000 | 0xF0 | 0x1000000 | 0x2000000 | 0x40000000, nullptr,
       kDefaultOptions},
      {0x7FFFF, "x",
       " loglevel=7 zmods_dbg=0" + kMitigations +
           " acpi=off noapic nousb ide=nodma clocksource=jiffies irqpoll pci=noacpi zmods_skip=x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kernelOptions(c.flags, c.skip), c.expected)
        << "flags 0x" << std::hex << c.flags << " skip " << (c.skip ? c.skip : "(null)");
  }
}

TEST(KernelOptions, SeparatorsOfTheOtherForms) {
  // The separator stands before each option, the first one included, so the text begins with a
  // line break. A caller can append it directly to what it has already written, as the
  // configuration text does after its rw.
  EXPECT_EQ(kernelOptions(0x100, nullptr, kConfigLoaderLinesCrLf),
            "\r\nloglevel=7\r\nnoibrs\r\nnoibpb\r\nnopti\r\nnoretpoline\r\nnospectre_v2"
            "\r\nacpi_osi=Linux\r\nacpi_backlight=vendor");
  EXPECT_EQ(kernelOptions(0x100, nullptr, kConfigGrub), " loglevel=7" + kDefaultOptions);
  // The loader-lines form generates none.
  char out[64] = "X";
  // The flag and the skip list would both give options in the other forms. Here the result is
  // length 0, and the X put into the buffer beforehand has to be replaced by an empty text.
  EXPECT_EQ(buildKernelOptions(kConfigLoaderLines, 0x100, "a", nullptr, 0, out, sizeof out), 0);
  EXPECT_STREQ(out, "");
}

TEST(KernelOptions, ExtraOptionsUpToTheLimit) {
  // Empty and null options are passed over without leaving a second blank behind.
  EXPECT_EQ(kernelOptions(0, nullptr, 1, {"", nullptr, "quiet", "splash"}),
            kDefaultOptions + " quiet splash");

  // An option that just fits (its length + the text's + 3 is 1024) is taken;
  // the next one that would pass the limit ends the appending.
  const std::string fits(1024 - kDefaultOptions.size() - 3, 'a');
  // The default options take 82 characters, so fits has 939 and the text becomes 82 + 1 + 939 =
  // 1022. For "b" the sum would be 1022 + 1 + 3 = 1026, past 1024.
  const std::string text = kernelOptions(0, nullptr, 1, {fits.c_str(), "b", "c"});
  EXPECT_EQ(text, kDefaultOptions + " " + fits);
  EXPECT_LE(text.size(), 1023u);
  const std::string tooLong(fits.size() + 1, 'a');
  // One character more makes the sum 1025. The short "b" after it would fit easily but is left out
  // too: the first option that does not fit ends the list instead of being skipped.
  EXPECT_EQ(kernelOptions(0, nullptr, 1, {tooLong.c_str(), "b"}), kDefaultOptions);
}

TEST(KernelOptions, RefusesWhatDoesNotFit) {
  // A skip list that alone passes the limit gives no command line at all.
  const std::string hugeSkip(2000, 'm');
  char out[4096] = "X";
  // The buffer has 4096 bytes, so it is the command line's own limit and not the caller's capacity
  // that refuses the 2000 characters.
  EXPECT_EQ(buildKernelOptions(1, 0, hugeSkip.c_str(), nullptr, 0, out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  // The caller's buffer needs room for the terminator too.
  const int32_t length = int32_t(kDefaultOptions.size());
  // With 82 characters of text, a capacity of 82 is refused and 83 is enough.
  EXPECT_EQ(buildKernelOptions(1, 0, nullptr, nullptr, 0, out, length), 0);
  EXPECT_EQ(buildKernelOptions(1, 0, nullptr, nullptr, 0, out, length + 1), length);
  EXPECT_EQ(std::string(out), kDefaultOptions);
  // A null buffer is refused whatever capacity is claimed for it, and so is a real buffer with
  // capacity 0.
  EXPECT_EQ(buildKernelOptions(1, 0, nullptr, nullptr, 0, nullptr, 100), 0);
  EXPECT_EQ(buildKernelOptions(1, 0, nullptr, nullptr, 0, out, 0), 0);
}

TEST(BootConfig, BiosOnlyIsOneDefaultLine) {
  BootMenu menu = makeMenu("");
  ConfigCall call;
  call.menu = &menu;
  // The blank before the line end is the separator in front of the entry's own options; it is
  // written even when the entry has none, as here.
  EXPECT_EQ(call.text(), "DEFAULT kernel32 vga=normal initrd=" + kInitrd32 + " rw" +
                             kDefaultOptions + " \n");
}

TEST(BootConfig, Ifcpu64PairWithBothKernels) {
  BootMenu menu = makeMenu();
  // The pair needs both kernels, a 64-bit payload in the entry and a 64-bit core list. Label 1
  // starts ifcpu64.c32, which goes on to the first label named in its APPEND line on a 64-bit
  // processor and to the second on others. That is why 1_64 stands first there although its
  // section is written last.
  ConfigCall call = pairCall(menu);
  const std::string expected =
      "DEFAULT 1\n"
      "\nLABEL 1\n"
      "KERNEL ifcpu64.c32\nAPPEND 1_64 -- 1_32\n"
      "\nLABEL 1_32\n"
      "KERNEL kernel32\nAPPEND vga=normal initrd=" + kInitrd32 + " rw" + kDefaultOptions + " \n"
      "\nLABEL 1_64\n"
      "KERNEL kernel64\nAPPEND vga=normal initrd=" + kInitrd64 + " rw" + kDefaultOptions + " \n";
  EXPECT_EQ(call.text(), expected);

  // The flags reach both halves alike.
  call.flags = 0x202;
  call.skip = "a,b";
  // With ACPI off the tail is gone from both kernel lines, and the skip list follows the pci
  // option.
  const std::string options = kMitigations + " acpi=off pci=noacpi,nobios zmods_skip=a,b";
  EXPECT_EQ(call.text(),
            "DEFAULT 1\n\nLABEL 1\nKERNEL ifcpu64.c32\nAPPEND 1_64 -- 1_32\n"
            "\nLABEL 1_32\nKERNEL kernel32\nAPPEND vga=normal initrd=" + kInitrd32 + " rw" +
                options + " \n"
            "\nLABEL 1_64\nKERNEL kernel64\nAPPEND vga=normal initrd=" + kInitrd64 + " rw" +
                options + " \n");
}

TEST(BootConfig, WhenThePairIsNotMade) {
  struct Case {
    const char* name;
    const char* kernel32;
    const char* kernel64;
    const char* initrd64;
    const Names* list2;
    std::string expected;
  };
  // This tail is the same in all cases, so a case differs only in which kernel is named and which
  // archives are listed.
  const std::string tail = " rw" + kDefaultOptions + " \n";
  // The core list goes with the payload and not with the kernel. A 64-bit kernel whose entry has
  // no 64-bit payload still gets list 1, as the last case shows. An empty name for the 32-bit
  // kernel counts as none, just like a null pointer.
  const Case cases[] = {
      // No 64-bit payload: the 32-bit kernel alone.
      {"no initrd64", "kernel32", "kernel64", "", &kList64,
       "DEFAULT kernel32 vga=normal initrd=" + kInitrd32 + tail},
      // No 64-bit list: the same.
      {"no list 2", "kernel32", "kernel64", "zfstui64", &kNone,
       "DEFAULT kernel32 vga=normal initrd=" + kInitrd32 + tail},
      // The EFI form: only the 64-bit kernel, with the full 64-bit list and
      // both payloads.
      {"64-bit only", nullptr, "kernel64", "zfstui64", &kList64,
       "DEFAULT kernel64 vga=normal initrd=" + kInitrd64 + tail},
      {"64-bit only, empty 32", "", "kernel64", "zfstui64", &kList64,
       "DEFAULT kernel64 vga=normal initrd=" + kInitrd64 + tail},
      // 64-bit kernel without a 64-bit payload: list 1 and the 32-bit payload.
      {"64-bit kernel, no initrd64", nullptr, "kernel64", "", &kList64,
       "DEFAULT kernel64 vga=normal initrd=" + kInitrd32 + tail},
  };
  for (const Case& c : cases) {
    // The menu is made inside the loop because each case has its own 64-bit payload; it lives
    // until the text has been compared.
    BootMenu menu = makeMenu(c.initrd64);
    ConfigCall call;
    call.menu = &menu;
    call.kernel32 = c.kernel32;
    call.kernel64 = c.kernel64;
    call.list2 = c.list2;
    EXPECT_EQ(call.text(), c.expected) << c.name;
  }
}

TEST(BootConfig, EfiConfigurationTwoFoldersDeep) {
  BootMenu menu = makeMenu("../../zfstui64");
  copyText(menu.entries[0].initrd32, "../../zfstui", sizeof menu.entries[0].initrd32);
  // This list is there to be ignored: with a 64-bit payload and a filled second list, the names
  // come from list2. Both lists name zm_scsi.b64 and zm_other.b64, so it is lzfsbs64.bin in the
  // result that tells them apart.
  const Names list1 = {"../../lzfsbase.bin", "../../zm_scsi.b64", "../../zm_other.b64"};
  // The video archive carries a folder prefix here and is still missing from the expected text, so
  // the filter has to find it by more than the start of the string.
  const Names list2 = {"../../lzfsbase.bin", "../../lzfsbs64.bin", "../../zm_scsi.b64",
                       "../../zm_video.b64", "../../zm_other.b64"};
  const Names list3 = {"../../zmconfig.bin"};
  ConfigCall call;
  call.menu = &menu;
  call.kernel32 = nullptr;
  call.kernel64 = "../../kernel64";
  call.list1 = &list1;
  call.list2 = &list2;
  call.list3 = &list3;
  EXPECT_EQ(call.text(),
            "DEFAULT ../../kernel64 vga=normal initrd=../../lzfsbase.bin,../../lzfsbs64.bin,"
            "../../zm_scsi.b64,../../zm_other.b64,../../zfstui,../../zfstui64,"
            "../../zmconfig.bin rw" + kDefaultOptions + " \n");
}

TEST(BootConfig, EntryOptionsAndEmptyArchiveList) {
  BootMenu menu = makeMenu("", "quiet");
  ConfigCall call;
  call.menu = &menu;
  // Without archives the initrd list ends at the payload, with no separator left after it.
  call.list3 = &kNone;
  EXPECT_EQ(call.text(),
            "DEFAULT kernel32 vga=normal initrd=lzfsbase.bin,zm_scsi.b32,zm_pata.b32,zm_usb.b32,"
            "zm_pcard.b32,zm_other.b32,zfstui rw" + kDefaultOptions + " quiet\n");
}

TEST(BootConfig, Refusals) {
  BootMenu menu = makeMenu();
  BootMenu noPayload = makeMenu();
  // Emptying the first character is enough to take the 32-bit payload away. The entry keeps its
  // 64-bit one, which does not make up for it.
  noPayload.entries[0].initrd32[0] = 0;

  struct Case {
    const char* name;
    ConfigCall call;
  };
  // The calls are stored by value, but they point at menu and noPayload, so both are declared
  // before the list and live until the loop has run.
  std::vector<Case> cases;
  // Each case starts from a call that would succeed and changes one thing, so a refusal can be put
  // down to that change.
  auto add = [&](const char* name, auto change) {
    ConfigCall call;
    call.menu = &menu;
    change(call);
    cases.push_back({name, call});
  };
  add("no kernels", [](ConfigCall& c) { c.kernel32 = nullptr; });
  add("empty kernels", [](ConfigCall& c) { c.kernel32 = ""; c.kernel64 = ""; });
  add("no menu", [](ConfigCall& c) { c.menu = nullptr; });
  add("no entries", [](ConfigCall& c) { c.entries = 0; });
  add("more entries than the menu holds", [](ConfigCall& c) { c.entries = 6; });
  add("no 32-bit payload", [&](ConfigCall& c) { c.menu = &noPayload; });
  add("type 0", [](ConfigCall& c) { c.type = 0; });
  add("type 6", [](ConfigCall& c) { c.type = 6; });
  add("zero capacity", [](ConfigCall& c) { c.capacity = 0; });
  add("negative capacity", [](ConfigCall& c) { c.capacity = -5; });
  add("skip list beyond the command line", [](ConfigCall& c) {
    // The string is static because the call keeps a bare pointer to its characters and runs only
    // after this lambda has returned.
    static const std::string huge(1500, 's');
    c.skip = huge.c_str();
  });
  for (const Case& c : cases) EXPECT_EQ(c.call.text(), "<refused>") << c.name;

  ConfigCall call;
  call.menu = &menu;
  // The capacity is still 4096 here, so the null buffer alone causes the refusal.
  EXPECT_EQ(call.run(nullptr), 0);
}

TEST(BootConfig, TextThatDoesNotFitIsRefusedWhole) {
  BootMenu menu = makeMenu();
  ConfigCall call = pairCall(menu);
  const std::string whole = call.text();
  ASSERT_GT(whole.size(), 100u);

  // The text's own size is already too small, as the terminator needs one byte more. The
  // capacities 10 and 1 are too small for even the first line.
  for (int32_t capacity : {int32_t(whole.size()), int32_t(whole.size()) - 1, 10, 1}) {
    std::vector<char> out(size_t(capacity), 'X');
    call.capacity = capacity;
    EXPECT_EQ(call.run(out.data()), 0) << "capacity " << capacity;
    // The caller's buffer holds an empty text, no part of the configuration.
    EXPECT_EQ(out[0], 0) << "capacity " << capacity;
    // Beyond the terminator the buffer keeps its X bytes, which shows that the text was not copied
    // in part and then cut off by a zero at the front.
    EXPECT_EQ(std::string(out.begin() + 1, out.end()), std::string(out.size() - 1, 'X'));
  }
  call.capacity = int32_t(whole.size()) + 1;
  EXPECT_EQ(call.text(), whole);
}

TEST(BootConfig, MenuOfSeveralEntries) {
  // The second entry gets no 64-bit payload, which relies on clear() having emptied the field that
  // makeMenu filled with 0x5A. It therefore becomes a plain 32-bit section, while the first entry
  // becomes a pair.
  BootMenu menu = makeMenu();
  BootMenuEntry& second = menu.entries[1];
  second.payloadKind = kPayloadTextMode;
  copyText(second.initrd32, "zfsalt", sizeof second.initrd32);
  copyText(second.label, "Alternative", sizeof second.label);
  copyText(second.options, "quiet", sizeof second.options);
  ConfigCall call = pairCall(menu);
  // More than one entry is what brings in menu.c32 and the title. The two labels that ifcpu64.c32
  // jumps to are marked MENU HIDE, so the user sees one line for each entry and not three for the
  // first.
  call.entries = 2;
  const std::string options = " rw" + kDefaultOptions;
  EXPECT_EQ(call.text(),
            "DEFAULT menu.c32\nPROMPT 0\nMENU TITLE Startup Options\n"
            "\nLABEL 1\nMENU LABEL Solvira Emergency TUI (Text Mode)\n"
            "TEXT HELP\nStarts Solvira Emergency TUI (Text Mode).\nENDTEXT\n"
            "KERNEL ifcpu64.c32\nAPPEND 1_64 -- 1_32\n"
            "\nLABEL 1_32\nMENU HIDE\nKERNEL kernel32\nAPPEND vga=normal initrd=" + kInitrd32 +
                options + " \n"
            "\nLABEL 1_64\nMENU HIDE\nKERNEL kernel64\nAPPEND vga=normal initrd=" + kInitrd64 +
                options + " \n"
            "\nLABEL 2\nMENU LABEL Alternative\n"
            "TEXT HELP\nStarts Alternative.\nENDTEXT\n"
            "KERNEL kernel32\nAPPEND vga=normal initrd=lzfsbase.bin,zm_scsi.b32,zm_pata.b32,"
            "zm_usb.b32,zm_pcard.b32,zm_other.b32,zfsalt,zmconfig.bin" + options + " quiet\n");
}

TEST(BootConfig, OtherForms) {
  BootMenu menu = makeMenu("");
  ConfigCall call;
  call.menu = &menu;
  // In this form the archives are separated by blanks and stand on a line of their own, and an
  // empty line closes the entry. There is no vga=normal in the kernel line.
  const std::string grub =
      "title\t\tSolvira Emergency TUI (Text Mode)\nkernel kernel32 rw" + kDefaultOptions +
      "\ninitrd lzfsbase.bin zm_scsi.b32 zm_pata.b32 zm_usb.b32 zm_pcard.b32 zm_other.b32 zfstui"
      " zmconfig.bin\n\n";
  call.type = kConfigGrub;
  EXPECT_EQ(call.text(), grub);
  call.type = kConfigGrubAlt;
  EXPECT_EQ(call.text(), grub);

  call.type = kConfigLoaderLines;
  // The loader-lines form has no generated kernel options, so the quoted command line holds rw and
  // nothing else until the entry brings options of its own.
  EXPECT_EQ(call.text(), "image=kernel32 initrd=" + kInitrd32 + " \"cl=rw\"\r\n");
  copyText(menu.entries[0].options, "quiet", sizeof menu.entries[0].options);
  EXPECT_EQ(call.text(), "image=kernel32 initrd=" + kInitrd32 + " \"cl=rw quiet\"\r\n");
  // An option that begins with @ names a file to read the command line from. It replaces the whole
  // quoted part, rw included. The call holds a pointer to the menu, so the change made here is
  // seen by the next text.
  copyText(menu.entries[0].options, "@cmdline.txt", sizeof menu.entries[0].options);
  EXPECT_EQ(call.text(), "image=kernel32 initrd=" + kInitrd32 + " cl=@cmdline.txt\r\n");
  call.type = kConfigGrub;
  // In the grub form the same option has no special meaning and is appended like any other.
  EXPECT_EQ(call.text(),
            "title\t\tSolvira Emergency TUI (Text Mode)\nkernel kernel32 rw" + kDefaultOptions +
                " @cmdline.txt\ninitrd lzfsbase.bin zm_scsi.b32 zm_pata.b32 zm_usb.b32 "
                "zm_pcard.b32 zm_other.b32 zfstui zmconfig.bin\n\n");

  // The command-line file needs neither kernels nor a menu.
  ConfigCall file;
  file.type = kConfigLoaderLinesCrLf;
  file.kernel32 = nullptr;
  file.menu = nullptr;
  file.entries = 0;
  file.flags = 0x200;
  // Here rw comes first without a separator, each option follows on its own line, and a final line
  // break closes the file. Flag 0x200 leaves out the ACPI tail as in the other forms.
  EXPECT_EQ(file.text(),
            "rw\r\nnoibrs\r\nnoibpb\r\nnopti\r\nnoretpoline\r\nnospectre_v2\r\nacpi=off"
            "\r\npci=noacpi\r\n");
}

std::string initrdList(const BootMenuEntry* entry, bool with64, char separator, const Names& a,
                       const Names& b, int32_t capacity = 4096) {
  // At least one byte is allocated, so out[0] can be looked at even when the capacity passed on is
  // 0.
  std::vector<char> out(size_t(capacity > 0 ? capacity : 1), 'X');
  int32_t length = buildInitrdList(entry, with64, separator, a.data(), a.count(), b.data(),
                                   b.count(), out.data(), capacity);
  // The X fill tells the two kinds of refusal apart: a zero in front means that the function
  // emptied the buffer, an X that it wrote nothing.
  if (length == 0) return out[0] == 0 ? "<refused>" : "<refused, buffer untouched>";
  std::string text(out.data());
  EXPECT_EQ(size_t(length), text.size());
  return text;
}

TEST(InitrdList, Forms) {
  BootMenu menu = makeMenu();
  const BootMenuEntry* entry = &menu.entries[0];
  BootMenu video = makeMenu();
  video.entries[0].payloadKind = kPayloadWithVideo;
  BootMenu no64 = makeMenu("");
  // Empty entries stand at the front and in the middle, the places where a separator too many
  // would show.
  const Names sparse = {"", "lzfsbase.bin", "", "zm_other.b32"};

  struct Case {
    const char* name;
    const BootMenuEntry* entry;
    bool with64;
    char separator;
    const Names* a;
    const Names* b;
    std::string expected;
  };
  // The order is fixed: core images, the 32-bit payload, the 64-bit payload if it is asked for and
  // present, then the archives. Asking for a 64-bit payload that the entry lacks is no error; the
  // name is simply left out.
  const Case cases[] = {
      {"BIOS 32-bit", entry, false, ',', &kList32, &kArchives, kInitrd32},
      {"64-bit", entry, true, ',', &kList64, &kArchives, kInitrd64},
      {"with64 without initrd64", &no64.entries[0], true, ',', &kList32, &kArchives, kInitrd32},
      {"no archives", entry, false, ',', &kList32, &kNone,
       "lzfsbase.bin,zm_scsi.b32,zm_pata.b32,zm_usb.b32,zm_pcard.b32,zm_other.b32,zfstui"},
      {"no core images", entry, true, ',', &kNone, &kArchives, "zfstui,zfstui64,zmconfig.bin"},
      {"payload only", entry, false, ',', &kNone, &kNone, "zfstui"},
      {"video kept for kind 3", &video.entries[0], false, ',', &kList32, &kArchives,
       "lzfsbase.bin,zm_scsi.b32,zm_pata.b32,zm_usb.b32,zm_pcard.b32,zm_video.b32,zm_other.b32,"
       "zfstui,zmconfig.bin"},
      {"empty names skipped", entry, false, ',', &sparse, &sparse,
       "lzfsbase.bin,zm_other.b32,zfstui,lzfsbase.bin,zm_other.b32"},
      {"blank separator", entry, true, ' ', &kNone, &kArchives, "zfstui zfstui64 zmconfig.bin"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(initrdList(c.entry, c.with64, c.separator, *c.a, *c.b), c.expected) << c.name;
}

TEST(InitrdList, RefusesWhatDoesNotFit) {
  BootMenu menu = makeMenu();
  const BootMenuEntry* entry = &menu.entries[0];
  // The list has 93 characters: 86 in its eight names and 7 commas. It needs 94 bytes with the
  // terminator.
  const int32_t length = int32_t(kInitrd32.size());
  EXPECT_EQ(initrdList(entry, false, ',', kList32, kArchives, length + 1), kInitrd32);
  EXPECT_EQ(initrdList(entry, false, ',', kList32, kArchives, length), "<refused>");
  EXPECT_EQ(initrdList(entry, false, ',', kList32, kArchives, 1), "<refused>");
  // With capacity 0 there is no room for even the terminator, so the buffer must stay as it was.
  EXPECT_EQ(initrdList(entry, false, ',', kList32, kArchives, 0),
            "<refused, buffer untouched>");
  EXPECT_EQ(initrdList(nullptr, false, ',', kList32, kArchives), "<refused>");
  // A null buffer is refused although a capacity of 100 is given and the entry is valid.
  EXPECT_EQ(buildInitrdList(entry, false, ',', kList32.data(), kList32.count(), nullptr, 0,
                            nullptr, 100),
            0);
}

TEST(JoinCoreImageNames, SeparatorPlacesAndTerminator) {
  BootMenu menu = makeMenu();
  const Names names = {"a.bin", "zm_video.b32", "", "b.bin"};
  CADynArray<char> out;
  // With true the separator follows each name, with false it goes before each name. The empty name
  // and the video archive leave no separator behind. That gives 6 + 6 characters, and the
  // terminator, which this array counts, makes 13.
  ASSERT_TRUE(joinCoreImageNames(&menu.entries[0], ',', true, names.data(), names.count(), out));
  ASSERT_EQ(out.getCount(), 13u);
  EXPECT_EQ(std::string(out.getData(), out.getCount()), std::string("a.bin,b.bin,\0", 13));

  // A second call joins before the first one's terminator.
  ASSERT_TRUE(joinCoreImageNames(&menu.entries[0], ';', false, names.data(), names.count(), out));
  EXPECT_EQ(std::string(out.getData(), out.getCount()),
            std::string("a.bin,b.bin,;a.bin;b.bin\0", 25));

  CADynArray<char> empty;
  // A null list is taken as empty even though the count says 3, and the result is still a
  // terminated text.
  ASSERT_TRUE(joinCoreImageNames(&menu.entries[0], ',', false, nullptr, 3, empty));
  ASSERT_EQ(empty.getCount(), 1u);
  EXPECT_EQ(empty.getData()[0], 0);

  // Without an entry the video archives stay out too.
  CADynArray<char> noEntry;
  ASSERT_TRUE(joinCoreImageNames(nullptr, ',', false, names.data(), names.count(), noEntry));
  EXPECT_STREQ(noEntry.getData(), ",a.bin,b.bin");
}

TEST(MediaSettingsText, LanguagesAndRaidMode) {
  struct Case {
    uint32_t flags;
    std::string expected;
  };
  const std::string languages = "lang_ids=en,de,fr,es,pt,ru,zh_CN,zh_HK,ja\n";
  // Bits 4 and 5 are read as one number: 0x20 gives mode 2 and 0x30 gives mode 3. Mode 0 writes no
  // line at all.
  const Case cases[] = {
      {0, languages},
      {0x10, languages + "dmraid_mode=1\n"},
      {0x20, languages + "dmraid_mode=2\n"},
      {0x30, languages + "dmraid_mode=3\n"},
      // Other options, the reserved bits 6-7 among them, change nothing.
      {0xC0 | 0x200 | 0x4000, languages},
      {0xFFFFFFFF, languages + "dmraid_mode=3\n"},
  };
  MediaSettings& settings = getMediaSettings();
  // The settings object is shared by the whole program, so its flags are kept here and put back
  // after the loop.
  const uint32_t saved = settings.optionFlags;
  for (const Case& c : cases) {
    settings.optionFlags = c.flags;
    ComponentBuffer out;
    out.clear();
    // An old block is given up first.
    out.data = static_cast<uint8_t*>(malloc(17));
    // 17 bytes are too few for even the language line, so the result cannot have been written into
    // the old block.
    out.size = 17;
    out.capacity = 17;
    ASSERT_TRUE(buildMediaSettingsText(out)) << std::hex << c.flags;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data), out.size), c.expected)
        << std::hex << c.flags;
    // The block is exactly as long as the text, with no byte for a terminator; readers have to go
    // by size.
    EXPECT_EQ(out.capacity, out.size);
    freeComponentBuffer(out);
  }
  settings.optionFlags = saved;
}

TEST(FormatIPv4, LowestByteFirst) {
  struct Case {
    uint32_t address;
    int32_t capacity;
    const char* expected;
  };
  // The lowest byte is printed first: 0x0100A8C0 holds C0, A8, 00 and 01 from the bottom up, which
  // are 192, 168, 0 and 1. The longest address has 15 characters and just fits in 16 bytes. With
  // capacity 8 there is room for seven characters and the terminator.
  const Case cases[] = {
      {0x0100A8C0, 32, "192.168.0.1"}, {0, 32, "0.0.0.0"},
      {0xFFFFFFFF, 16, "255.255.255.255"}, {0x0A000001, 32, "1.0.0.10"},
      {0xFFFFFFFF, 8, "255.255"},  // cut, and still terminated
  };
  for (const Case& c : cases) {
    char out[32];
    memset(out, 'X', sizeof out);
    formatIPv4(c.address, out, c.capacity);
    EXPECT_STREQ(out, c.expected);
  }
  char untouched[4] = "XYZ";
  // With no capacity there is no place for a terminator either, so the buffer stays as it is.
  formatIPv4(0x01020304, untouched, 0);
  EXPECT_STREQ(untouched, "XYZ");
  // Nothing can be compared here; the call has to return without touching the null pointer.
  formatIPv4(0x01020304, nullptr, 16);
}

// One request to the memory-file source.
struct SourceCall {
  MemoryFileList* list;
  uint32_t code;
  int32_t index;
  uint64_t offset;
  uint32_t bufferSize;
  std::vector<uint8_t> buffer;

  bool run() {
    // The fill of 0xEE keeps an earlier answer from being taken for a new one. A size of 0 still
    // allocates a byte, but the request then carries a null buffer.
    buffer.assign(bufferSize ? bufferSize : 1, 0xEE);
    SimpleFsDataRequest request = {};
    request.context.origin = kOriginBuilderIo;
    request.context.context = list;
    request.code = code;
    request.buffer = bufferSize ? buffer.data() : nullptr;
    request.bufferSize = bufferSize;
    request.index = index;
    request.offset = offset;
    return memoryFileListSource(&request);
  }
  // The answer is copied out because the byte buffer does not hold an object of type T. The
  // request must have asked for at least sizeof(T) bytes.
  template <class T>
  T value() const {
    T v;
    memcpy(&v, buffer.data(), sizeof v);
    return v;
  }
};

TEST(MemoryFileListSource, Answers) {
  static const char kData[] = "0123456789";
  MemoryFile files[2] = {};
  copyText(files[0].name, "etc/solvira.cfg", sizeof files[0].name);
  files[0].data = kData;
  files[0].size = 10;
  copyText(files[1].name, "gone.bin", sizeof files[1].name);
  // This file has a size but no data: its size can be asked for and is answered, while reading its
  // bytes is refused.
  files[1].data = nullptr;
  files[1].size = 4;
  MemoryFileList list = {files, 2};

  SourceCall count = {&list, kRequestItemCount, -1, 0, 4, {}};
  ASSERT_TRUE(count.run());
  EXPECT_EQ(count.value<uint32_t>(), 2u);

  SourceCall kind = {&list, kRequestItemKind, 0, 0, 4, {}};
  ASSERT_TRUE(kind.run());
  EXPECT_EQ(kind.value<uint32_t>(), 0u);

  SourceCall name = {&list, kRequestItemName, 0, 0, 512, {}};
  ASSERT_TRUE(name.run());
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(name.buffer.data())),
            L"etc/solvira.cfg");
  SourceCall smallName = {&list, kRequestItemName, 0, 0, 10, {}};  // 5 units for 16
  EXPECT_FALSE(smallName.run());

  SourceCall size = {&list, kRequestItemSize, 1, 0, 8, {}};
  ASSERT_TRUE(size.run());
  EXPECT_EQ(size.value<uint64_t>(), 4u);

  // Offset 6 plus 4 bytes ends exactly at the file's size of 10, the last place where a read of
  // this length is allowed.
  SourceCall read = {&list, kRequestReadBytes, 0, 6, 4, {}};
  ASSERT_TRUE(read.run());
  EXPECT_EQ(std::string(read.buffer.begin(), read.buffer.end()), "6789");

  struct Refused {
    const char* name;
    SourceCall call;
  };
  // Offset 7 needs 11 bytes and fails by one. For the far offset, 2^64 - 2 plus 4 wraps around to
  // 2, so a check that simply adds the two would let it through. The requests for time, attributes
  // and fixed position are refused because this source has no answer to them.
  Refused refused[] = {
      {"read past the end", {&list, kRequestReadBytes, 0, 7, 4, {}}},
      {"read far past the end", {&list, kRequestReadBytes, 0, ~0ull - 1, 4, {}}},
      {"read of a file without data", {&list, kRequestReadBytes, 1, 0, 4, {}}},
      {"index beyond the list", {&list, kRequestItemSize, 2, 0, 8, {}}},
      {"negative index", {&list, kRequestItemKind, -2, 0, 4, {}}},
      {"time", {&list, kRequestItemTime, 0, 0, 8, {}}},
      {"attributes", {&list, kRequestItemAttributes, 0, 0, 4, {}}},
      {"fixed position", {&list, kRequestFixedPosition, 0, 0, 8, {}}},
      {"count into a short buffer", {&list, kRequestItemCount, -1, 0, 2, {}}},
      {"no context", {nullptr, kRequestItemCount, -1, 0, 4, {}}},
  };
  for (Refused& r : refused) EXPECT_FALSE(r.call.run()) << r.name;

  // A read with index -1, no buffer and size 0 is accepted as a notice that reading is over. Other
  // negative indexes are refused, as the -2 above shows.
  SourceCall close = {&list, kRequestReadBytes, -1, 0, 0, {}};
  EXPECT_TRUE(close.run());
  EXPECT_FALSE(memoryFileListSource(nullptr));
}

TEST(ImageInMemory, RefusalsLeaveOutEmpty) {
  static const char kData[] = "data";
  MemoryFile file = {};
  copyText(file.name, "a.txt", sizeof file.name);
  file.data = kData;
  file.size = 4;
  MemoryFile broken = file;
  broken.data = nullptr;  // the bytes cannot be read

  struct Case {
    const char* name;
    const MemoryFile* list;
    uint32_t count;
    uint32_t type;
  };
  const Case cases[] = {
      {"null list", nullptr, 1, kFsCpio},   {"no files", &file, 0, kFsCpio},
      {"exFAT", &file, 1, kFsExFat},        {"NTFS", &file, 1, kFsNtfs},
      {"no type", &file, 1, 0},             {"unreadable file", &broken, 1, kFsCpio},
  };
  for (const Case& c : cases) {
    for (bool gzip : {false, true}) {
      CADynArray<uint8_t> out;
      uint8_t junk[3] = {1, 2, 3};
      // The bytes put in beforehand show that a refusal empties the array and does not just leave
      // it alone.
      out.insert(junk, 0, 3);
      EXPECT_FALSE(buildImageInMemory(out, c.list, c.count, c.type, gzip))
          << c.name << (gzip ? " gzip" : "");
      EXPECT_EQ(out.getCount(), 0u) << c.name;
    }
  }
}

TEST(ImageInMemory, CpioHoldsTheFileAndEndsWithTheTrailer) {
  static const char kText[] = "lang_ids=en\n";
  MemoryFile file = {};
  copyText(file.name, "etc/solvira.cfg", sizeof file.name);
  file.data = kText;
  // The literal's terminator is not part of the file.
  file.size = uint32_t(sizeof kText - 1);
  CADynArray<uint8_t> out;
  ASSERT_TRUE(buildImageInMemory(out, &file, 1, kFsCpio, false));
  const std::string archive(reinterpret_cast<const char*>(out.getData()), out.getCount());
  // 070701 is the magic of the cpio newc format. That format stores names with their terminator,
  // which is why the searches below include a zero, and pads to four bytes, which the size check
  // relies on.
  EXPECT_EQ(archive.substr(0, 6), "070701");
  EXPECT_NE(archive.find(std::string("etc/solvira.cfg") + '\0'), std::string::npos);
  EXPECT_NE(archive.find(kText), std::string::npos);
  EXPECT_NE(archive.find(std::string("TRAILER!!!") + '\0'), std::string::npos);
  EXPECT_EQ(archive.size() % 4, 0u);

  // The array still holds the plain archive. The gzip signature at its very start shows that the
  // new image replaces the old contents and is not added behind them.
  ASSERT_TRUE(buildImageInMemory(out, &file, 1, kFsCpio, true));
  // A gzip file has a header of 10 bytes and a trailer of 8, so anything with contents is longer
  // than 18.
  ASSERT_GT(out.getCount(), 18u);
  EXPECT_EQ(out.getData()[0], 0x1F);
  EXPECT_EQ(out.getData()[1], 0x8B);
}

TEST(ConfigKernelParameter, PrefixAndAlphabet) {
  static const char kData[] = "lang_ids=en\n";
  struct Case {
    int32_t number;
    const char* prefix;
  };
  // A negative number, whatever its size, leaves the digits out of the prefix, while 0 is a number
  // like any other and is written.
  const Case cases[] = {{-1, "zzm_cfg="}, {-100, "zzm_cfg="}, {0, "zzm_cfg0="}, {12, "zzm_cfg12="}};
  for (const Case& c : cases) {
    CADynArray<char> out;
    ASSERT_TRUE(buildConfigKernelParameter("solvira.cfg", kData, sizeof kData - 1, c.number, out));
    // The count is unsigned, so this check has to come before the index of the last byte is worked
    // out from it.
    ASSERT_GT(out.getCount(), 0u);
    EXPECT_EQ(out.getData()[out.getCount() - 1], 0);
    const std::string text(out.getData());
    // The terminator is counted and is the one zero in the array; a zero inside the text would
    // make the string shorter than this.
    EXPECT_EQ(text.size() + 1, out.getCount());
    EXPECT_EQ(text.compare(0, strlen(c.prefix), c.prefix), 0) << text;
    const std::string value = text.substr(strlen(c.prefix));
    EXPECT_GT(value.size(), 8u);
    // This is the URL-safe base64 alphabet with its padding sign. It has no blank or quote in it,
    // so the value stays a single word on a kernel command line.
    EXPECT_EQ(value.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_="),
              std::string::npos)
        << value;
  }
  CADynArray<char> out;
  EXPECT_FALSE(buildConfigKernelParameter(nullptr, kData, 4, -1, out));
  EXPECT_EQ(out.getCount(), 0u);
  EXPECT_FALSE(buildConfigKernelParameter("x", nullptr, 4, -1, out));
  // Missing data is refused when a size is claimed for it, as above, but with size 0 it stands for
  // an empty file and is accepted.
  EXPECT_TRUE(buildConfigKernelParameter("x", nullptr, 0, -1, out));
}

}  // namespace
