// The image-file writer on real files in a scratch folder: media
// information, load and blank, numbered images, writes with their padding,
// capacity and session rules, the replaced volume descriptors, the failure
// simulation and its output, and failed writes, flushes and opens.
#include "mediacreator/virtualwriter.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/scratch_folder.h"

namespace {

// Drives a CZCdVirtualWriter against real files and compares the resulting bytes, sizes, phases
// and error codes with values worked out by hand. A typical test builds a writer through
// makeWriter, fills a request, calls beginWrite, writeData and finishWrite in that order, then
// reads the image back. The writer holds a lock and an open file between begin and the end of the
// write, so after a failure the tests also probe that both were given up. That probe queries the
// media, which clears the tool output, so output has to be read before it. Sizes are mostly
// counted in sectors of kSector bytes.
constexpr uint32_t kSector = 2048;

// The writer is ended through its own destroy() rather than by delete. Resetting a WriterPtr is
// therefore also how a test abandons a write that is still running.
struct WriterDeleter {
  void operator()(CZCdVirtualWriter* writer) const { writer->destroy(); }
};
using WriterPtr = std::unique_ptr<CZCdVirtualWriter, WriterDeleter>;

// A capacity of 0 leaves the writer its default, which the media tests expect to be 333,000
// sectors for a CD and 2,270,000 for a DVD. Flags without kVirtualBlank keep an image that already
// lies at the path, so a reused path then means a later session.
WriterPtr makeWriter(uint32_t flags, const std::wstring& path, uint32_t capacity = 0,
                     const wchar_t* name = nullptr) {
  return WriterPtr(new CZCdVirtualWriter(flags, 0, path.c_str(), capacity, name));
}

// A multisessionStart of 0 means that no start is given: the writer begins at sector 0 for a
// missing image and behind the gap for an existing one. The build time must not be 0, because the
// estimate row of the tool output test takes a zero estimate as failure.
DiscWriteRequest request(uint32_t multisessionStart = 0, uint32_t kind = kRequestCd) {
  DiscWriteRequest r;
  memset(&r, 0, sizeof r);
  r.kind = kind;
  r.multisessionStart = multisessionStart;
  r.buildTimeMs = 600000;
  return r;
}

// The text returned on failure holds angle brackets, which Windows file names cannot contain, so
// it never equals an expected path.
std::wstring imagePath(const CZCdVirtualWriter& writer) {
  wchar_t buffer[kVirtualPathCapacity];
  if (!writer.getImagePath(buffer, kVirtualPathCapacity)) return L"<none>";
  return buffer;
}

// A missing file gives the largest 64-bit value, so it cannot pass for an empty one. The high half
// is widened before the shift; the test with an image above 4 GiB needs both halves.
uint64_t sizeOf(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return ~uint64_t(0);
  return (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// True when nobody holds the file open: it opens without sharing.
bool isClosed(const std::wstring& path) {
  // Share mode 0 makes the open fail while any other handle to the file exists. OPEN_EXISTING
  // makes it fail for a missing file too, so a true result also proves that the image is there.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

// True when another thread gets through the write lock within a second
// (getMediaInfo takes it).
bool writeLockIsFree(CZCdVirtualWriter& writer) {
  // The record lives on the heap because a blocked thread can outlast this function; a record on
  // the stack would be gone when the thread finally wakes and sets the event.
  struct Probe {
    CZCdVirtualWriter* writer;
    HANDLE done;
  };
  Probe* probe = new Probe{&writer, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::thread thread([probe] {
    DiscMediaInfo info;
    probe->writer->getMediaInfo(info);
    SetEvent(probe->done);
  });
  const bool free = WaitForSingleObject(probe->done, 1000) == WAIT_OBJECT_0;
  if (!free) {
    // The test has failed; the probe stays blocked and keeps its record.
    thread.detach();
    return false;
  }
  // The event only shows that the query returned; the thread may still be inside SetEvent. Joining
  // first keeps the handle and the record valid until it has ended.
  thread.join();
  CloseHandle(probe->done);
  delete probe;
  return true;
}

// A data sector: marker, then a fill byte.
std::string dataSector(const std::string& marker, char fill = '.') {
  // The replacement swaps as many bytes as the marker has, so the result stays exactly one sector
  // as long as the marker fits into it.
  std::string sector(kSector, fill);
  sector.replace(0, marker.size(), marker);
  return sector;
}

// A volume descriptor: type, "CD001", version 1, a marker in the volume
// identifier field.
std::string descriptor(uint8_t type, const std::string& marker) {
  // The rest of the sector stays zero, and the replacements keep its length at 2048. The marker is
  // what tells two descriptors of the same type apart when sessions are compared.
  std::string sector(kSector, '\0');
  sector[0] = char(type);
  sector.replace(1, 5, "CD001");
  sector[6] = 1;
  sector.replace(40, marker.size(), marker);
  return sector;
}

std::string zeros(uint64_t bytes) { return std::string(size_t(bytes), '\0'); }

// The term i >> 11 grows by one per 2048-byte sector. Without it all sectors would be equal, since
// 131 * 2048 is a multiple of 256, and a sector written to the wrong place would go unnoticed.
// With seed 1, byte 0 is 7 and byte 2048 is 8.
std::string pattern(size_t bytes, uint32_t seed) {
  std::string text(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) text[i] = char((i * 131 + seed * 7 + (i >> 11)) & 0xFF);
  return text;
}

// Sends the listed pieces in order and whatever is left as one last call; the pieces must not add
// up to more than the data. For 300,000 bytes in pieces of 1, 2047, 65536 and 100000, the last
// call carries 132,416.
bool writeAll(CZCdVirtualWriter& writer, const std::string& bytes,
              const std::vector<size_t>& pieces = {}) {
  size_t done = 0;
  for (size_t piece : pieces) {
    if (!writer.writeData(bytes.data() + done, uint32_t(piece))) return false;
    done += piece;
  }
  // Stops here when the pieces cover everything, because a call with length 0 would fail and end
  // the write.
  if (done == bytes.size()) return true;
  return writer.writeData(bytes.data() + done, uint32_t(bytes.size() - done));
}

// The reported length counts the terminator, so a buffer of just that size is enough and can be
// read as a C string. A failed copy returns a marker text, which keeps it apart from a writer
// without output.
std::string toolOutput(CZCdVirtualWriter& writer) {
  const uint32_t length = writer.getToolOutputLength();
  if (length == 0) return "";
  std::vector<char> buffer(length);
  if (!writer.getToolOutput(buffer.data(), length)) return "<failed>";
  return std::string(buffer.data());
}

// The output's lines, split at line feeds and carriage returns.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      // Empty lines are dropped, so a carriage return followed by a line feed splits only once.
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The phrase has to stand behind some other text on its line; a line that begins with it does not
// count, hence the test for a position above 0.
bool hasUnderrunLineAfterText(const std::string& output) {
  for (const std::string& line : linesOf(output)) {
    const size_t at = line.find("looks like a buffer underrun");
    if (at != std::string::npos && at > 0) return true;
  }
  return false;
}

// The framework builds a new fixture for each test, so tests do not see each other's images. Cases
// looped inside one test do share the folder and must delete or blank a reused path themselves.
// The folder outlives writers held in a test's local variables.
class VirtualWriter : public testing::Test {
 protected:
  ScratchFolder folder_{L"vwriter"};
};

// --- Construction and media information -----------------------------------------------

TEST_F(VirtualWriter, CommonFieldsDescribeTheEmulatedRecorder) {
  struct Case {
    uint32_t flags;
    const wchar_t* name;
    uint32_t capabilities;
    uint32_t speed;
  };
  const Case cases[] = {
      {0, nullptr, 0x36, 150},
      {kVirtualDvd, L"Images", 0x1F7, 1385},
      {kVirtualUnlimited | kVirtualNumbered, L"", 0x36, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    WriterPtr writer = makeWriter(c.flags, folder_.child(L"a.iso"), 0, c.name);
    EXPECT_EQ(writer->capabilities, c.capabilities);
    EXPECT_EQ(writer->maxWriteSpeed, c.speed);
    // A null name and an empty one must both give an empty device name; the choice here keeps the
    // comparison from reading a null pointer.
    EXPECT_EQ(std::wstring(writer->deviceName), c.name ? c.name : L"");
    EXPECT_EQ(std::string(writer->vendor), "QFSW");
    EXPECT_EQ(std::string(writer->product), "VirtualCDRW");
    EXPECT_EQ(std::string(writer->revision), "1.0");
    EXPECT_EQ(writer->getScsiBus(), 255);
    EXPECT_EQ(writer->getScsiTarget(), 255);
    EXPECT_EQ(writer->getScsiLun(), 255);
    EXPECT_EQ(writer->currentPhase(), int32_t(kPhaseDone));
    EXPECT_EQ(writer->getLastError(), 0u);
  }
}

TEST_F(VirtualWriter, LongDisplayNamesAreCutToTheDeviceName) {
  const std::wstring name(400, L'n');
  WriterPtr writer = makeWriter(0, folder_.child(L"a.iso"), 0, name.c_str());
  // Reading the field as a terminated string gives exactly 255 characters, so the cut has to leave
  // a terminator behind the last one.
  EXPECT_EQ(std::wstring(writer->deviceName), name.substr(0, 255));
}

TEST_F(VirtualWriter, AMissingImageIsABlankWritableMedium) {
  struct Case {
    uint32_t flags;
    uint32_t capacity;
    uint32_t mediaFlags;
    uint32_t reportedCapacity;
  };
  // present | rewritable, plus appendable | blank; a DVD adds DVD-RAM and
  // DVD+R. Capacities: 333,000 CD and 2,270,000 DVD sectors by default.
  const Case cases[] = {
      {0, 0, 0x0F, 333000},
      {kVirtualDvd, 0, 0xAF, 2270000},
      {kVirtualUnlimited, 0, 0x0F, 0xFFFFFFFF},
      {kVirtualDvd | kVirtualUnlimited, 0, 0xAF, 0xFFFFFFFF},
      {0, 10, 0x0F, 10},
      {kVirtualDvd, 10, 0xAF, 10},
      {kVirtualUnlimited, 10, 0x0F, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << " capacity " << c.capacity);
    WriterPtr writer = makeWriter(c.flags, folder_.child(L"missing.iso"), c.capacity);
    DiscMediaInfo info;
    // Filling the record first makes a field that the query leaves untouched show up as 0xABABABAB
    // instead of matching by chance.
    memset(&info, 0xAB, sizeof info);
    ASSERT_TRUE(writer->getMediaInfo(info));
    EXPECT_EQ(info.flags, c.mediaFlags);
    EXPECT_EQ(info.capacity, c.reportedCapacity);
    // All bits set stands for no session at all; an existing image reports 0 here instead.
    EXPECT_EQ(info.lastSessionStart, 0xFFFFFFFFu);
    EXPECT_EQ(info.nextWritable, 0u);
  }
}

TEST_F(VirtualWriter, AnExistingImageTakesOnlyALaterSession) {
  struct Case {
    size_t bytes;
    uint32_t flags;
    uint32_t capacity;
    uint32_t mediaFlags;
    uint32_t nextWritable;
  };
  // A later session starts 6902 sectors after the last whole sector.
  const Case cases[] = {
      {3 * kSector, 0, 0, 0x0B, 3 + 6902},
      {3 * kSector + 1000, 0, 0, 0x0B, 3 + 6902},
      {1000, 0, 0, 0x0B, 0},
      {0, 0, 0, 0x0B, 0},
      {3 * kSector, kVirtualDvd, 0, 0xAB, 3 + 6902},
      // No room left for the session: present but not appendable.
      {3 * kSector, 0, 10, 0x09, 3 + 6902},
      {3 * kSector, 0, 6905, 0x09, 6905},
      {3 * kSector, 0, 6906, 0x0B, 6905},
      {3 * kSector, kVirtualUnlimited, 10, 0x0B, 3 + 6902},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << " bytes, flags " << c.flags << ", capacity "
                                    << c.capacity);
    const std::wstring path = folder_.child(L"old.iso");
    ASSERT_TRUE(writeFileW(path, std::string(c.bytes, 'x')));
    WriterPtr writer = makeWriter(c.flags, path, c.capacity);
    DiscMediaInfo info;
    ASSERT_TRUE(writer->getMediaInfo(info));
    EXPECT_EQ(info.flags, c.mediaFlags);
    // Never writable from its start: a burner that wants a blank medium
    // refuses it.
    EXPECT_EQ(info.flags & kMediaBlank, 0u);
    EXPECT_EQ(info.lastSessionStart, 0u);
    EXPECT_EQ(info.nextWritable, c.nextWritable);
    EXPECT_TRUE(existsW(path));
  }
}

TEST_F(VirtualWriter, TheBlankFlagDeletesAnOldImageAtConstruction) {
  const std::wstring path = folder_.child(L"old.iso");
  for (uint32_t flags : {0u, uint32_t(kVirtualBlank)}) {
    SCOPED_TRACE(flags);
    ASSERT_TRUE(writeFileW(path, std::string(5 * kSector, 'x')));
    WriterPtr writer = makeWriter(flags, path);
    // Checked before the media query, so that the deletion can only come from the constructor.
    EXPECT_EQ(existsW(path), flags == 0);
    DiscMediaInfo info;
    ASSERT_TRUE(writer->getMediaInfo(info));
    EXPECT_EQ(info.flags, flags ? 0x0Fu : 0x0Bu);
  }
}

TEST_F(VirtualWriter, BlankDeletesTheImageAndFailsWhenItStays) {
  const std::wstring path = folder_.child(L"img.iso");
  WriterPtr writer = makeWriter(0, path);
  EXPECT_TRUE(writer->blankMedia());  // nothing to delete
  ASSERT_TRUE(writeFileW(path, "image"));
  EXPECT_TRUE(writer->blankMedia());
  EXPECT_FALSE(existsW(path));

  // A file someone holds open without delete sharing cannot go.
  ASSERT_TRUE(writeFileW(path, "image"));
  HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(writer->blankMedia());
  EXPECT_TRUE(existsW(path));
  CloseHandle(held);
  // The same writer succeeds once the handle is gone, so a failed blank must not leave it in a
  // state that refuses later ones.
  EXPECT_TRUE(writer->blankMedia());
}

// --- Image paths -----------------------------------------------------------------

TEST_F(VirtualWriter, NumberedImagesCountLoadsFromTheSecond) {
  struct Case {
    std::wstring path;
    uint32_t flags;
    int loads;
    std::wstring expected;
  };
  // The number is the count of loads plus one, put before the last dot of the file name, or at the
  // end if the name has none. A dot in a folder name does not count: dir.d\img becomes dir.d\img2.
  // Without the numbering flag, loads leave the path alone.
  const Case cases[] = {
      {L"img.iso", kVirtualNumbered, 0, L"img.iso"},
      {L"img.iso", kVirtualNumbered, 1, L"img2.iso"},
      {L"img.iso", kVirtualNumbered, 2, L"img3.iso"},
      {L"img.iso", kVirtualNumbered, 10, L"img11.iso"},
      {L"img", kVirtualNumbered, 1, L"img2"},
      {L"a.b.iso", kVirtualNumbered, 1, L"a.b2.iso"},
      {L"dir.d\\img", kVirtualNumbered, 1, L"dir.d\\img2"},
      {L"dir.d/img", kVirtualNumbered, 1, L"dir.d/img2"},
      {L"img.", kVirtualNumbered, 1, L"img2."},
      {L".iso", kVirtualNumbered, 1, L"2.iso"},
      {L"img.iso", 0, 3, L"img.iso"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.path.begin(), c.path.end()) << " loads "
                                    << c.loads);
    WriterPtr writer = makeWriter(c.flags, folder_.child(c.path));
    // No write runs here and some of the folders are never made, so loading has to succeed and
    // advance the number without an image being present.
    for (int i = 0; i < c.loads; ++i) EXPECT_TRUE(writer->loadMedia(false));
    EXPECT_EQ(imagePath(*writer), folder_.child(c.expected));
  }
}

TEST_F(VirtualWriter, ImagePathNeedsRoomForItsTerminator) {
  const std::wstring path = L"C:\\images\\disc.iso";
  WriterPtr writer = makeWriter(0, path);
  // The path has 18 characters, so the buffer of 19 holds it with its terminator. A capacity of 18
  // must fail and still leave an empty string rather than a cut path.
  std::vector<wchar_t> buffer(path.size() + 1, L'#');
  EXPECT_TRUE(writer->getImagePath(buffer.data(), uint32_t(buffer.size())));
  EXPECT_EQ(std::wstring(buffer.data()), path);
  EXPECT_FALSE(writer->getImagePath(buffer.data(), uint32_t(path.size())));
  EXPECT_EQ(buffer[0], 0);
  EXPECT_FALSE(writer->getImagePath(nullptr, 100));
  EXPECT_FALSE(writer->getImagePath(buffer.data(), 0));
}

TEST_F(VirtualWriter, NumberedBlankImagesAreDeletedAsTheyAreLoaded) {
  const std::wstring first = folder_.child(L"img.iso");
  const std::wstring second = folder_.child(L"img2.iso");
  const std::wstring third = folder_.child(L"img3.iso");
  for (const std::wstring& path : {first, second, third}) ASSERT_TRUE(writeFileW(path, "old"));
  // Construction blanks only the first image. The later ones must stay until a load reaches them,
  // since they may still be wanted.
  WriterPtr writer = makeWriter(kVirtualNumbered | kVirtualBlank, first);
  EXPECT_FALSE(existsW(first));
  EXPECT_TRUE(existsW(second));
  EXPECT_TRUE(writer->loadMedia(false));
  EXPECT_FALSE(existsW(second));
  EXPECT_TRUE(existsW(third));
  DiscMediaInfo info;
  ASSERT_TRUE(writer->getMediaInfo(info));
  EXPECT_EQ(info.flags, 0x0Fu);
  // Ejecting neither advances the number nor blanks anything, so the third image survives it.
  EXPECT_TRUE(writer->ejectMedia(false));
  EXPECT_TRUE(existsW(third));
}

// --- Writes ------------------------------------------------------------------------

TEST_F(VirtualWriter, AWriteMakesTheImageAndWalksThePhases) {
  const std::wstring path = folder_.child(L"new.iso");
  WriterPtr writer = makeWriter(kVirtualBlank, path);
  const std::string image = pattern(300000, 1);
  DiscWriteRequest r = request(0, kRequestCd);
  ASSERT_TRUE(writer->beginWrite(r));
  EXPECT_EQ(writer->currentPhase(), int32_t(kPhaseData));
  WriterProgress progress;
  writer->getProgress(progress);
  EXPECT_EQ(progress.requestKind, uint32_t(kRequestCd));
  EXPECT_EQ(progress.phase, int32_t(kPhaseData));
  // The data phase lasts as long as the image takes to build.
  EXPECT_EQ(progress.phaseEndTick - progress.phaseStartTick, r.buildTimeMs);
  EXPECT_EQ(progress.estimatedEndTick - progress.phaseStartTick, r.buildTimeMs);
  // The pieces deliberately ignore sector bounds, and 300,000 bytes are 146 sectors and 992 bytes.
  // The file must match exactly, so the writer may neither depend on whole sectors nor fill up the
  // last one.
  EXPECT_TRUE(writeAll(*writer, image, {1, 2047, 65536, 100000}));
  EXPECT_TRUE(writer->finishWrite(0));
  EXPECT_EQ(writer->currentPhase(), int32_t(kPhaseDone));
  EXPECT_EQ(writer->getLastError(), 0u);
  EXPECT_TRUE(isClosed(path));
  EXPECT_TRUE(writeLockIsFree(*writer));
  EXPECT_EQ(readFileW(path), image);
  EXPECT_FALSE(writer->finishWrite(0));
}

TEST_F(VirtualWriter, EstimateIsTheBuildTime) {
  struct Case {
    uint32_t buildTime;
    uint32_t expected;
  };
  // The model keeps every end within 2^31 - 1 ms of its phase start.
  const Case cases[] = {{0, 0}, {1, 1}, {12345, 12345}, {0x7FFFFFFF, 0x7FFFFFFF},
                        {0xFFFFFFFF, 0x7FFFFFFF}};
  WriterPtr writer = makeWriter(0, folder_.child(L"a.iso"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buildTime);
    DiscWriteRequest r = request(0, kRequestDvd);
    r.buildTimeMs = c.buildTime;
    EXPECT_EQ(writer->estimateWrite(r), c.expected);
    // Estimating moves the writer to the start phase although no write has begun; a newly made
    // writer is in the done phase.
    EXPECT_EQ(writer->currentPhase(), int32_t(kPhaseStart));
  }
}

TEST_F(VirtualWriter, OneWriteAtATime) {
  const std::wstring path = folder_.child(L"a.iso");
  WriterPtr writer = makeWriter(0, path);
  const std::string data = pattern(kSector, 2);
  EXPECT_FALSE(writer->writeData(data.data(), kSector));
  EXPECT_FALSE(writer->finishWrite(0));
  ASSERT_TRUE(writer->beginWrite(request()));
  // A second begin must return at once instead of waiting for the first write, which runs on this
  // same thread. It must also leave that write undisturbed, as the calls after it and the file
  // contents show.
  EXPECT_FALSE(writer->beginWrite(request()));
  EXPECT_TRUE(writer->writeData(data.data(), kSector));
  EXPECT_TRUE(writer->finishWrite(0));
  EXPECT_EQ(readFileW(path), data);
}

TEST_F(VirtualWriter, EmptyWritesEndTheWrite) {
  const std::string data = pattern(kSector, 3);
  for (int variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant);
    const std::wstring path = folder_.child(L"a.iso");
    // Both variants use one path. An image left by the first would make the second write start
    // behind the session gap, and the contents would no longer equal the data alone.
    DeleteFileW(path.c_str());
    WriterPtr writer = makeWriter(0, path);
    ASSERT_TRUE(writer->beginWrite(request()));
    ASSERT_TRUE(writer->writeData(data.data(), kSector));
    if (variant == 0) {
      EXPECT_FALSE(writer->writeData(nullptr, kSector));
    } else {
      EXPECT_FALSE(writer->writeData(data.data(), 0));
    }
    // The failed call finished the write: no finish is due.
    EXPECT_EQ(writer->currentPhase(), int32_t(kPhaseDone));
    EXPECT_FALSE(writer->finishWrite(0));
    EXPECT_TRUE(isClosed(path));
    EXPECT_TRUE(writeLockIsFree(*writer));
    EXPECT_EQ(readFileW(path), data);
  }
}

TEST_F(VirtualWriter, WritesStopAtTheCapacity) {
  struct Case {
    uint32_t flags;
    uint32_t capacity;
    std::vector<uint32_t> pieces;  // bytes per call
    size_t failingCall;            // pieces.size() when every call succeeds
    uint64_t finalSize;
  };
  // A call that crosses the limit stores what still fits and then fails: 9 and 2 sectors on a
  // medium of 10 leave 10. Filling the medium exactly is no failure; only the next byte is. The
  // unlimited medium takes all 16 sectors in spite of its capacity of 10.
  const Case cases[] = {
      {0, 10, {10 * kSector, 1}, 1, 10 * kSector},
      {0, 10, {9 * kSector, 2 * kSector}, 1, 10 * kSector},
      {0, 10, {5 * kSector, 5 * kSector}, 2, 10 * kSector},
      {0, 10, {11 * kSector}, 0, 10 * kSector},
      {kVirtualDvd, 3, {3 * kSector, 100}, 1, 3 * kSector},
      {kVirtualUnlimited, 10, {11 * kSector, 5 * kSector}, 2, 16 * kSector},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " flags " << c.flags
                                    << " first piece " << c.pieces[0]);
    const std::wstring path = folder_.child(L"cap.iso");
    WriterPtr writer = makeWriter(c.flags | kVirtualBlank, path, c.capacity);
    ASSERT_TRUE(writer->beginWrite(request()));
    size_t call = 0;
    for (; call < c.pieces.size(); ++call) {
      const std::string bytes = pattern(c.pieces[call], uint32_t(call));
      if (!writer->writeData(bytes.data(), c.pieces[call])) break;
    }
    // The loop breaks before counting the refused call, so the counter is the index of that call,
    // or the number of pieces when none was refused.
    EXPECT_EQ(call, c.failingCall);
    if (call < c.pieces.size()) {
      // The full medium closed the file and ended the write.
      EXPECT_EQ(writer->currentPhase(), int32_t(kPhaseDone));
      EXPECT_TRUE(isClosed(path));
      EXPECT_TRUE(writeLockIsFree(*writer));
      EXPECT_FALSE(writer->finishWrite(0));
    } else {
      EXPECT_TRUE(writer->finishWrite(0));
    }
    EXPECT_EQ(sizeOf(path), c.finalSize);
  }
}

TEST_F(VirtualWriter, ASessionBehindTheCapacityCannotBeWritten) {
  const std::wstring path = folder_.child(L"old.iso");
  ASSERT_TRUE(writeFileW(path, std::string(3 * kSector, 'o')));
  WriterPtr writer = makeWriter(0, path, 10);
  // The session would start at sector 6905, far past the capacity of 10, yet the begin succeeds.
  // The lack of room shows only at the first data call.
  ASSERT_TRUE(writer->beginWrite(request()));
  const std::string data = pattern(kSector, 4);
  EXPECT_FALSE(writer->writeData(data.data(), kSector));
  EXPECT_TRUE(isClosed(path));
  // The gap before the session was written; nothing of the session was.
  EXPECT_EQ(sizeOf(path), uint64_t(3 + 6902) * kSector);
}

TEST_F(VirtualWriter, AMultisessionStartPadsWithZeros) {
  struct Case {
    size_t existing;
    uint32_t start;
  };
  const Case cases[] = {{0, 20}, {3 * kSector, 20}, {3 * kSector + 7, 20}, {0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.existing << " bytes, start " << c.start);
    const std::wstring path = folder_.child(L"ms.iso");
    // The cases share one path, and those with nothing existing need the file to be missing, not
    // left over from the case before.
    DeleteFileW(path.c_str());
    const std::string old(c.existing, 'o');
    if (c.existing) {
      ASSERT_TRUE(writeFileW(path, old));
    }
    WriterPtr writer = makeWriter(0, path);
    ASSERT_TRUE(writer->beginWrite(request(c.start)));
    const std::string data = pattern(3 * kSector + 5, 5);
    EXPECT_TRUE(writeAll(*writer, data));
    EXPECT_TRUE(writer->finishWrite(0));
    // A given start replaces the usual gap of 6902 sectors. With 3 sectors and 7 bytes in place
    // and a start of 20, the zeros run from byte 6151 to byte 40960, which is 34,809 bytes; the
    // old partial sector is kept. The data ends 5 bytes into a sector and is not filled up.
    const std::string expected = old + zeros(uint64_t(c.start) * kSector - c.existing) + data;
    EXPECT_EQ(readFileW(path), expected);
  }
}

TEST_F(VirtualWriter, AMultisessionStartInsideTheImageOverwritesFromThere) {
  const std::wstring path = folder_.child(L"ms.iso");
  const std::string old = pattern(40 * kSector, 6);
  ASSERT_TRUE(writeFileW(path, old));
  WriterPtr writer = makeWriter(0, path);
  ASSERT_TRUE(writer->beginWrite(request(16)));
  const std::string data = pattern(4 * kSector, 7);
  EXPECT_TRUE(writeAll(*writer, data));
  EXPECT_TRUE(writer->finishWrite(0));
  std::string expected = old;
  // Sectors 16 to 19 are replaced and 20 to 39 must survive, so opening an existing image for a
  // write must not truncate it.
  expected.replace(16 * kSector, data.size(), data);
  EXPECT_EQ(readFileW(path), expected);
}

TEST_F(VirtualWriter, WithoutAStartALaterSessionFollowsTheGap) {
  const std::wstring path = folder_.child(L"two.iso");
  const std::string first = pattern(5 * kSector + 100, 8);
  ASSERT_TRUE(writeFileW(path, first));
  WriterPtr writer = makeWriter(0, path);
  ASSERT_TRUE(writer->beginWrite(request()));
  const std::string data = pattern(kSector, 9);
  EXPECT_TRUE(writeAll(*writer, data));
  EXPECT_TRUE(writer->finishWrite(0));
  // The gap is counted from the last whole sector: 5 + 6902 puts the session at sector 6907, byte
  // 14,145,536. The 100 bytes behind the fifth sector stay, and the zeros start right after them.
  const uint64_t start = (5 + 6902) * uint64_t(kSector);
  EXPECT_EQ(readFileW(path), first + zeros(start - first.size()) + data);
}

TEST_F(VirtualWriter, SessionsBeyond4GiBLandAtTheirOffsets) {
  // A sparse image a little over 4 GiB: the next session starts past 2^32
  // bytes, and the DVD capacity (2,270,000 sectors) passes 2^32 bytes too.
  const std::wstring path = folder_.child(L"big.iso");
  // This makes 2,097,154 sectors, so the next session starts at sector 2,104,056, still below the
  // DVD capacity. Its byte offset is 4,309,106,688; cut to 32 bits it would be 14,139,392, inside
  // the old data.
  const uint64_t existing = (uint64_t(1) << 32) + 2 * kSector;
  {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    end.QuadPart = LONGLONG(existing);
    ASSERT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(file));
    CloseHandle(file);
  }
  ASSERT_EQ(sizeOf(path), existing);
  WriterPtr writer = makeWriter(kVirtualDvd, path);
  DiscMediaInfo info;
  ASSERT_TRUE(writer->getMediaInfo(info));
  const uint64_t nextSector = existing / kSector + 6902;
  EXPECT_EQ(info.nextWritable, uint32_t(nextSector));
  EXPECT_EQ(info.flags, 0xABu);

  ASSERT_TRUE(writer->beginWrite(request(0, kRequestDvd)));
  const std::string data = pattern(kSector, 10);
  EXPECT_TRUE(writer->writeData(data.data(), kSector));
  EXPECT_TRUE(writer->finishWrite(0));
  const uint64_t offset = nextSector * kSector;
  EXPECT_EQ(sizeOf(path), offset + kSector);

  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  LARGE_INTEGER at;
  // Reading starts one sector early, so one comparison covers both the end of the zero gap and the
  // new data.
  at.QuadPart = LONGLONG(offset - kSector);
  ASSERT_TRUE(SetFilePointerEx(file, at, nullptr, FILE_BEGIN));
  std::string back(2 * kSector, '#');
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(file, &back[0], 2 * kSector, &got, nullptr));
  CloseHandle(file);
  ASSERT_EQ(got, 2 * kSector);
  EXPECT_EQ(back, zeros(kSector) + data);
  DeleteFileW(path.c_str());
}

