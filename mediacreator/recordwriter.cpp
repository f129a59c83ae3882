/*
 * Drives a recorder by building command lines for two external tools, running them as child
 * processes and reading what they print. Pure readers turn output lines into names, addresses,
 * media facts and error verdicts; the writer's methods keep the raw output in one buffer and split
 * it into lines before judging it. A write goes from beginWrite through writeData to finishWrite,
 * either feeding the tool's standard input directly or building an image file first and starting
 * the tool at the end. Buffer, lines, command line and exit code are shared by these runs, so a
 * tool lock guards them. A direct write keeps that lock from its begin to its end, while an image
 * build gives it back until the recorder starts.
 */
#include "mediacreator/recordwriter.h"

#include <windows.h>

#include <string.h>

#include <new>

#include "base/format.h"
#include "base/text.h"
#include "mediacreator/opticaldrives.h"
#include "mediacreator/virtualwriter.h"
#include "platform/childprocess.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace {

// Serves both as "no value" and as the ceiling of digitsValue, so a number too large for 32 bits
// reads as unknown and not as a wrapped small one.
constexpr uint32_t kUnknown = 0xFFFFFFFF;
constexpr uint32_t kSectorBytes = 2048;
// Capacities assumed when the recorder names none.
constexpr uint32_t kDefaultDvdCapacity = 2270000;
constexpr uint32_t kDefaultCdCapacity = 333000;
// Sectors a DVD reports beyond what a write may use.
constexpr uint32_t kDvdReservedSectors = 1024;
// A silent recorder is asked again after this long.
constexpr uint32_t kPollMs = 20;

TextPieceA pieceOf(const char* pattern) { return {pattern, -1}; }

// Callers reuse one captures list over many lines and read it from index 0, so they rely on each
// match replacing the captures of the one before. The scratch list serves callers that only want a
// yes or no.
bool lineMatches(const TextPieceA& line, const char* pattern, TextPieceList<char>* captures) {
  TextPieceList<char> scratch;
  return matchPatternFresh(captures ? *captures : scratch, line, pieceOf(pattern));
}

bool anyLineMatches(const TextPieceList<char>& lines, const char* pattern) {
  for (uint32_t i = 0; i < lines.getCount(); ++i) {
    if (lineMatches(*lines.at(i), pattern, nullptr)) return true;
  }
  return false;
}

// A run of digits as a number, saturating at 0xFFFFFFFF.
uint32_t digitsValue(const TextPieceA& digits) {
  // The sum needs 64 bits: before each step value is below 0xFFFFFFFF, so ten times it plus a
  // digit cannot overflow. "4294967294" is returned exactly, "4294967295" and anything larger give
  // kUnknown, and an empty run gives 0. The characters are not checked; the pattern has to deliver
  // digits.
  uint64_t value = 0;
  for (int32_t i = 0; i < digits.size(); ++i) {
    value = value * 10 + uint32_t(digits.text[i] - '0');
    if (value >= kUnknown) return kUnknown;
  }
  return uint32_t(value);
}

// Copies a capture with its blank runs collapsed into one blank, as much as
// capacity holds; leading blanks and tabs are dropped with dropLeading.
void copyCollapsed(char* out, uint32_t capacity, const TextPieceA& piece, bool dropLeading) {
  uint32_t used = 0;
  const int32_t length = piece.size();
  int32_t i = 0;
  if (dropLeading) {
    while (i < length && (piece.text[i] == ' ' || piece.text[i] == '\t')) ++i;
  }
  // One place is held back for the terminator, so a capacity of 9 takes 8 characters.
  for (; i < length && used + 1 < capacity; ++i) {
    const char c = piece.text[i];
    // The test looks at the last character written, not the last one read: "AB   C" becomes "AB
    // C". Tabs inside the text are kept, and a single trailing blank stays.
    if (c == ' ' && used > 0 && out[used - 1] == ' ') continue;
    out[used++] = c;
  }
  out[used] = 0;
}

// The tool-error patterns.
const char kErrorAfterText[] = "\x01" "error";
const char kSadFace[] = ":-(";

bool isToolErrorLine(const TextPieceA& line) {
  return lineMatches(line, kErrorAfterText, nullptr) || lineMatches(line, kSadFace, nullptr);
}

// Ends a child that no longer answers, and waits a little for its end.
void terminateChild(ChildProcess& child) {
  // The wait is bounded to ten seconds, so a process that cannot be brought down does not hang the
  // caller too.
  if (child.terminate(ERROR_TIMEOUT)) child.wait(10000, nullptr);
}

// Takes what a child that has ended left in its pipe. Everything it wrote
// is there once it has ended; a blocking read would also wait for any
// process it started that inherited the pipe's end, perhaps for ever.
uint32_t drainEnded(ChildProcess& child, CADynArray<char>& output) {
  // The child must have ended before this is called; while it runs, an empty read only means that
  // nothing has come yet.
  uint32_t total = 0;
  for (uint32_t got; (got = child.readOutput(output, false)) != 0;) total += got;
  return total;
}

// Collects the child's output until it ends; onOutput runs whenever more
// came. False when it was silent for silenceLimitMs and had to be ended.
bool collectUntilEnd(ChildProcess& child, CADynArray<char>& output, uint32_t silenceLimitMs,
                     uint32_t* exitCode, void (*onOutput)(void*), void* context) {
  // Tick counts are compared by unsigned subtraction, which stays right when the counter wraps to
  // 0. The limit measures silence, not run time: a tool that keeps printing may run for as long as
  // it likes.
  uint32_t lastHeard = GetTickCount();
  for (;;) {
    const uint32_t got = child.readOutput(output, false);
    if (got) {
      lastHeard = GetTickCount();
      if (onOutput) onOutput(context);
    }
    // After a read that brought something the wait is 0, so the next read follows at once;
    // otherwise the wait doubles as the polling pause.
    if (child.wait(got ? 0 : kPollMs, exitCode)) {
      // The child may write between the last read and its end, so the pipe is emptied once more
      // before the result is reported.
      if (drainEnded(child, output) && onOutput) onOutput(context);
      return true;
    }
    if (GetTickCount() - lastHeard >= silenceLimitMs) {
      terminateChild(child);
      child.readOutput(output, false);
      if (onOutput) onOutput(context);
      // Replaces whatever exit code the ended child has, so the caller can tell a silent tool from
      // one that failed by itself.
      if (exitCode) *exitCode = ERROR_TIMEOUT;
      return false;
    }
  }
}

