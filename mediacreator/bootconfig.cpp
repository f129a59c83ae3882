#include "mediacreator/bootconfig.h"

#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <optional>

#include <zlib.h>

#include "base/format.h"
#include "base/gzip.h"
#include "base/text.h"
#include "base/textcodings.h"
#include "base/textconv.h"
#include "fsimage/builderio.h"
#include "fsimage/cpiobuilder.h"
#include "fsimage/fatbuilder.h"
#include "fsimage/isobuilder.h"
#include "mediacreator/jobsettings.h"

namespace {

// The kernel command line never grows beyond this (terminator included).
const int32_t kKernelOptionsLimit = 1024;

// Bytes of a 256-byte field up to its terminator; a field that has none is
// taken whole rather than read past.
size_t fieldLength(const char* field) { return textLengthBounded(field, 256); }

// Text assembled piece by piece into a growing array. The first failed
// append sticks, so a caller checks once at the end and never hands on a
// text with a piece missing.
class TextSink {
 public:
  explicit TextSink(CADynArray<char>& out) : out_(out) {}

  void add(const char* text, size_t length) {
    if (!ok_ || length == 0) return;
    if (!text || length > 0x7FFFFFFF || !out_.insert(text, out_.getCount(), unsigned(length)))
      ok_ = false;
  }
  void add(const char* text) { add(text, textLength(text)); }
  void addField(const char* field) { add(field, fieldLength(field)); }
  void add(char unit) { add(&unit, 1); }
  void addNumber(uint32_t value) {
    char digits[16];
    int32_t length = safeFormat(digits, sizeof digits, "%u", value);
    if (length <= 0) {
      ok_ = false;
      return;
    }
    add(digits, size_t(length));
  }
  void fail() { ok_ = false; }
  bool ok() const { return ok_; }