TEST_F(VirtualWriter, ALaterSessionsDescriptorsOpenTheImage) {
  const std::wstring path = folder_.child(L"sessions.iso");
  WriterPtr writer = makeWriter(kVirtualBlank, path);

  // First session at sector 0: system area, primary and Joliet descriptors,
  // terminator, data.
  std::string first = dataSector("BOOT1") + zeros(15 * kSector) + descriptor(1, "S1P") +
                      descriptor(2, "S1J") + descriptor(0xFF, "S1T");
  for (int i = 0; i < 5; ++i) first += dataSector("S1D");
  ASSERT_TRUE(writer->beginWrite(request()));
  ASSERT_TRUE(writeAll(*writer, first));
  ASSERT_TRUE(writer->finishWrite(0));
  ASSERT_EQ(readFileW(path), first);

  // Second session at sector 40, 40 sectors long, in pieces that cross the
  // first 64 KiB. A descriptor behind its terminator is not part of the set.
  std::string second = dataSector("BOOT2") + zeros(15 * kSector) + descriptor(1, "S2P") +
                       descriptor(0xFF, "S2T") + descriptor(1, "S2X");
  while (second.size() < 40 * kSector) second += dataSector("S2D");
  ASSERT_TRUE(writer->beginWrite(request(40)));
  // The descriptors start at byte 32,768 of the session. The second call ends at byte 36,000, in
  // the middle of the terminator that spans 34,816 to 36,864, so the writer has to gather a
  // descriptor across calls. The third call passes byte 65,536.
  ASSERT_TRUE(writeAll(*writer, second, {1000, 35000, 40000}));
  ASSERT_TRUE(writer->finishWrite(0));

  std::string expected = first + zeros(16 * kSector) + second;
  // The second session's descriptors up to its terminator replace those at
  // the start; the system area and everything else stay.
  expected.replace(16 * kSector, kSector, descriptor(1, "S2P"));
  expected.replace(17 * kSector, kSector, descriptor(0xFF, "S2T"));
  const std::string result = readFileW(path);
  // Sizes have to agree first, since the comparison below throws if it starts beyond the end of
  // the result. Going sector by sector names the one that differs.
  ASSERT_EQ(result.size(), expected.size());
  for (size_t sector = 0; sector < expected.size() / kSector; ++sector) {
    SCOPED_TRACE(sector);
    EXPECT_EQ(result.compare(sector * kSector, kSector, expected, sector * kSector, kSector), 0);
  }
}