// Formats into a command line buffer; false, with an empty text, when the
// result would pass 511 units.
bool finishCommand(wchar_t* out, int32_t length) {
  // A length of 511 still leaves room for the terminator; 512 does not. The text is emptied on
  // refusal because the buffer may already hold part of a command that must not be run.
  if (length < 0 || uint32_t(length) >= kRecorderCommandUnits) {
    out[0] = 0;
    return false;
  }
  return true;
}

// Appends text at *length; false when it does not fit.
bool appendCommand(wchar_t* out, int32_t& length, const wchar_t* format, ...) {
  if (length < 0 || uint32_t(length) >= kRecorderCommandUnits) return false;
  va_list arguments;
  va_start(arguments, format);
  const int n = formatTextV(out + length, kRecorderCommandUnits - uint32_t(length), format,
                            arguments);
  va_end(arguments);
  if (n < 0 || uint32_t(length) + uint32_t(n) >= kRecorderCommandUnits) {
    // The negative length sticks: each later append fails at its first test, and no later option
    // can slip in behind one that did not fit.
    length = -1;
    return false;
  }
  length += n;
  out[length] = 0;
  return true;
}

// Names are equal when one is a prefix of the other; an empty name only
// equals an empty name.
bool prefixEqual(const char* a, const char* b) {
  // Without this test the loop below would stop at once for an empty name and call it equal to
  // everything. With it, "DVDRAM" equals "DVDRAM GH20", but "" equals only "".
  if (!a[0] || !b[0]) return !a[0] && !b[0];
  for (; *a && *b; ++a, ++b) {
    if (*a != *b) return false;
  }
  return true;
}

}  // namespace

// --- Readers -------------------------------------------------------------------------

void readRecorderIdentity(const TextPieceList<char>& lines, RecorderIdentity& identity) {
  static const PatternEntry<char> kCapabilityLines[] = {
      {"\x01" "Does write CD-R media", kCapCdR},
      {"\x01" "Does write CD-RW media", kCapCdRw},
      {"\x01" "Does write DVD-R media", kCapDvdR},
      {"\x01" "Does write DVD-RAM media", kCapDvdRam},
      {"\x01" "Does write DVD-ROM media", kCapDvdRom},
  };
  // The count has to follow the table above when an entry is added or removed.
  identity.capabilities |= matchLinesFlags(lines, kCapabilityLines, 5);
  TextPieceList<char> captures;
  // A line fills at most one field, and when several lines give the same field the last one wins.
  // Fields that no line mentions keep what the caller put there.
  for (uint32_t i = 0; i < lines.getCount(); ++i) {
    const TextPieceA& line = *lines.at(i);
    if (lineMatches(line, "Vendor_info\x02:\x02'\x11'", &captures)) {
      copyCollapsed(identity.vendor, sizeof identity.vendor, *captures.at(0), false);
    } else if (lineMatches(line, "Identifikation\x02:\x02'\x11'", &captures)) {
      copyCollapsed(identity.product, sizeof identity.product, *captures.at(0), false);
    } else if (lineMatches(line, "Revision\x02:\x02'\x11'", &captures)) {
      copyCollapsed(identity.revision, sizeof identity.revision, *captures.at(0), false);
    } else if (lineMatches(line, "\x01" "Maximum write speed:\x02\x13 kB/s", &captures)) {
      identity.maxWriteSpeed = digitsValue(*captures.at(0));
    }
  }
}

bool readScanLines(const TextPieceList<char>& lines, CADynArray<RecorderAddress>& addresses) {
  TextPieceList<char> captures;
  for (uint32_t i = 0; i < lines.getCount(); ++i) {
    // The capture count is checked before the captures are read by index. Lines that do not fit
    // are skipped, so headings and empty slots do no harm.
    if (!lineMatches(*lines.at(i), "\x02\x13,\x13,\x13\x01" "CD-ROM", &captures) ||
        captures.getCount() != 3) {
      continue;
    }
    const uint32_t bus = digitsValue(*captures.at(0));
    const uint32_t target = digitsValue(*captures.at(1));
    const uint32_t lun = digitsValue(*captures.at(2));
    // An address no byte holds names no device the tool could open again.
    if (bus > 255 || target > 255 || lun > 255) continue;
    const RecorderAddress address = {uint8_t(bus), uint8_t(target), uint8_t(lun)};
    // The list is not cleared here: addresses are added behind those already in it, and they stay
    // there when a later append fails.
    if (!addresses.append(address)) return false;
  }
  return true;
}