 private:
  CADynArray<char>& out_;
  bool ok_ = true;
};

// Copies a finished text with its terminator into the caller's buffer; 0
// when it failed or does not fit whole.
int32_t deliverText(const CADynArray<char>& text, bool ok, char* out, int32_t capacity) {
  if (!ok || !out || capacity <= 0) return 0;
  uint32_t length = text.getCount();
  if (uint64_t(length) + 1 > uint64_t(capacity)) return 0;
  if (length) memcpy(out, text.getData(), length);
  out[length] = 0;
  return int32_t(length);
}

bool containsVideo(const char* name, size_t length) {
  static const char kVideo[] = "video";
  const size_t n = sizeof kVideo - 1;
  for (size_t i = 0; i + n <= length; ++i)
    if (memcmp(name + i, kVideo, n) == 0) return true;
  return false;
}

struct NameList {
  const BootName* names;
  uint32_t count;
};

NameList makeList(const BootName* names, uint32_t count) {
  if (!names || count == 0) return {nullptr, 0};
  return {names, count};
}

bool present(const NameList& list) { return list.count != 0; }

// The kernel options as one text, each option behind the separator. False
// when memory runs out or the fixed part alone would pass the limit.
bool kernelOptionsText(uint32_t configType, uint32_t flags, const char* skipList,
                       const char* const* extraOptions, uint32_t extraCount,
                       CADynArray<char>& text) {
  text.clear();
  // The loader-lines form carries no generated options.
  if (configType == kConfigLoaderLines) return true;
  const char* separator = configType == kConfigLoaderLinesCrLf ? "\r\n" : " ";
  TextSink sink(text);
  auto option = [&](const char* value) {
    sink.add(separator);
    sink.add(value);
  };

  if (flags & kOptionVerboseLog) option("loglevel=7");
  if (flags & kOptionTraceDrivers) option("zmods_dbg=0");
  // The recovery environment runs alone on the machine; the speculation
  // mitigations only cost it time.
  for (const char* mitigation : {"noibrs", "noibpb", "nopti", "noretpoline", "nospectre_v2"})
    option(mitigation);

  char pci[256] = "";
  if (flags & kOptionAcpiOff) {
    option("acpi=off");
    appendText(pci, "noacpi,", sizeof pci);
  }
  if (flags & kOptionNoApic) option("noapic");
  if (flags & kOptionNoUsb) option("nousb");
  if (flags & kOptionIdeNoDma) option("ide=nodma");
  if (flags & kOptionJiffies) option("clocksource=jiffies");
  if (flags & kOptionIrqPoll) option("irqpoll");

  switch (flags & kOptionPciBiosMask) {
    case 1:
      appendText(pci, "bios,", sizeof pci);
      break;
    case 2:
      appendText(pci, "nobios,", sizeof pci);
      break;
    case 3:
      appendText(pci, "biosirq,", sizeof pci);
      break;
    default:
      break;
  }
  size_t pciLength = textLength(pci);
  if (pciLength > 1) {
    pci[pciLength - 1] = 0;  // the comma after the last value
    sink.add(separator);
    sink.add("pci=");
    sink.add(pci);
  }

  if (skipList && skipList[0]) {
    sink.add(separator);
    sink.add("zmods_skip=");
    sink.add(skipList);
  }

  // With ACPI off the kernel has no ACPI tables to ask about.
  if (!(flags & kOptionAcpiOff)) {
    uint32_t osi = (flags & kOptionAcpiOsiMask) >> kOptionAcpiOsiShift;
    if (osi == 0)
      option("acpi_osi=Linux");
    else if (osi == 2)
      option("acpi_osi=");
    option("acpi_backlight=vendor");
  }
  if (!sink.ok() || text.getCount() >= uint32_t(kKernelOptionsLimit)) return false;

  for (uint32_t i = 0; extraOptions && i < extraCount; ++i) {
    const char* extra = extraOptions[i];
    if (!extra || !extra[0]) continue;
    if (uint64_t(textLength(extra)) + text.getCount() + 3 > uint64_t(kKernelOptionsLimit)) break;
    option(extra);
  }
  return sink.ok();
}

// The initrd list of one entry into the sink: listA's names each followed
// by the separator, the payload image(s), listB's names each preceded by it.
void addInitrdList(TextSink& sink, const BootMenuEntry& entry, bool with64, char separator,
                   const NameList& listA, const NameList& listB) {
  CADynArray<char> partA, partB;
  if (!joinCoreImageNames(&entry, separator, true, listA.names, listA.count, partA) ||
      !joinCoreImageNames(&entry, separator, false, listB.names, listB.count, partB)) {
    sink.fail();
    return;
  }
  sink.add(partA.getData(), partA.getCount() - 1);  // without the terminator
  sink.addField(entry.initrd32);
  if (with64 && entry.initrd64[0]) {
    sink.add(separator);
    sink.addField(entry.initrd64);
  }
  sink.add(partB.getData(), partB.getCount() - 1);
}

struct ConfigInput {
  const char* kernel32;  // never null
  const char* kernel64;  // never null
  const BootMenu* menu;
  uint32_t entryCount;
  NameList list1;  // 32-bit core images
  NameList list2;  // 64-bit core images
  NameList list3;  // settings archives
  const char* options;  // kernel options, terminated
};

// True when an entry boots through the ifcpu64.c32 pair.
bool usesPair(const ConfigInput& in, const BootMenuEntry& entry) {
  return in.kernel32[0] && in.kernel64[0] && present(in.list1) && present(in.list2) &&
         entry.initrd64[0];
}

// The one kernel of an entry without the pair, with the initrd list that
// goes with it.
struct SingleKernel {
  const char* kernel;
  bool with64;
  const NameList* coreList;
};

SingleKernel singleKernel(const ConfigInput& in, const BootMenuEntry& entry) {
  if (in.kernel32[0]) return {in.kernel32, false, &in.list1};
  if (entry.initrd64[0]) return {in.kernel64, true, &in.list2};
  return {in.kernel64, false, &in.list1};
}

// "<lead><kernel><middle>vga=normal initrd=<list> rw<options> <entry options>\n"
void addBootLine(TextSink& sink, const char* lead, const char* kernel, const char* middle,
                 const ConfigInput& in, const BootMenuEntry& entry, bool with64,
                 const NameList& coreList) {
  sink.add(lead);
  sink.add(kernel);
  sink.add(middle);
  sink.add("vga=normal initrd=");
  addInitrdList(sink, entry, with64, ',', coreList, in.list3);
  sink.add(" rw");
  sink.add(in.options);
  sink.add(' ');
  sink.addField(entry.options);
  sink.add('\n');
}

// The two hidden halves of a pair: LABEL <n>_32 and LABEL <n>_64.
void addPairHalves(TextSink& sink, const ConfigInput& in, const BootMenuEntry& entry,
                   uint32_t number, bool hidden) {
  for (int half = 0; half < 2; ++half) {
    bool is64 = half == 1;
    sink.add("\nLABEL ");
    sink.addNumber(number);
    sink.add(is64 ? "_64\n" : "_32\n");
    if (hidden) sink.add("MENU HIDE\n");
    addBootLine(sink, "KERNEL ", is64 ? in.kernel64 : in.kernel32, "\nAPPEND ", in, entry, is64,
                is64 ? in.list2 : in.list1);
  }
}

void addIfcpu64(TextSink& sink, uint32_t number) {
  sink.add("KERNEL ifcpu64.c32\nAPPEND ");
  sink.addNumber(number);
  sink.add("_64 -- ");
  sink.addNumber(number);
  sink.add("_32\n");
}

void writeSyslinuxSingle(TextSink& sink, const ConfigInput& in) {
  const BootMenuEntry& entry = in.menu->entries[0];
  if (usesPair(in, entry)) {
    sink.add("DEFAULT 1\n\nLABEL 1\n");
    addIfcpu64(sink, 1);
    addPairHalves(sink, in, entry, 1, false);
    return;
  }
  SingleKernel single = singleKernel(in, entry);
  addBootLine(sink, "DEFAULT ", single.kernel, " ", in, entry, single.with64, *single.coreList);
}

// The menu of several entries: each visible entry starts its kernel, or the
// processor test that picks one of its two hidden halves.
void writeSyslinuxMenu(TextSink& sink, const ConfigInput& in) {
  sink.add("DEFAULT menu.c32\nPROMPT 0\nMENU TITLE Startup Options\n");
  for (uint32_t i = 0; i < in.entryCount; ++i) {
    const BootMenuEntry& entry = in.menu->entries[i];
    uint32_t number = i + 1;
    sink.add("\nLABEL ");
    sink.addNumber(number);
    sink.add("\nMENU LABEL ");
    sink.addField(entry.label);
    sink.add("\nTEXT HELP\nStarts ");
    sink.addField(entry.label);
    sink.add(".\nENDTEXT\n");
    if (usesPair(in, entry)) {
      addIfcpu64(sink, number);
      addPairHalves(sink, in, entry, number, true);
    } else {
      SingleKernel single = singleKernel(in, entry);
      addBootLine(sink, "KERNEL ", single.kernel, "\nAPPEND ", in, entry, single.with64,
                  *single.coreList);
    }
  }
}

// GRUB-style blocks: "title\t\t<label>\nkernel <kernel> rw<options>\ninitrd <list>\n\n".
// GRUB takes several initrd files separated by blanks.
void writeGrub(TextSink& sink, const ConfigInput& in) {
  for (uint32_t i = 0; i < in.entryCount; ++i) {
    const BootMenuEntry& entry = in.menu->entries[i];
    SingleKernel single = singleKernel(in, entry);
    sink.add("title\t\t");
    sink.addField(entry.label);
    sink.add("\nkernel ");
    sink.add(single.kernel);
    sink.add(" rw");
    sink.add(in.options);
    if (entry.options[0]) {
      sink.add(' ');
      sink.addField(entry.options);
    }
    sink.add("\ninitrd ");
    addInitrdList(sink, entry, single.with64, ' ', *single.coreList, in.list3);
    sink.add("\n\n");
  }
}

// Loader lines: "image=<kernel> initrd=<list> \"cl=rw<entry options>\"\r\n",
// or, for entry options "@<file>", "image=<kernel> initrd=<list> cl=@<file>\r\n"
// that reads the command line from that file (the type-5 text).
void writeLoaderLines(TextSink& sink, const ConfigInput& in) {
  for (uint32_t i = 0; i < in.entryCount; ++i) {
    const BootMenuEntry& entry = in.menu->entries[i];
    SingleKernel single = singleKernel(in, entry);
    sink.add("image=");
    sink.add(single.kernel);
    sink.add(" initrd=");
    addInitrdList(sink, entry, single.with64, ',', *single.coreList, in.list3);
    if (entry.options[0] == '@') {
      sink.add(" cl=@");
      sink.add(entry.options + 1, fieldLength(entry.options) - 1);
      sink.add("\r\n");
    } else {
      sink.add(" \"cl=rw");
      if (entry.options[0]) {
        sink.add(' ');
        sink.addField(entry.options);
      }
      sink.add("\"\r\n");
    }
  }
}

}  // namespace