TEST_F(VirtualWriter, AFirstSessionLeavesItsDescriptorsWhereTheyAre) {
  // Session base 0: nothing is copied, also when the descriptors come late
  // in the stream.
  const std::wstring path = folder_.child(L"one.iso");
  WriterPtr writer = makeWriter(kVirtualBlank, path);
  std::string image = zeros(16 * kSector) + descriptor(1, "P") + descriptor(0xFF, "T");
  // The zeros fill sectors 18 to 31, so this descriptor lies at sector 32, exactly 65,536 bytes
  // into the stream.
  image += zeros(14 * kSector) + descriptor(1, "LATE");
  ASSERT_TRUE(writer->beginWrite(request()));
  ASSERT_TRUE(writeAll(*writer, image));
  ASSERT_TRUE(writer->finishWrite(0));
  EXPECT_EQ(readFileW(path), image);
}

// --- Failure simulation and tool output ---------------------------------------------

TEST_F(VirtualWriter, TheSimulatedRecorderFailsAfter2062335Bytes) {
  struct Case {
    uint32_t flags;
    std::vector<uint32_t> pieces;
    size_t failingCall;
  };
  // The limit is tested against what was written before the call, so the call that passes it is
  // still stored whole. In the third row the first three pieces reach exactly 2,062,335, the
  // fourth brings 2,127,871, and only the fifth fails.
  const Case cases[] = {
      // At most 2,062,335 bytes written: the call still goes through.
      {kVirtualSimulateFailure, {2062335, 1, 1}, 2},
      {kVirtualSimulateFailure, {2062336, 1}, 1},
      {kVirtualSimulateFailure, {1000000, 1000000, 62335, 65536, 1}, 4},
      {kVirtualSimulateFailure | kVirtualDvd, {2062336, 1}, 1},
      {0, {2062336, 1000000}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << " first piece " << c.pieces[0]);
    const std::wstring path = folder_.child(L"sim.iso");
    WriterPtr writer = makeWriter(c.flags | kVirtualBlank, path);
    ASSERT_TRUE(writer->beginWrite(request()));
    EXPECT_EQ(writer->getToolOutputLength(), 0u);
    uint64_t written = 0;
    size_t call = 0;
    for (; call < c.pieces.size(); ++call) {
      const std::string bytes = pattern(c.pieces[call], uint32_t(call));
      if (!writer->writeData(bytes.data(), c.pieces[call])) break;
      // Only accepted calls are added. The size check at the end thus also shows that the refused
      // call stored nothing.
      written += c.pieces[call];
    }
    EXPECT_EQ(call, c.failingCall);
    if (call == c.pieces.size()) {
      EXPECT_TRUE(writer->finishWrite(0));
      EXPECT_EQ(writer->getToolOutputLength(), 0u);
    } else {
      EXPECT_EQ(writer->currentPhase(), int32_t(kPhaseDone));
      EXPECT_TRUE(isClosed(path));
      const std::string output = toolOutput(*writer);
      EXPECT_FALSE(output.empty());
      // The burner recognises a CD underrun by its line.
      EXPECT_EQ(hasUnderrunLineAfterText(output), (c.flags & kVirtualDvd) == 0) << output;
      // (The probe's media query clears the output.)
      EXPECT_TRUE(writeLockIsFree(*writer));
    }
    EXPECT_EQ(sizeOf(path), written);
  }
}