void readAtipLines(const TextPieceList<char>& lines, AtipReading& reading) {
  // The walk collects what the lines say in whatever order they come; conclusions that need
  // several lines together wait until after the loop.
  reading = AtipReading{false, false, false, false, 0, kUnknown};
  bool layerSeen = false;
  bool blankCapacity = false;
  uint32_t layer = 0;
  uint32_t rzoneLines = 0;
  TextPieceList<char> captures;
  for (uint32_t i = 0; i < lines.getCount(); ++i) {
    const TextPieceA& line = *lines.at(i);
    if (lineMatches(line, "\x01" "No disk", nullptr)) {
      // Resets what earlier lines had set, so the result does not depend on where in the output
      // this line stands.
      reading = AtipReading{true, false, false, false, 0, kUnknown};
      return;
    }
    if (lineMatches(line, "ATIP", nullptr)) reading.blankTest = true;
    if (lineMatches(line, "\x01" "Is erasable", nullptr)) reading.flags |= kMediaRewritable;
    if (lineMatches(line, "\x01" "ATIP start of lead out: \x13", &captures)) {
      reading.capacity = digitsValue(*captures.at(0));
    }
    if (lineMatches(line, "book type:\x11", &captures)) {
      char type[8];
      copyCollapsed(type, sizeof type, *captures.at(0), true);
      // Seven characters are kept, just enough for "DVD-RAM". The first five choose the family and
      // the sixth the kind: 'A' for DVD-RAM, 'O' for DVD-ROM, 'W' for DVD-RW. A name of exactly
      // five characters has its terminator here, which counts as no letter and so means the plain
      // write-once kind.
      const char sixth = type[5];
      if (compareText(type, "DVD-R", 5) == 0) {
        reading.dvd = true;
        if (!isAlphaChar(sixth)) {
          reading.flags |= kMediaDvdMinusR;
          reading.blankTest = true;
        } else if (sixth == 'A') {
          reading.flags |= kMediaDvdRam;
        } else if (sixth == 'O') {
          reading.flags |= kMediaDvdRom;
        } else if (sixth == 'W') {
          reading.flags |= kMediaDvdMinusR | kMediaRewritable;
          reading.blankTest = true;
        }
      } else if (compareText(type, "DVD+R", 5) == 0) {
        reading.dvd = true;
        if (sixth == 'W') {
          reading.flags |= kMediaDvdPlusR | kMediaRewritable | kMediaAppendable;
          reading.blankTest = true;
        } else {
          reading.flags |= kMediaDvdPlusR;
          // As with DVD-R, only a sixth character that is no letter asks for the blank test;
          // another letter still gets the DVD+R flag but no test.
          if (!isAlphaChar(sixth)) reading.blankTest = true;
        }
      }
    }
    if (lineMatches(line, "layer type:\x01(\x13)", &captures)) {
      layerSeen = true;
      // Only stored here, because the book type takes precedence and may stand on a later line.
      layer = digitsValue(*captures.at(0));
      reading.dvd = true;
    }
    if (lineMatches(line, "rzone size:\x02\x13", &captures)) {
      reading.rzoneSeen = true;
      // The first such line is only noted. From the second on each one replaces the capacity, so
      // with three lines the third counts.
      if (++rzoneLines >= 2) reading.capacity = digitsValue(*captures.at(0));
    }
    // The line occurs with and without a hexadecimal field, hence two patterns; the size is the
    // first capture in both.
    if (lineMatches(line, "\x02\x13\x02\x13\x02" "0x\x13\x02" "Unformated or Blank Media",
                    &captures) ||
        lineMatches(line, "\x02\x13\x02\x13\x02" "Unformated or Blank Media", &captures)) {
      reading.capacity = digitsValue(*captures.at(0));
      // Marks this size as usable in full, which keeps the reserved sectors from being taken off
      // after the walk.
      blankCapacity = true;
    }
  }
  if (layerSeen) {
    // The layer type decides the kind of DVD only where the masked flag bits are still clear. Bit
    // 1 suggests a DVD-ROM; bits 2 and 4 replace that by DVD-R and, whatever the book type said,
    // ask for the blank test.
    if ((layer & 1) && !(reading.flags & 0xF0)) reading.flags |= kMediaDvdRom;
    if (layer & 6) {
      if (!(reading.flags & 0xE0)) {
        reading.flags = (reading.flags & ~uint32_t(kMediaDvdRom)) | kMediaDvdMinusR;
      }
      reading.blankTest = true;
    }
  }
  // A DVD reported with 2298496 sectors is left with 2297472. One with 1024 or fewer would reach
  // zero or wrap around, so it becomes unknown and takes the default below. CD sizes are not
  // reduced.
  if (reading.dvd && !blankCapacity && reading.capacity != kUnknown) {
    reading.capacity =
        reading.capacity > kDvdReservedSectors ? reading.capacity - kDvdReservedSectors : kUnknown;
  }
  // Comes after the deduction, so the assumed capacities are used as they stand.
  if (reading.capacity == kUnknown) {
    reading.capacity = reading.dvd ? kDefaultDvdCapacity : kDefaultCdCapacity;
  }
  reading.flags |= kMediaPresent;
}

bool readMultisessionLines(const TextPieceList<char>& lines, uint32_t& lastSessionStart,
                           uint32_t& nextWritable) {
  TextPieceList<char> captures;
  for (uint32_t i = 0; i < lines.getCount(); ++i) {
    const TextPieceA& line = *lines.at(i);
    // Tested before the number pair on each line, so an error printed ahead of the pair makes the
    // call fail, while one printed after it is not looked at. On false both outputs keep their old
    // values.
    if (isToolErrorLine(line)) return false;
    if (lineMatches(line, "\x13,\x13", &captures)) {
      lastSessionStart = digitsValue(*captures.at(0));
      nextWritable = digitsValue(*captures.at(1));
      return true;
    }
  }
  return false;
}

bool linesHaveToolError(const TextPieceList<char>& lines) {
  for (uint32_t i = 0; i < lines.getCount(); ++i) {
    if (isToolErrorLine(*lines.at(i))) return true;
  }
  return false;
}