void BootMenu::clear() { memset(this, 0, sizeof *this); }

int32_t buildKernelOptions(uint32_t configType, uint32_t optionFlags, const char* driverSkipList,
                           const char* const* extraOptions, uint32_t extraCount, char* out,
                           int32_t capacity) {
  if (!out || capacity <= 0) return 0;
  out[0] = 0;
  CADynArray<char> text;
  bool ok = kernelOptionsText(configType, optionFlags, driverSkipList, extraOptions, extraCount,
                              text);
  return deliverText(text, ok, out, capacity);
}

int32_t buildBootConfig(const BootConfigRequest& request, char* out, int32_t capacity) {
  if (!out || capacity <= 0) return 0;
  out[0] = 0;  // a refusal leaves an empty text, never a part of one
  const uint32_t configType = request.configType;
  if (configType < kConfigSyslinux || configType > kConfigLoaderLinesCrLf) return 0;

  CADynArray<char> options;
  if (!kernelOptionsText(configType, request.optionFlags, request.driverSkipList,
                         request.extraOptions, request.extraCount, options))
    return 0;
  char terminator = 0;
  if (!options.append(terminator)) return 0;

  CADynArray<char> text;
  TextSink sink(text);
  if (configType == kConfigLoaderLinesCrLf) {
    // The command-line file of the loader lines: "rw" and one option a line.
    sink.add("rw");
    sink.add(options.getData());
    sink.add("\r\n");
    return deliverText(text, sink.ok(), out, capacity);
  }

  ConfigInput in;
  in.kernel32 = request.kernel32 ? request.kernel32 : "";
  in.kernel64 = request.kernel64 ? request.kernel64 : "";
  if (!in.kernel32[0] && !in.kernel64[0]) return 0;
  // BootMenu holds five entries; a larger count would read past it.
  const BootMenu* menu = request.menu;
  const uint32_t entryCount = request.entryCount;
  const uint32_t maxEntries = sizeof menu->entries / sizeof menu->entries[0];
  if (!menu || entryCount == 0 || entryCount > maxEntries) return 0;
  if (!menu->entries[0].initrd32[0]) return 0;
  in.menu = menu;
  in.entryCount = entryCount;
  in.list1 = makeList(request.coreNames32, request.coreCount32);
  in.list2 = makeList(request.coreNames64, request.coreCount64);
  in.list3 = makeList(request.archiveNames, request.archiveCount);
  in.options = options.getData();

  switch (configType) {
    case kConfigSyslinux:
      if (entryCount == 1)
        writeSyslinuxSingle(sink, in);
      else
        writeSyslinuxMenu(sink, in);
      break;
    case kConfigGrub:
    case kConfigGrubAlt:
      writeGrub(sink, in);
      break;
    default:
      writeLoaderLines(sink, in);
      break;
  }
  return deliverText(text, sink.ok(), out, capacity);
}