TEST_F(VirtualWriter, TheSimulationCountsTheBytesOfTheWrite) {
  // A session behind an earlier one starts far past 2 MB; the simulated
  // recorder still takes the first 2 MB of it.
  const std::wstring path = folder_.child(L"sim.iso");
  WriterPtr writer = makeWriter(kVirtualSimulateFailure | kVirtualBlank, path);
  // The padding before sector 2000 takes 4,096,000 bytes, more than the limit by itself. If it
  // were counted, the data call below would be refused.
  ASSERT_TRUE(writer->beginWrite(request(2000)));
  const std::string bytes = pattern(1000000, 11);
  EXPECT_TRUE(writer->writeData(bytes.data(), uint32_t(bytes.size())));
  EXPECT_TRUE(writer->finishWrite(0));
  EXPECT_EQ(sizeOf(path), 2000ull * kSector + bytes.size());
}

// A writer whose last write failed in the simulation, so that it has tool
// output.
WriterPtr writerWithOutput(const std::wstring& path) {
  WriterPtr writer = makeWriter(kVirtualSimulateFailure | kVirtualBlank, path);
  const std::string bytes = pattern(2062336, 12);
  if (!writer->beginWrite(request())) return writer;
  // The first call goes one byte over the limit and is still accepted, so it takes another byte to
  // bring on the failure. Should an earlier step fail, the writer comes back without output, and
  // the callers check for that.
  if (writer->writeData(bytes.data(), uint32_t(bytes.size()))) writer->writeData("x", 1);
  return writer;
}