bool recorderNamesMatch(const char* vendor, const char* product, const char* revision,
                        const OpticalDriveRecord& record) {
  // Three empty names would otherwise equal a drive record whose names are empty as well, and tie
  // the recorder to an arbitrary drive.
  if (!vendor[0] && !product[0] && !revision[0]) return false;
  // All three names have to agree. Comparing by prefix lets a product name of up to 21 characters
  // match the record's, which holds 16 at most.
  return prefixEqual(vendor, record.vendor) && prefixEqual(product, record.product) &&
         prefixEqual(revision, record.revision);
}

// --- Command lines -------------------------------------------------------------------

bool formatScanCommand(wchar_t* out, const wchar_t* folder) {
  return finishCommand(out, safeFormat(out, kRecorderCommandUnits, L"\"%s/%s\" -scanbus", folder,
                                       kRecorderProgram));
}

bool formatRecorderCommand(wchar_t* out, const wchar_t* folder, const RecorderAddress& address,
                           const wchar_t* arguments) {
  return finishCommand(out, safeFormat(out, kRecorderCommandUnits, L"\"%s/%s\" -dev=%d,%d,%d %s",
                                       folder, kRecorderProgram, address.bus, address.target,
                                       address.lun, arguments));
}

bool formatSecondToolCommand(wchar_t* out, const wchar_t* folder, const wchar_t* arguments) {
  return finishCommand(out, safeFormat(out, kRecorderCommandUnits, L"\"%s/%s\" %s", folder,
                                       kDvdRecorderProgram, arguments));
}

bool formatCdWriteCommand(wchar_t* out, const wchar_t* folder, const RecorderAddress& address,
                          const DiscWriteRequest& request, const wchar_t* imagePath) {
  // Set first because the refusal below returns without passing finishCommand, and callers are
  // promised an empty text on false.
  out[0] = 0;
  if (request.multisessionStart != 0) return false;
  int32_t length = 0;
  bool ok = appendCommand(out, length, L"\"%s/%s\" -v", folder, kRecorderProgram);
  // The maximum speed is the recorder's own choice.
  if (ok && request.speed != 0) {
    // A speed of 0 in the request adds no option at all, so -1 is what a caller passes to have 0
    // itself sent to the tool.
    ok = appendCommand(out, length, L" speed=%d", request.speed == -1 ? 0 : request.speed);
  }
  ok = ok && appendCommand(out, length, L" -dev=%d,%d,%d gracetime=2 driveropts=burnfree",
                           address.bus, address.target, address.lun);
  if (ok) {
    // Disc-at-once needs the length in advance: a track size of 1000 gives "tsize=1000s", counted
    // in sectors. Without a size the track is written track-at-once.
    ok = request.trackSize ? appendCommand(out, length, L" -dao tsize=%us", request.trackSize)
                           : appendCommand(out, length, L" -tao");
  }
  if (ok && request.leaveOpen) ok = appendCommand(out, length, L"  -multi");
  if (ok) {
    // The lone dash makes the tool read the image from its standard input, which writeData then
    // feeds.
    ok = imagePath && imagePath[0] ? appendCommand(out, length, L" -data \"%s\"", imagePath)
                                   : appendCommand(out, length, L" -data -");
  }
  // After a failed append the buffer still holds the options that did fit; passing -1 makes
  // finishCommand empty it.
  return finishCommand(out, ok ? length : -1);
}

bool formatDvdWriteCommand(wchar_t* out, const wchar_t* folder, wchar_t driveLetter,
                           const DiscWriteRequest& request, const wchar_t* imagePath) {
  out[0] = 0;
  // The track size is part of the fixed options and the drive letter names the target, so neither
  // has a form that leaves it out.
  if (request.trackSize == 0 || !driveLetter) return false;
  int32_t length = 0;
  bool ok = appendCommand(
      out, length, L"\"%s/%s\" -use-the-force-luke=4gms,appendable,noread,notray,tty,tracksize=%u",
      folder, kDvdRecorderProgram, request.trackSize);
  if (ok && request.speed != 0) {
    ok = appendCommand(out, length, L" -speed=%d", request.speed == -1 ? 1 : request.speed);
  }
  if (ok) {
    // Adding to a disc needs the start of the new session, while -Z begins a disc afresh. For
    // drive E, a start of 50000 and no image the command ends in " -C 16,50000 -M E:=-".
    ok = request.multisessionStart
             ? appendCommand(out, length, L" -C 16,%u -M", request.multisessionStart)
             : appendCommand(out, length, L" -Z");
  }
  if (ok) {
    ok = imagePath && imagePath[0]
             ? appendCommand(out, length, L" %c:=\"%s\"", driveLetter, imagePath)
             : appendCommand(out, length, L" %c:=-", driveLetter);
  }
  return finishCommand(out, ok ? length : -1);
}

uint32_t computeWriteTime(uint32_t sectors, uint64_t speedKBs) {
  // Keeps the division below from dividing by zero. For 333000 sectors at 7200 KB/s the result is
  // 681984000000 / 7372800 = 92500 ms.
  if (speedKBs == 0) return 0;
  // sectors x 2,048,000 stays within 64 bits for every 32-bit count.
  const uint64_t ms = uint64_t(sectors) * 2048000u / (speedKBs * 1024u);
  return ms < kUnknown ? uint32_t(ms) : kUnknown;
}

bool runRecorderCommand(const wchar_t* commandLine, CADynArray<char>& output,
                        uint32_t silenceLimitMs, uint32_t* exitCode) {
  // Set beforehand so the caller's variable has a defined value even when no exit code can be read
  // later.
  if (exitCode) *exitCode = ERROR_INVALID_PARAMETER;
  ChildProcess child;
  if (child.start(commandLine, nullptr, kChildPipes, 0) != 0) {
    if (exitCode) *exitCode = child.error();
    return false;
  }
  // A tool that asks a question then reads the end of its input and does not wait for an answer
  // nobody gives.
  child.closeInput();
  const bool ended = collectUntilEnd(child, output, silenceLimitMs, exitCode, nullptr, nullptr);
  child.close();
  // True says only that the tool came to its end. Whether it did its work has to be judged from
  // its exit code or its lines. The output is added behind what the buffer already held.
  return ended;
}