int32_t buildInitrdList(const BootMenuEntry* entry, bool with64, char separator,
                        const BootName* listA, uint32_t countA, const BootName* listB,
                        uint32_t countB, char* out, int32_t capacity) {
  if (!out || capacity <= 0) return 0;
  out[0] = 0;
  if (!entry) return 0;
  CADynArray<char> text;
  TextSink sink(text);
  addInitrdList(sink, *entry, with64, separator, makeList(listA, countA), makeList(listB, countB));
  return deliverText(text, sink.ok(), out, capacity);
}

bool joinCoreImageNames(const BootMenuEntry* entry, char separator, bool separatorAfter,
                        const BootName* list, uint32_t count, CADynArray<char>& out) {
  // Names join onto the text before the terminator of an earlier call.
  uint32_t used = out.getCount();
  if (used && out.getData()[used - 1] == 0) out.remove(used - 1, 1);
  const bool keepVideo = entry && entry->payloadKind == kPayloadWithVideo;
  TextSink sink(out);
  for (uint32_t i = 0; list && i < count; ++i) {
    size_t length = fieldLength(list[i]);
    if (length == 0) continue;
    // The video modules stay on the medium but are loaded only on request.
    if (!keepVideo && containsVideo(list[i], length)) continue;
    if (!separatorAfter) sink.add(separator);
    sink.add(list[i], length);
    if (separatorAfter) sink.add(separator);
  }
  sink.add(char(0));
  return sink.ok();
}