TEST_F(VirtualWriter, ToolOutputCopiesNeedRoomForTheTerminator) {
  WriterPtr quiet = makeWriter(0, folder_.child(L"q.iso"));
  char buffer[4096];
  EXPECT_EQ(quiet->getToolOutputLength(), 0u);
  buffer[0] = '#';
  // Having no output is not an error: one byte of room is enough for the empty string. Only a null
  // buffer or a size of 0 is refused.
  EXPECT_TRUE(quiet->getToolOutput(buffer, 1));
  EXPECT_EQ(buffer[0], 0);
  EXPECT_FALSE(quiet->getToolOutput(nullptr, 10));
  EXPECT_FALSE(quiet->getToolOutput(buffer, 0));

  WriterPtr writer = writerWithOutput(folder_.child(L"o.iso"));
  const uint32_t length = writer->getToolOutputLength();
  ASSERT_GT(length, 1u);
  ASSERT_LT(length, sizeof buffer);
  EXPECT_FALSE(writer->getToolOutput(buffer, length - 1));
  // With the buffer filled, strlen can stop only at a terminator that the call itself wrote.
  memset(buffer, '#', sizeof buffer);
  EXPECT_TRUE(writer->getToolOutput(buffer, length));
  EXPECT_EQ(strlen(buffer), length - 1);
  EXPECT_TRUE(writer->getToolOutput(buffer, sizeof buffer));
  EXPECT_EQ(strlen(buffer), length - 1);
}