// --- The writer ------------------------------------------------------------------------

CZCdRecordWriter::CZCdRecordWriter(const wchar_t* toolFolder, uint8_t bus, uint8_t target,
                                   uint8_t lun)
    : toolFolder_(toolFolder),
      address_{bus, target, lun},
      process_(nullptr),
      imageGiven_(0),
      imageWriter_(nullptr),
      request_{},
      holdingToolLock_(false),
      writeActive_(false),
      silenceLimitMs_(kRecorderSilenceLimitMs),
      exitCode_(0) {
  commandLine_[0] = 0;
  imagePath_[0] = 0;
  if (!toolFolder_ || !toolFolder_[0]) return;
  CZCdInternalWriter::LockHolder hold(toolLock_);
  if (!runRecorderTool(L"-prcap", false, false)) return;
  // Starts with the present speed because the reader leaves that field alone when no line gives
  // one; the copy back below then changes nothing.
  RecorderIdentity identity = {0, maxWriteSpeed, {}, {}, {}};
  readRecorderIdentity(lines_, identity);
  capabilities = identity.capabilities;
  maxWriteSpeed = identity.maxWriteSpeed;
  copyText(vendor, identity.vendor, sizeof vendor);
  copyText(product, identity.product, sizeof product);
  copyText(revision, identity.revision, sizeof revision);
}

CZCdRecordWriter::~CZCdRecordWriter() {
  // A write still running is abandoned with its tool.
  if (process_) {
    // The tool is ended before the temporary image goes, since it may still be reading that file.
    terminateChild(*process_);
    process_->close();
    delete process_;
  }
  dropTemporaryImage();
}

// The destructor is private, so an owner ends a writer through this call. The object must come
// from new, and nothing of it may be used afterwards.
void CZCdRecordWriter::destroy() { delete this; }

void CZCdRecordWriter::detectTools() {
  if (!toolFolder_ || !toolFolder_[0]) return;
  wchar_t path[kRecorderCommandUnits];
  const int32_t n =
      safeFormat(path, kRecorderCommandUnits, L"%s/%s", toolFolder_, kDvdRecorderProgram);
  // A path that was cut or failed to format is not looked up. The bit is only ever set here, never
  // taken back, and DVD writes are refused without it.
  if (n > 0 && uint32_t(n) < kRecorderCommandUnits && statPath(path) == 0) {
    capabilities |= kCapSecondTool;
  }
}

void CZCdRecordWriter::splitOutput() {
  // The whole buffer is split again each time, not just the new part, because a read can end in
  // the middle of a line that the next read completes.
  const TextPieceA text = {toolOutput_.getData(), int32_t(toolOutput_.getCount())};
  if (!splitLines(lines_, text)) lines_.clear();
  // An empty output splits into one empty piece; no line there.
  if (lines_.getCount() == 1 && lines_.at(0)->length == 0) lines_.clear();
}

// Takes no lock itself: the methods here that call it hold toolLock_, since it overwrites the
// shared command line, output, lines and exit code.
bool CZCdRecordWriter::runRecorderTool(const wchar_t* arguments, bool secondTool,
                                       bool keepOutput) {
  if (!keepOutput) toolOutput_.clear();
  lines_.clear();
  bool ok = toolFolder_ && toolFolder_[0];
  if (ok && secondTool) {
    ok = (capabilities & kCapSecondTool) &&
         formatSecondToolCommand(commandLine_, toolFolder_, arguments);
  } else if (ok) {
    ok = formatRecorderCommand(commandLine_, toolFolder_, address_, arguments);
  }
  ok = ok && runRecorderCommand(commandLine_, toolOutput_, silenceLimitMs_, &exitCode_);
  // Done after a failure as well, so what a tool printed before it was ended can still be
  // examined.
  splitOutput();
  return ok;
}

bool CZCdRecordWriter::outputHasNoError() { return !linesHaveToolError(lines_); }

bool CZCdRecordWriter::driveHoldsData() {
  // The device name starts with the drive letter; without one there is no volume to open, and the
  // medium counts as holding no data.
  const wchar_t letter = deviceName[0];
  if (!letter) return false;
  const wchar_t path[] = {L'\\', L'\\', L'.', L'\\', letter, L':', 0};
  OsFile drive;
  if (!drive.open(path, kOpenRead)) return false;
  uint8_t sector[kSectorBytes];
  // Sector 16, at byte 32768, is where ISO 9660 places its first volume descriptor. A drive that
  // cannot be opened and a short read both count as no data.
  uint64_t offset = 16 * kSectorBytes;
  if (drive.readAt(sector, kSectorBytes, &offset) != kSectorBytes) return false;
  for (uint8_t byte : sector) {
    if (byte) return true;
  }
  return false;
}