bool buildMediaSettingsText(ComponentBuffer& out) {
  freeComponentBuffer(out);

  char text[512];
  size_t length = 0;
  auto put = [&](char unit) {
    if (length < sizeof text) text[length++] = unit;
  };
  for (const char* p = "lang_ids="; *p; ++p) put(*p);
  // The language list is kept as one identifier-like word: a single '_'
  // stands for the comma between languages, "__" for the '_' of a region.
  static const char kLanguages[] = "en_de_fr_es_pt_ru_zh__CN_zh__HK_ja";
  for (size_t i = 0; kLanguages[i]; ++i) {
    if (kLanguages[i] != '_') {
      put(kLanguages[i]);
    } else if (kLanguages[i + 1] == '_') {
      put('_');
      ++i;
    } else {
      put(',');
    }
  }
  put('\n');

  uint32_t raidMode = (getMediaSettings().optionFlags & kOptionRaidModeMask) >> kOptionRaidModeShift;
  if (raidMode != 0) {
    int32_t written = formatPositional1(text + length, int32_t(sizeof text - length),
                                        "dmraid_mode=%1\n", FormatArg(raidMode));
    if (written <= 0) return false;
    length += size_t(written);
  }

  uint8_t* block = static_cast<uint8_t*>(malloc(length));
  if (!block) return false;
  memcpy(block, text, length);
  out.data = block;
  out.size = uint32_t(length);
  out.capacity = uint32_t(length);
  return true;
}

void formatIPv4(uint32_t address, char* out, int32_t capacity) {
  if (!out || capacity <= 0) return;
  safeFormat(out, size_t(capacity), "%u.%u.%u.%u", address & 0xFF, (address >> 8) & 0xFF,
             (address >> 16) & 0xFF, address >> 24);
}

bool memoryFileListSource(SimpleFsDataRequest* request) {
  if (!request || !request->context.context) return false;
  const MemoryFileList& list = *static_cast<const MemoryFileList*>(request->context.context);
  const uint32_t count = list.files ? list.count : 0;

  auto answer = [&](const void* value, uint32_t size) {
    if (!request->buffer || request->bufferSize < size) return false;
    memcpy(request->buffer, value, size);
    return true;
  };

  if (request->code == kRequestItemCount) return answer(&count, sizeof count);
  if (request->code == kRequestReadBytes && request->index == -1) return true;  // nothing open
  if (request->index < 0 || uint32_t(request->index) >= count) return false;
  const MemoryFile& file = list.files[request->index];

  switch (request->code) {
    case kRequestItemKind: {
      uint32_t kind = kComponentPlain;
      return answer(&kind, sizeof kind);
    }
    case kRequestItemName: {
      size_t length = fieldLength(file.name);
      if (length >= sizeof file.name || !request->buffer) return false;
      int32_t units = int32_t(request->bufferSize / 2);
      wchar_t* name = static_cast<wchar_t*>(request->buffer);
      if (units <= 0) return false;
      if (length == 0) {
        name[0] = 0;
        return true;
      }
      return textToWide(file.name, int32_t(length) + 1, name, units, textConvAnsi) > 0;
    }
    case kRequestItemSize: {
      uint64_t size = file.size;
      return answer(&size, sizeof size);
    }
    case kRequestReadBytes: {
      if (request->bufferSize == 0) return true;
      if (!file.data || !request->buffer) return false;
      if (request->offset > file.size || file.size - request->offset < request->bufferSize)
        return false;
      memcpy(request->buffer, static_cast<const uint8_t*>(file.data) + request->offset,
             request->bufferSize);
      return true;
    }
    default:
      return false;
  }
}