TEST_F(VirtualWriter, OperationsKeepOrClearTheToolOutput) {
  struct Case {
    const char* name;
    // The lambdas capture nothing, so they convert to a plain function pointer. Their result must
    // be true, which makes sure that the output was cleared or kept by an operation that
    // succeeded.
    bool (*operation)(CZCdVirtualWriter&);
    bool keeps;
  };
  const Case cases[] = {
      {"load keeping", [](CZCdVirtualWriter& w) { return w.loadMedia(true); }, true},
      {"load", [](CZCdVirtualWriter& w) { return w.loadMedia(false); }, false},
      {"eject keeping", [](CZCdVirtualWriter& w) { return w.ejectMedia(true); }, true},
      {"eject", [](CZCdVirtualWriter& w) { return w.ejectMedia(false); }, false},
      {"blank", [](CZCdVirtualWriter& w) { return w.blankMedia(); }, false},
      {"media information",
       [](CZCdVirtualWriter& w) {
         DiscMediaInfo info;
         return w.getMediaInfo(info);
       },
       false},
      {"begin",
       [](CZCdVirtualWriter& w) { return w.beginWrite(request()) && w.finishWrite(0); }, false},
      {"estimate", [](CZCdVirtualWriter& w) { return w.estimateWrite(request()) != 0; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new writer for each row, because most of the operations clear the output. The blank flag
    // in the helper lets the rows reuse one path.
    WriterPtr writer = writerWithOutput(folder_.child(L"o.iso"));
    const std::string before = toolOutput(*writer);
    ASSERT_FALSE(before.empty());
    EXPECT_TRUE(c.operation(*writer));
    // For the rows that keep the output, this second read must equal the first, so reading alone
    // must not use it up.
    EXPECT_EQ(toolOutput(*writer), c.keeps ? before : "");
  }
}

// --- Failed file operations ---------------------------------------------------------

TEST_F(VirtualWriter, AnImageThatCannotBeOpenedFailsTheBegin) {
  const std::wstring path = folder_.child(L"missing folder\\a.iso");
  WriterPtr writer = makeWriter(0, path);
  // The folder is missing, not just the file, so creating the image is impossible. A begin that
  // fails must give the lock back itself, because no finish is due after it.
  EXPECT_FALSE(writer->beginWrite(request()));
  EXPECT_EQ(writer->getLastError(), uint32_t(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(writer->currentPhase(), int32_t(kPhaseDone));
  EXPECT_TRUE(writeLockIsFree(*writer));
  EXPECT_FALSE(writer->finishWrite(0));
}

// Wine opens the host's character devices through Z:. Writes to /dev/full
// fail with a full disk; /dev/null takes every write but cannot be flushed.
// The expected codes come from the system itself on the same device.
struct DeviceAnswers {
  // Has to be looked at before the codes: when the open fails both stay 0, which would otherwise
  // read as success.
  bool opened = false;
  uint32_t writeError = 0;  // 0: the write went through
  uint32_t flushError = 0;  // 0: the flush went through
};

DeviceAnswers askDevice(const wchar_t* path) {
  DeviceAnswers answers;
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return answers;
  answers.opened = true;
  char bytes[kSector] = {};
  DWORD written = 0;
  // The code is fetched right after the failed call, before another system call can replace it.
  // The flush is tried even after a failed write, so the two answers are independent.
  if (!WriteFile(file, bytes, kSector, &written, nullptr)) answers.writeError = GetLastError();
  if (!FlushFileBuffers(file)) answers.flushError = GetLastError();
  CloseHandle(file);
  return answers;
}

TEST_F(VirtualWriter, AFailedWriteEndsTheWriteWithTheSystemsCode) {
  const wchar_t* device = L"Z:\\dev\\full";
  const DeviceAnswers answers = askDevice(device);
  // Without a device that refuses the write there is nothing to compare with, so the test is
  // skipped rather than failed.
  if (!answers.opened || answers.writeError == 0) {
    GTEST_SKIP() << "no host device that refuses writes";
  }
  WriterPtr writer = makeWriter(0, device);
  ASSERT_TRUE(writer->beginWrite(request()));
  const std::string data = pattern(kSector, 13);
  EXPECT_FALSE(writer->writeData(data.data(), kSector));
  EXPECT_EQ(writer->getLastError(), answers.writeError);
  EXPECT_TRUE(isErrorInCategory(writer->getLastError(), kErrorDiskFull));
  EXPECT_EQ(writer->currentPhase(), int32_t(kPhaseDone));
  EXPECT_TRUE(writeLockIsFree(*writer));
  EXPECT_FALSE(writer->finishWrite(0));
}

TEST_F(VirtualWriter, AFailedFlushFailsTheFinish) {
  const wchar_t* device = L"Z:\\dev\\null";
  const DeviceAnswers answers = askDevice(device);
  if (!answers.opened || answers.writeError != 0 || answers.flushError == 0) {
    GTEST_SKIP() << "no host device that takes writes but refuses to flush";
  }
  WriterPtr writer = makeWriter(0, device);
  ASSERT_TRUE(writer->beginWrite(request()));
  const std::string data = pattern(3 * kSector, 14);
  EXPECT_TRUE(writeAll(*writer, data));
  // The writes themselves raise no error; the failure must come from the flush in the finish. That
  // finish still has to close the write and free the lock although it returns false.
  EXPECT_EQ(writer->getLastError(), 0u);
  EXPECT_FALSE(writer->finishWrite(0));
  EXPECT_EQ(writer->getLastError(), answers.flushError);
  EXPECT_EQ(writer->currentPhase(), int32_t(kPhaseDone));
  EXPECT_TRUE(writeLockIsFree(*writer));
  // The next write starts with a clean slate.
  ASSERT_TRUE(writer->beginWrite(request()));
  EXPECT_EQ(writer->getLastError(), 0u);
  EXPECT_TRUE(writer->writeData(data.data(), kSector));
  // The device still cannot be flushed, so this finish fails as well. The point is that the begin
  // before it was accepted and had cleared the old code.
  EXPECT_FALSE(writer->finishWrite(0));
}

TEST_F(VirtualWriter, DestroyingARunningWriteClosesTheImage) {
  const std::wstring path = folder_.child(L"abandoned.iso");
  WriterPtr writer = makeWriter(0, path);
  ASSERT_TRUE(writer->beginWrite(request()));
  const std::string data = pattern(kSector, 15);
  ASSERT_TRUE(writer->writeData(data.data(), kSector));
  // Shows that the probe does notice the open image; without this, the same check after the reset
  // would prove little.
  EXPECT_FALSE(isClosed(path));
  writer.reset();
  EXPECT_TRUE(isClosed(path));
  EXPECT_EQ(readFileW(path), data);
}

TEST_F(VirtualWriter, TheWriteLockIsHeldFromBeginToFinish) {
  const std::wstring path = folder_.child(L"locked.iso");
  WriterPtr writer = makeWriter(0, path);
  ASSERT_TRUE(writer->beginWrite(request()));
  // A media query from another thread waits for the write to end.
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DiscMediaInfo info = {};
  // The thread refers to the writer, the record and the event on this stack, so it must be joined
  // before any of them goes. The checks up to the join do not leave the test early, because
  // destroying a thread that was not joined ends the process.
  std::thread query([&] {
    writer->getMediaInfo(info);
    SetEvent(done);
  });
  EXPECT_EQ(WaitForSingleObject(done, 300), DWORD(WAIT_TIMEOUT));
  const std::string data = pattern(kSector, 16);
  EXPECT_TRUE(writer->writeData(data.data(), kSector));
  EXPECT_TRUE(writer->finishWrite(0));
  EXPECT_EQ(WaitForSingleObject(done, 5000), DWORD(WAIT_OBJECT_0));
  query.join();
  CloseHandle(done);
  // It saw the finished image.
  EXPECT_EQ(info.flags, 0x0Bu);
  // One finished sector puts the next session at 6903. A query that had run before the write would
  // have reported a blank medium and sector 0.
  EXPECT_EQ(info.nextWritable, 1u + 6902u);
}

}  // namespace