bool CZCdRecordWriter::getMediaInfo(DiscMediaInfo& info) {
  CZCdInternalWriter::LockHolder hold(toolLock_);
  info.flags = 0;
  // Set before the first possible return, so a failed call and an empty drive both leave defined
  // values.
  info.capacity = info.lastSessionStart = info.nextWritable = kUnknown;
  // A write holds the tool; its medium is busy.
  if (process_) return false;
  if (!runRecorderTool(L"-atip", false, false)) return false;
  AtipReading reading;
  readAtipLines(lines_, reading);
  // An empty drive is a successful answer: true with no flags, so kMediaPresent is what callers
  // have to test.
  if (reading.noDisk) return true;
  info.flags = reading.flags;
  info.capacity = reading.capacity;

  // Each later call's output goes behind the earlier, under a heading.
  auto runKept = [this](const char* heading, const wchar_t* arguments, TextPieceList<char>& out) {
    // The start of the new lines is taken after the heading is in place, so the list handed out
    // covers this one call. An error text left by an earlier call then cannot spoil its verdict,
    // while getToolOutput still shows everything.
    const uint32_t start = toolOutput_.getCount();
    toolOutput_.insert(heading, start, uint32_t(textLength(heading)));
    const uint32_t from = toolOutput_.getCount();
    const bool ran = runRecorderTool(arguments, false, true);
    const TextPieceA added = {toolOutput_.getData() + from,
                              int32_t(toolOutput_.getCount() - from)};
    if (!splitLines(out, added)) out.clear();
    return ran;
  };
  bool sessionsSeen = false;
  if (!reading.dvd) {
    TextPieceList<char> sessionLines;
    if (!runKept("\n*[-immed -msinfo]\n", L"-immed -msinfo", sessionLines)) return false;
    uint32_t last = 0;
    uint32_t next = 0;
    // A session pair proves that the CD has been written and can be continued. It also settles the
    // blank question, so the test below is skipped.
    if (readMultisessionLines(sessionLines, last, next)) {
      sessionsSeen = true;
      info.lastSessionStart = last;
      info.nextWritable = next;
      info.flags |= kMediaAppendable;
    }
  }
  // Both bits are needed: a DVD-RW is rewritable too, but carries the DVD-R flag and is tested
  // through its table of contents.
  const bool plusRw = (info.flags & (kMediaDvdPlusR | kMediaRewritable)) ==
                      (kMediaDvdPlusR | kMediaRewritable);
  // A DVD+RW tells nothing of its contents: its first volume descriptor does.
  const bool written = reading.dvd && plusRw && reading.rzoneSeen && driveHoldsData();
  if (reading.blankTest && !sessionsSeen) {
    bool blank;
    if (reading.dvd && plusRw) {
      // Also blank when no recording zone was reported, as the drive is then not read at all.
      blank = !written;
    } else {
      TextPieceList<char> tocLines;
      // A blank disc has no table of contents to show, so a failed call or an error line is taken
      // as the sign of one.
      blank = !runKept("\n*[-toc]\n", L"-toc", tocLines) || linesHaveToolError(tocLines);
    }
    if (blank) {
      info.flags |= kMediaAppendable | kMediaBlank;
      info.lastSessionStart = kUnknown;
      // On a blank medium writing starts at sector 0, and there is no earlier session to name.
      info.nextWritable = 0;
    }
  }
  // While an image is being built, the sessions are those of the image and not of the disc. An
  // image that already holds data also takes the blank mark away.
  if (imageWriter_) {
    DiscMediaInfo image;
    if (imageWriter_->getMediaInfo(image)) {
      info.lastSessionStart = image.lastSessionStart;
      info.nextWritable = image.nextWritable;
      if (!(image.flags & kMediaBlank)) info.flags &= ~uint32_t(kMediaBlank);
    }
  }
  return true;
}

bool CZCdRecordWriter::loadMedia(bool keepOutput) {
  CZCdInternalWriter::LockHolder hold(toolLock_);
  // The lock alone does not keep this out: a Windows critical section lets its owning thread enter
  // again, so the thread that runs a write would get through.
  if (process_) return false;
  return runRecorderTool(L"-load", false, keepOutput) && outputHasNoError();
}

bool CZCdRecordWriter::ejectMedia(bool keepOutput) {
  CZCdInternalWriter::LockHolder hold(toolLock_);
  if (process_) return false;
  return runRecorderTool(L"-eject", false, keepOutput) && outputHasNoError();
}

bool CZCdRecordWriter::blankMedia() {
  CZCdInternalWriter::LockHolder hold(toolLock_);
  if (process_) return false;
  // Both tests are needed, because a tool can run to its end and still have printed an error.
  if (runRecorderTool(L"-force blank=fast", false, false) && outputHasNoError()) return true;
  // Some media know only the full blanking. The output of both calls stays,
  // but only the second one's lines judge the second call.
  const uint32_t from = toolOutput_.getCount();
  if (!runRecorderTool(L"-force blank=all", false, true)) return false;
  TextPieceList<char> added;
  if (!splitLines(added, TextPieceA{toolOutput_.getData() + from,
                                    int32_t(toolOutput_.getCount() - from)})) {
    return false;
  }
  return !linesHaveToolError(added);
}

void CZCdRecordWriter::computeWriteTimes(const DiscWriteRequest& request, uint32_t speedKBs) {
  const uint32_t writeTime = computeWriteTime(request.imageSectors, speedKBs);
  // With a temporary folder the image is built first and written afterwards, so the two times
  // stand in separate phases.
  if (request.tempFolder[0]) {
    setPhaseDuration(kPhaseBuildImage, request.buildTimeMs);
    setPhaseDuration(kPhaseData, writeTime);
  } else {
    // Building and writing run side by side here, so the slower sets the pace: 92500 ms of writing
    // against 120000 ms of building gives 120000 ms.
    setPhaseDuration(kPhaseData, writeTime > request.buildTimeMs ? writeTime : request.buildTimeMs);
  }
}