namespace {

bool makeMemoryImageBuilder(uint32_t fsType, smart_ptr<CZSimpleFsBuilder>& builder) {
  switch (fsType) {
    case kFsFat12:
      return createSimpleFatBuilder(builder, 0, 12, true, 512, nullptr, 0, 0, 0);
    case kFsFat16:
      return createSimpleFatBuilder(builder, 0, 16, false, 1024, nullptr, 0, 0, 0);
    case kFsFat32:
      return createSimpleFatBuilder(builder, 0, 32, false, 1024, nullptr, 0, 0, 0);
    case kFsIso9660:
      return createSimpleIsoBuilder(builder, 0, L"ZISO", L"ZISO", 0, 0, 3);
    case kFsCpio:
      return createSimpleCpioBuilder(builder, 0);
    default:
      return false;
  }
}

// A malloc block freed with its scope.
struct HeapBlock {
  explicit HeapBlock(size_t size) : data(static_cast<uint8_t*>(malloc(size))) {}
  ~HeapBlock() { free(data); }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  uint8_t* data;
};

bool streamImage(CZSimpleFsBuilderIo& io, bool gzip, CADynArray<uint8_t>& out) {
  const uint32_t kReadSize = 65536;
  // Deflate of one read plus the gzip header and trailer stays well inside.
  const uint32_t kOutputSize = 98304;
  HeapBlock input(kReadSize);
  HeapBlock output(gzip ? kOutputSize : 1);
  if (!input.data || !output.data) return false;
  // The deflate state is large; only a compressed image sets one up.
  std::optional<CAGzipWriter> writer;
  if (gzip) writer.emplace(9);

  for (;;) {
    uint32_t status = kReadError;
    uint32_t got = io.read(input.data, kReadSize, kReadWholeImage, status);
    if (status != kReadMore && status != kReadEnd) return false;
    if (got == 0 && status == kReadMore) return false;  // a stream that stalls
    if (gzip) {
      uint32_t produced = kOutputSize;
      if (writer->write(output.data, produced, input.data, got, status == kReadEnd) != 0)
        return false;
      if (!out.insert(output.data, out.getCount(), produced)) return false;
    } else if (!out.insert(input.data, out.getCount(), got)) {
      return false;
    }
    if (status == kReadEnd) return true;
  }
}

}  // namespace

bool buildImageInMemory(CADynArray<uint8_t>& out, const MemoryFile* list, uint32_t count,
                        uint32_t fsType, bool gzip) {
  out.clear();
  if (!list || count == 0) return false;
  smart_ptr<CZSimpleFsBuilder> builder;
  if (!makeMemoryImageBuilder(fsType, builder)) return false;

  MemoryFileList files = {list, count};
  SimpleFsBuilderIoSource source = {&memoryFileListSource, &files, 0};
  smart_ptr<CZSimpleFsBuilderIo> io;
  if (!createSimpleFsBuilderIo(io, 0, source)) return false;
  if (!io->attach(builder.get(), 1, 0xFFFFFFFFu)) return false;
  if (!streamImage(*io, gzip, out)) {
    out.clear();
    return false;
  }
  return true;
}

bool buildConfigKernelParameter(const char* name, const void* data, uint32_t size,
                                int32_t number, CADynArray<char>& out) {
  out.clear();
  if (!name || (!data && size)) return false;
  const size_t nameLength = textLength(name);
  const uint64_t packedSize = uint64_t(nameLength) + 1 + size;
  if (packedSize > 0x7FFFFFFF) return false;

  HeapBlock packed{size_t(packedSize)};
  if (!packed.data) return false;
  memcpy(packed.data, name, nameLength + 1);  // the name's terminator joins the two
  if (size) memcpy(packed.data + nameLength + 1, data, size);

  uLongf compressedSize = compressBound(uLong(packedSize));
  HeapBlock compressed(compressedSize);
  if (!compressed.data) return false;
  if (compress2(compressed.data, &compressedSize, packed.data, uLong(packedSize), 9) != Z_OK)
    return false;

  TextSink sink(out);
  sink.add("zzm_cfg");
  if (number >= 0) sink.addNumber(uint32_t(number));
  sink.add('=');
  if (!sink.ok() || !encodeBase64(compressed.data, uint32_t(compressedSize), out, kBase64UrlSafe) ||
      !out.append(char(0))) {
    out.clear();
    return false;
  }
  return true;
}