uint32_t CZCdRecordWriter::estimateWrite(const DiscWriteRequest& request) {
  startPhases(request);
  uint8_t style = request.style;
  // A DVD request that names neither style is estimated like style 0x40. Only the local copy
  // changes; the request keeps its style.
  if (request.kind == kRequestDvd && !(style & 0xC0)) style = 0x40;
  // A first session of this style carries the largest fixed share, 2000 + 38000 + 180000 = 220000
  // ms. A later one falls to the next case with 11000 ms.
  if ((style & 0x40) && request.multisessionStart == 0) {
    setPhaseDuration(kPhaseStart, 2000);
    setPhaseDuration(kPhaseFormat, 38000);
    setPhaseDuration(kPhaseFinish, 180000);
  } else if (style & 0xC0) {
    setPhaseDuration(kPhaseStart, 1000);
    setPhaseDuration(kPhaseFinish, 10000);
  } else {
    setPhaseDuration(kPhaseStart, 4500);
    setPhaseDuration(kPhaseFinish, 12900);
  }
  // The estimate uses the recorder's maximum speed, not the speed in the request. While that
  // maximum is 0, the write time comes out as 0.
  computeWriteTimes(request, maxWriteSpeed);
  return estimatedDuration();
}

bool CZCdRecordWriter::formatWriteCommand(bool withImage) {
  const wchar_t* image = withImage ? imagePath_ : nullptr;
  if (request_.kind == kRequestDvd) {
    return formatDvdWriteCommand(commandLine_, toolFolder_, deviceName[0], request_, image);
  }
  return formatCdWriteCommand(commandLine_, toolFolder_, address_, request_, image);
}

void CZCdRecordWriter::followOutput() {
  splitOutput();
  updatePhasesFromOutput(lines_, request_.imageSectors);
}

bool CZCdRecordWriter::endWrite(bool ok) {
  // Each way out of a begun write passes here, so the flag, the last phase and the lock change
  // together.
  writeActive_ = false;
  enterPhase(kPhaseDone);
  if (holdingToolLock_) {
    // Cleared before leaving, because another thread may enter at once and set it for its own
    // write. A write whose image is still being built does not hold the lock, and the flag keeps
    // it from being left twice.
    holdingToolLock_ = false;
    toolLock_.leave();
  }
  return ok;
}

void CZCdRecordWriter::dropTemporaryImage() {
  // The image writer works on the file, so it goes first and the file after it. Clearing the path
  // and the pointer makes a repeated call do nothing.
  if (imageWriter_) {
    imageWriter_->destroy();
    imageWriter_ = nullptr;
  }
  // A file the caller supplied is left in place; only one named here is deleted.
  if (imagePath_[0] && !imageGiven_) deleteFile(imagePath_);
  imagePath_[0] = 0;
  imageGiven_ = 0;
}

bool CZCdRecordWriter::beginWrite(const DiscWriteRequest& request) {
  if (request.kind == kRequestDvd && !(capabilities & kCapSecondTool)) return false;
  if (request.kind != kRequestDvd && request.kind != kRequestCd) return false;
  if (!toolFolder_ || !toolFolder_[0]) return false;
  // Entered by hand and not through a holder, because a direct write keeps it beyond this call. A
  // critical section belongs to a thread, so the same thread has to carry the write to its end.
  toolLock_.enter();
  toolOutput_.clear();
  lines_.clear();
  // Left directly and not through endWrite, which would clear the state of the write that is
  // already running.
  if (process_ || writeActive_) {
    toolLock_.leave();
    return false;
  }
  holdingToolLock_ = true;
  writeActive_ = true;
  request_ = request;
  estimateWrite(request_);
  imagePath_[0] = 0;
  // With reserved set, tempFolder is not a folder but the path of the image file itself.
  imageGiven_ = request.reserved && request.tempFolder[0];
  if (imageGiven_) {
    if (safeFormat(imagePath_, kRecorderImagePathUnits, L"%s", request.tempFolder) < 0) {
      imagePath_[0] = 0;
      imageGiven_ = 0;
      return endWrite(false);
    }
  } else if (request.tempFolder[0] &&
             !findFreeTempName(request.tempFolder, imagePath_, kRecorderImagePathUnits,
                               textConvAnsi, L".iso", L"svburn")) {
    return endWrite(false);
  }
  // Also serves as an early check: a request that the command builders refuse, such as a DVD
  // without a track size, fails before an image is built for it.
  if (!formatWriteCommand(imagePath_[0] != 0)) {
    dropTemporaryImage();
    return endWrite(false);
  }
  if (!imagePath_[0]) return startRecorder();

  // The image is built in a file first, which the recorder then writes at
  // its own pace; the tool is not needed meanwhile.
  imageWriter_ = new (std::nothrow) CZCdVirtualWriter(
      imageGiven_ ? kVirtualUnlimited : kVirtualUnlimited | kVirtualBlank, 0, imagePath_, 0,
      nullptr);
  capabilities |= kCapThroughFile;
  // From here getMediaInfo, loadMedia and the like may run the tool during the build; finishWrite
  // takes the lock again before it starts the recorder.
  holdingToolLock_ = false;
  toolLock_.leave();
  if (!imageWriter_ || !imageWriter_->beginWrite(request_)) {
    capabilities &= ~uint32_t(kCapThroughFile);
    dropTemporaryImage();
    return endWrite(false);
  }
  enterPhase(kPhaseBuildImage);
  return true;
}

bool CZCdRecordWriter::startRecorder() {
  // Expects commandLine_ to be filled and the lock to be held. On failure it ends the whole write
  // itself, so the caller has no lock left to release.
  process_ = new (std::nothrow) ChildProcess();
  if (!process_ || process_->start(commandLine_, nullptr, kChildPipes, 0) != 0) {
    delete process_;
    process_ = nullptr;
    return endWrite(false);
  }
  // A tool that stops reading would block the feed for ever.
  process_->setInputStallLimit(silenceLimitMs_);
  const char* startLine =
      request_.kind == kRequestDvd ? "Total disc capacity" : "\x01" "Operation starts";
  uint32_t lastHeard = GetTickCount();
  for (;;) {
    const uint32_t got = process_->readOutput(toolOutput_, false);
    // The end is only asked for when a read brought nothing, so output still arriving is handled
    // first.
    const bool ended = !got && process_->wait(0, &exitCode_);
    // What a tool wrote before it ended counts: it may have done its whole
    // work before this loop looked.
    if (ended) drainEnded(*process_, toolOutput_);
    if (got || ended) {
      lastHeard = GetTickCount();
      followOutput();
      // Looked for before the start line: output that holds both counts as a failure.
      if (linesHaveToolError(lines_) ||
          anyLineMatches(lines_, "\x01" "Track \x03 has unknown length")) {
        break;
      }
      // Holds even for a tool that has already ended; its exit code is judged later in
      // endRecorder.
      if (anyLineMatches(lines_, startLine)) {
        enterPhase(kPhaseData);
        return true;
      }
    }
    if (ended) break;
    if (GetTickCount() - lastHeard >= silenceLimitMs_) break;
    if (!got) Sleep(kPollMs);
  }
  // A tool that reported its failure ends by itself soon; its last words
  // belong to the output.
  collectUntilEnd(*process_, toolOutput_, silenceLimitMs_, &exitCode_, nullptr, nullptr);
  splitOutput();
  process_->close();
  delete process_;
  process_ = nullptr;
  return endWrite(false);
}

bool CZCdRecordWriter::writeData(const void* bytes, uint32_t count) {
  if (!writeActive_) return false;
  if (imageWriter_) {
    if (imageWriter_->writeData(bytes, count)) return true;
    // The image writer has ended its own write.
    finishWrite(0);
    return false;
  }
  // Each failure from here on closes the write through finishWrite, which collects the tool's last
  // output and releases the lock. A finishWrite the caller makes afterwards finds no active write
  // and returns false.
  if (!process_ || !bytes || process_->wait(0, &exitCode_)) {
    finishWrite(0);
    return false;
  }
  // Output is taken before more data is sent, so an error the tool has already reported stops the
  // feed early.
  if (process_->readOutput(toolOutput_, false)) {
    followOutput();
    if (linesHaveToolError(lines_)) {
      finishWrite(0);
      return false;
    }
  }
  const uint32_t before = toolOutput_.getCount();
  const bool written = process_->writeInput(bytes, count, toolOutput_);
  // Output can also arrive while the data is being sent, so the phases are brought up to date
  // before the result is judged.
  if (toolOutput_.getCount() != before) followOutput();
  if (!written) {
    // A tool that took no input for the stall limit hangs: its end would
    // never come either.
    if (process_->inputError() == ERROR_TIMEOUT) process_->terminate(ERROR_TIMEOUT);
    finishWrite(0);
    return false;
  }
  return true;
}

bool CZCdRecordWriter::endRecorder() {
  // For an image sent through standard input this marks its end; without it the tool would wait
  // for more data and never finish.
  process_->closeInput();
  // The collector takes a plain function and a context pointer, so this static function passes the
  // call on to the writer.
  struct Follow {
    static void run(void* context) {
      CZCdRecordWriter* writer = static_cast<CZCdRecordWriter*>(context);
      writer->followOutput();
    }
  };
  const bool ended = collectUntilEnd(*process_, toolOutput_, silenceLimitMs_, &exitCode_,
                                     &Follow::run, this);
  process_->close();
  delete process_;
  process_ = nullptr;
  // The last output may have come without a callback, and the caller judges the result by these
  // lines.
  splitOutput();
  return ended && exitCode_ == 0;
}

bool CZCdRecordWriter::finishWrite(uint32_t) {
  if (!writeActive_) return false;
  if (imageWriter_) {
    const bool built = imageWriter_->finishWrite(0);
    request_.leaveOpen = 0;
    // The size of the finished image stands in for one the request did not give: 681984000 bytes
    // make 333000 sectors. Bytes beyond the last full sector are not counted.
    if (built && request_.trackSize == 0) {
      FileInfo file;
      if (statPath(imagePath_, &file) == 0) {
        const uint64_t sectors = file.size / kSectorBytes;
        request_.trackSize = sectors < kUnknown ? uint32_t(sectors) : kUnknown;
      }
    }
    // Waits here if another thread is using the tool. The flag is set with it, so endWrite knows
    // that there is a lock to release.
    toolLock_.enter();
    holdingToolLock_ = true;
    capabilities &= ~uint32_t(kCapThroughFile);
    // The command is built anew: the track size and leaveOpen may have changed, and calls made
    // during the build have reused the buffer. When startRecorder fails it has already released
    // the lock, and the second endWrite leaves it alone.
    if (!built || request_.trackSize == 0 || !formatWriteCommand(true) || !startRecorder()) {
      dropTemporaryImage();
      return endWrite(false);
    }
  } else if (process_) {
    enterPhase(kPhaseFinish);
  } else {
    return endWrite(false);
  }
  // The recorder has to end before the image is dropped, as it reads from that file.
  const bool ended = endRecorder();
  dropTemporaryImage();
  // Needs both signs: exit code 0 and no error line in the whole output.
  return endWrite(ended && outputHasNoError());
}

uint32_t CZCdRecordWriter::getToolOutputLength() {
  CZCdInternalWriter::LockHolder hold(toolLock_);
  const uint32_t length = toolOutput_.getCount();
  // Counts the terminator, so 100 bytes of output ask for a buffer of 101; 0 means there is
  // nothing to fetch.
  return length ? length + 1 : 0;
}

bool CZCdRecordWriter::getToolOutput(char* buffer, uint32_t size) {
  CZCdInternalWriter::LockHolder hold(toolLock_);
  const uint32_t length = toolOutput_.getCount();
  // A buffer that is too small is refused, not filled in part. The lock is free between asking for
  // the length and this call, so the output may have grown and the caller may have to ask again.
  if (!buffer || size == 0 || size < length + 1) return false;
  if (length) memcpy(buffer, toolOutput_.getData(), length);
  buffer[length] = 0;
  return true;
}
