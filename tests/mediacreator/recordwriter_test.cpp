// The recorder writer: its command lines and output readers over tables of
// lines, and the whole writer and the list's bus scan against the stand-in
// recorder (tests/mediacreator/recorder_standin.cpp), which plays a disc
// scenario and keeps what it was told and what it was sent to burn.
#include "mediacreator/recordwriter.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/textpattern.h"
#include "mediacreator/isoburner.h"
#include "mediacreator/opticaldrives.h"
#include "platform/devicecalls.h"
#include "platform/scratch_folder.h"
#include "support/clocked_writer.h"
#include "support/fake_datasource.h"
#include "support/scripted_devices.h"
#include "support/standin_recorder.h"
#include "support/test_files.h"

namespace {

// --- Readers over lines ------------------------------------------------------------------

// Lines as the writer splits them; the texts live as long as the holder.
struct Lines {
  // The list is split from the member copy and not from the argument, because its pieces point
  // into the text. That lets a test pass a temporary string or a literal; the pieces stay valid
  // until the holder goes.
  explicit Lines(const std::string& text) : text_(text) {
    splitLines(list, TextPieceA{text_.c_str(), int32_t(text_.size())});
  }
  std::string text_;
  TextPieceList<char> list;
};

// One tool output with the reading it should give. The flags and the capacity are written as plain
// numbers and not through constants, so a changed constant shows up as a failing row.
struct AtipCase {
  const char* name;
  const char* output;
  bool noDisk;
  bool dvd;
  bool blankTest;
  uint32_t flags;
  // Counted in sectors; 0xFFFFFFFF is expected where the output reports that there is no disk.
  uint32_t capacity;
};

// Values worked out by hand from the rules for each kind of medium.
const AtipCase kAtipCases[] = {
    {"no disk after other lines", "Device type : Removable CD-ROM\nATIP info from disk:\n"
     "  Is erasable\ncdrecord: No disk / Wrong disk!\n", true, false, false, 0, 0xFFFFFFFF},
    {"a line that begins with No disk is no such line", "No disk here\n", false, false, false,
     0x01, 333000},
    {"CD-R", "ATIP info from disk:\n  Is not erasable\n  ATIP start of lead out: 359846 (79:59/71)\n",
     false, false, true, 0x01, 359846},
    {"CD-RW", "ATIP info from disk:\n  Is erasable\n  ATIP start of lead out: 336225 (74:45/00)\n",
     false, false, true, 0x09, 336225},
    {"CD without a lead out", "ATIP info from disk:\n", false, false, true, 0x01, 333000},
    {"pressed CD: no ATIP", "Device type : Removable CD-ROM\n", false, false, false, 0x01,
     333000},
    {"DVD-R", "book type:       DVD-R, Version 5\n", false, true, true, 0x41, 2270000},
    {"DVD-R alone", "book type: DVD-R\n", false, true, true, 0x41, 2270000},
    {"DVD-RAM", "book type:       DVD-RAM, Version 2\n", false, true, false, 0x21, 2270000},
    {"DVD-ROM", "book type:       DVD-ROM, Version 1\n", false, true, false, 0x11, 2270000},
    {"DVD-RW", "book type:       DVD-RW, Version 3\n", false, true, true, 0x49, 2270000},
    {"DVD-R and another letter", "book type:       DVD-RX\n", false, true, false, 0x01,
     2270000},
    {"DVD+R", "book type:       DVD+R, Version 1 (1.0)\n", false, true, true, 0x81, 2270000},
    {"DVD+RW", "book type:       DVD+RW, Version 1\n", false, true, true, 0x8B, 2270000},
    {"DVD+R and another letter", "book type:       DVD+RX\n", false, true, false, 0x81,
     2270000},
    {"blanks inside the book type collapse", "book type:   DVD+R   W\n", false, true, true,
     0x81, 2270000},
    {"a layer type of 1 alone is DVD-ROM", "layer type:  embossed layer (1)\n", false, true,
     false, 0x11, 2270000},
    {"a layer type of 2 alone is DVD-R", "layer type:  recordable layer (2)\n", false, true,
     true, 0x41, 2270000},
    {"a layer type of 3 replaces DVD-ROM by DVD-R", "layer type:  both (3)\n", false, true, true,
     0x41, 2270000},
    {"a layer type after DVD+R keeps it", "book type: DVD+R, V\nlayer type: recordable (4)\n",
     false, true, true, 0x81, 2270000},
    {"a layer type after DVD-ROM keeps it", "book type: DVD-ROM\nlayer type: embossed (1)\n",
     false, true, false, 0x11, 2270000},
    {"the first rzone line sets nothing", "book type: DVD+RW\nrzone size:  2295104\n", false,
     true, true, 0x8B, 2270000},
    {"the second rzone line sets the capacity less 1024",
     "book type: DVD+RW\nrzone size:  999999\nrzone size:  2295104\nrzone size:\t2295105\n",
     false, true, true, 0x8B, 2294081},
    {"an rzone capacity of 1024 is unknown",
     "book type: DVD+RW\nrzone size: 5\nrzone size: 1024\n", false, true, true, 0x8B, 2270000},
    {"an rzone capacity of 1025 leaves 1",
     "book type: DVD+RW\nrzone size: 5\nrzone size: 1025\n", false, true, true, 0x8B, 1},
    {"a blank-media line is taken as it is",
     "book type: DVD+R, V\n   2295104      2048          0x00        Unformated or Blank Media\n",
     false, true, true, 0x81, 2295104},
    {"a blank-media line without format type",
     "book type: DVD-R\n\t2298496\t2048\tUnformated or Blank Media\n", false, true, true, 0x41,
     2298496},
};

// The reading is made anew for each row, so the rows also pin what stays when no line matches:
// 0x01 and 333000 for a CD. In the row with three rzone lines the first is passed over and the
// last one counts: 2295105 - 1024 = 2294081. With 1024 nothing would be left, so the DVD default
// of 2270000 stays, while 1025 leaves 1.
TEST(RecorderLines, AtipReadings) {
  for (const AtipCase& c : kAtipCases) {
    SCOPED_TRACE(c.name);
    Lines lines(c.output);
    AtipReading reading;
    readAtipLines(lines.list, reading);
    EXPECT_EQ(reading.noDisk, c.noDisk);
    EXPECT_EQ(reading.dvd, c.dvd);
    EXPECT_EQ(reading.blankTest, c.blankTest);
    EXPECT_EQ(reading.flags, c.flags);
    EXPECT_EQ(reading.capacity, c.capacity);
  }
}

// A pair of numbers counts where it begins its line, so "x 0,5" gives nothing, and the first such
// line wins: 25450,36000 is kept over the later 1,2. A tool error in an earlier line voids the
// pair behind it, as in the row with ":-( no media" followed by 0,5.
TEST(RecorderLines, MultisessionAndErrors) {
  struct Case {
    const char* output;
    bool found;
    // This and the next value are compared just for rows that are found; elsewhere they are
    // fillers.
    uint32_t last;
    uint32_t next;
    bool error;
  };
  const Case cases[] = {
      {"0,25450\n", true, 0, 25450, false},
      {"Using libscg\n25450,36000\n1,2\n", true, 25450, 36000, false},
      {"cdrecord: Cannot read session offset: Input/output error.\n0,5\n", false, 0, 0, true},
      {":-( no media\n0,5\n", false, 0, 0, true},
      {"x 0,5\n", false, 0, 0, false},
      // The error pattern wants some text before the word.
      {"error 0,5\n0,7\n", true, 0, 7, false},
      {"not :-( here\n", false, 0, 0, false},
      {"", false, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    Lines lines(c.output);
    uint32_t last = 0;
    uint32_t next = 0;
    EXPECT_EQ(readMultisessionLines(lines.list, last, next), c.found);
    if (c.found) {
      EXPECT_EQ(last, c.last);
      EXPECT_EQ(next, c.next);
    }
    // Asked for every row, found or not, since the error check is a reader of its own over the
    // same lines. The row "x 0,5" shows that a missing pair is not in itself an error.
    EXPECT_EQ(linesHaveToolError(lines.list), c.error);
  }
}

// The names stand between single quotes in the output and the capabilities in indented "Does
// write" lines. The long product name and the runs of blanks are there to exercise the shortening
// of the names.
TEST(RecorderLines, IdentityFromCapabilities) {
  Lines lines(
      "Vendor_info    : 'PLEX   TOR'\n"
      "Identifikation : 'DVDR   PX-760A  with a long name'\n"
      "Revision       : '1.07  '\n"
      "  Does read CD-R media\n  Does write CD-R media\n  Does write CD-RW media\n"
      "  Does not write DVD-R media\n  Does write DVD-RAM media\n  Does write DVD-ROM media\n"
      "Does write DVD-R media\n"
      "  Maximum write speed:  7056 kB/s (CD  40x, DVD  5x)\n");
  // The second value is the write speed before reading. The reader leaves it alone when there is
  // no speed line, which the second half of this test relies on when it expects 150 again.
  RecorderIdentity identity = {0, 150, {}, {}, {}};
  readRecorderIdentity(lines.list, identity);
  // "Does write DVD-R media" at the start of its line and the negated line
  // give nothing.
  EXPECT_EQ(identity.capabilities, uint32_t(kCapCdR | kCapCdRw | kCapDvdRam | kCapDvdRom));
  // Runs of blanks shrink to one before a name is cut: the product is expected as 21 characters of
  // the shrunken text, ending inside the word "long". Cutting first would have spent part of that
  // room on the blanks after DVDR.
  EXPECT_STREQ(identity.vendor, "PLEX TOR");
  EXPECT_STREQ(identity.product, "DVDR PX-760A with a l");
  EXPECT_STREQ(identity.revision, "1.07");
  // The kB/s figure is the one taken, not the 40x or 5x that follow on the same line.
  EXPECT_EQ(identity.maxWriteSpeed, 7056u);

  // Being able to read a medium gives no capability, so a plain reader ends with 0. This is what
  // lets a scan tell writers from readers.
  Lines none("  Does read CD-R media\n");
  RecorderIdentity reader = {0, 150, {}, {}, {}};
  readRecorderIdentity(none.list, reader);
  EXPECT_EQ(reader.capabilities, 0u);
  EXPECT_EQ(reader.maxWriteSpeed, 150u);
  EXPECT_STREQ(reader.vendor, "");
}

// Two of the six device lines survive. The others fail for one reason each: a star instead of
// names, no tab at the start, a bus of 256, and a type that is not a removable CD-ROM. Text after
// the type, as in "Removable CD-ROM drive", does no harm.
TEST(RecorderLines, ScanAddresses) {
  Lines lines(
      "scsibus1:\n\t1,0,0\t100) 'A' 'B' '1' Removable CD-ROM\n"
      "\t1,1,0\t101) *\n"
      "\t2,5,1\t251) 'C' 'D' '2' Removable CD-ROM drive\n"
      "1,2,0\t102) 'E' 'F' '3' Removable CD-ROM\n"
      "\t256,0,0\t103) 'G' 'H' '4' Removable CD-ROM\n"
      "\t0,3,0\t3) 'I' 'J' '5' Disk\n");
  CADynArray<RecorderAddress> addresses;
  ASSERT_TRUE(readScanLines(lines.list, addresses));
  // Fatal on purpose: the lines below read entries 0 and 1, which must exist.
  ASSERT_EQ(addresses.getCount(), 2u);
  EXPECT_EQ(addresses.at(0)->bus, 1);
  EXPECT_EQ(addresses.at(0)->target, 0);
  EXPECT_EQ(addresses.at(0)->lun, 0);
  EXPECT_EQ(addresses.at(1)->bus, 2);
  EXPECT_EQ(addresses.at(1)->target, 5);
  EXPECT_EQ(addresses.at(1)->lun, 1);
}

TEST(RecorderLines, DriveNames) {
  struct Case {
    const char* vendor;
    const char* product;
    const char* revision;
    const char* driveVendor;
    const char* driveProduct;
    const char* driveRevision;
    bool match;
  };
  const Case cases[] = {
      {"SVTEST ", "Stand-in Writer ", "1.00", "SVTEST", "Stand-in Writer", "1.00", true},
      {"SVTEST", "Stand-in", "1.00", "SVTEST", "Stand-in Writer", "1.0", true},
      {"SVTEST", "Stand-in Writer", "1.00", "SVTEST", "Stand-in Reader", "1.00", false},
      {"SVTEST", "", "", "SVTEST", "", "", true},
      {"SVTEST", "", "", "SVTEST", "X", "", false},
      {"", "", "", "", "", "", false},
      {"svtest", "W", "1", "SVTEST", "W", "1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.vendor) + "/" + c.product + "/" + c.revision);
    // Cleared first, so the fields not named here hold zero. The copies below are unchecked, so
    // names added to the table must fit the record's arrays with their terminators.
    OpticalDriveRecord record = {};
    strcpy(record.vendor, c.driveVendor);
    strcpy(record.product, c.driveProduct);
    strcpy(record.revision, c.driveRevision);
    record.driveLetter = 'R';
    EXPECT_EQ(recorderNamesMatch(c.vendor, c.product, c.revision, record), c.match);
  }
}

// A sector is 2 KB and the speed is in KB/s, hence the 2000 for milliseconds. For 333000 sectors
// at 7056 the quotient is 94387.7, given as 94387. The row with 2295104 sectors has a product of
// 4590208000, which does not fit 32 bits although the result does. A speed of 0 gives 0 instead of
// a division, and a result too large is held at 0xFFFFFFFF.
TEST(RecorderLines, WriteTimes) {
  struct Case {
    uint32_t sectors;
    uint64_t speed;
    uint32_t ms;
  };
  // sectors x 2000 / speed, rounded down, by hand.
  const Case cases[] = {
      {333000, 7056, 94387},   {333000, 150, 4440000}, {1, 1, 2000},
      {0, 150, 0},             {333000, 0, 0},         {0xFFFFFFFF, 1, 0xFFFFFFFF},
      {2295104, 1385, 3314229}, {2000000, 0xFFFFFFFFull * 150, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sectors) + " at " + std::to_string(c.speed));
    EXPECT_EQ(computeWriteTime(c.sectors, c.speed), c.ms);
  }
}

// --- Command lines --------------------------------------------------------------------------

DiscWriteRequest makeRequest(uint32_t kind, int32_t speed, uint32_t trackSize, uint8_t open,
                             uint32_t sessionStart) {
  // Everything not set here is zero, so the temporary folder is empty and the write is streamed
  // unless a test fills it in. Kind 1 is a CD and 2 a DVD; a speed of -1 asks for the maximum and
  // 0 for the recorder's default; the track size counts sectors.
  DiscWriteRequest request = {};
  request.kind = kind;
  request.speed = speed;
  request.trackSize = trackSize;
  request.leaveOpen = open;
  request.multisessionStart = sessionStart;
  return request;
}

// The speed option has three forms: -1 becomes speed=0, 0 leaves the option out, and other values
// are passed as they are. A track size of 0 gives -tao and one above 0 gives -dao with tsize. A
// null or empty image name means standard input, written as "-". The two blanks before -multi
// belong to the expected text. 3000000000 is above the signed 32-bit range, so a signed conversion
// would show.
TEST(RecorderCommands, CdWrites) {
  struct Case {
    DiscWriteRequest request;
    const wchar_t* image;
    const wchar_t* expected;
  };
  // Three different numbers, so that swapped parts of the address would be noticed.
  const RecorderAddress address = {1, 4, 2};
  const Case cases[] = {
      {makeRequest(1, -1, 0, 1, 0), nullptr,
       L"\"C:\\rec tools/cdrecord.exe\" -v speed=0 -dev=1,4,2 gracetime=2 "
       L"driveropts=burnfree -tao  -multi -data -"},
      {makeRequest(1, 0, 0, 0, 0), L"",
       L"\"C:\\rec tools/cdrecord.exe\" -v -dev=1,4,2 gracetime=2 driveropts=burnfree -tao "
       L"-data -"},
      {makeRequest(1, 8, 12345, 0, 0), L"C:\\my temp\\a.iso",
       L"\"C:\\rec tools/cdrecord.exe\" -v speed=8 -dev=1,4,2 gracetime=2 "
       L"driveropts=burnfree -dao tsize=12345s -data \"C:\\my temp\\a.iso\""},
      {makeRequest(1, 4, 3000000000u, 1, 0), L"x.iso",
       L"\"C:\\rec tools/cdrecord.exe\" -v speed=4 -dev=1,4,2 gracetime=2 "
       L"driveropts=burnfree -dao tsize=3000000000s  -multi -data \"x.iso\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.expected)));
    wchar_t line[kRecorderCommandUnits];
    ASSERT_TRUE(formatCdWriteCommand(line, L"C:\\rec tools", address, c.request, c.image));
    EXPECT_EQ(std::wstring(line), c.expected);
  }
  wchar_t line[kRecorderCommandUnits];
  // A CD request with a session start other than 0 is refused. The line must then be empty, so
  // that a caller who misses the result has no half-built command to run.
  EXPECT_FALSE(formatCdWriteCommand(line, L"C:\\r", address, makeRequest(1, 0, 0, 1, 16), nullptr));
  EXPECT_EQ(line[0], 0);
}

// The DVD tool is given a drive letter where the CD tool gets a bus address, and the maximum speed
// is spelled differently: -1 becomes -speed=1 here. A session start of 0 begins with -Z; 51200
// gives -C 16,51200 and -M, which continue the disc. The quotes go around the image path alone,
// behind "R:=".
TEST(RecorderCommands, DvdWrites) {
  struct Case {
    DiscWriteRequest request;
    const wchar_t* image;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {makeRequest(2, -1, 2295104, 0, 0), nullptr,
       L"\"C:\\rec tools/growisofs.exe\" "
       L"-use-the-force-luke=4gms,appendable,noread,notray,tty,tracksize=2295104 -speed=1 "
       L"-Z R:=-"},
      {makeRequest(2, 0, 100, 0, 0), L"C:\\my temp\\b.iso",
       L"\"C:\\rec tools/growisofs.exe\" "
       L"-use-the-force-luke=4gms,appendable,noread,notray,tty,tracksize=100 "
       L"-Z R:=\"C:\\my temp\\b.iso\""},
      {makeRequest(2, 4, 100, 0, 51200), nullptr,
       L"\"C:\\rec tools/growisofs.exe\" "
       L"-use-the-force-luke=4gms,appendable,noread,notray,tty,tracksize=100 -speed=4 "
       L"-C 16,51200 -M R:=-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.expected)));
    wchar_t line[kRecorderCommandUnits];
    ASSERT_TRUE(formatDvdWriteCommand(line, L"C:\\rec tools", L'R', c.request, c.image));
    EXPECT_EQ(std::wstring(line), c.expected);
  }
  wchar_t line[kRecorderCommandUnits];
  // Two requests that cannot be put into words for this tool: one without a track size, and one
  // for a drive without a letter.
  EXPECT_FALSE(formatDvdWriteCommand(line, L"C:\\r", L'R', makeRequest(2, 0, 0, 0, 0), nullptr));
  EXPECT_FALSE(formatDvdWriteCommand(line, L"C:\\r", 0, makeRequest(2, 0, 10, 0, 0), nullptr));
}

// The quotes enclose the folder together with the program name, so a blank in the folder does not
// split the path. The bus scan goes out without an address, since it is what finds the addresses.
TEST(RecorderCommands, ToolCalls) {
  wchar_t line[kRecorderCommandUnits];
  ASSERT_TRUE(formatScanCommand(line, L"C:\\a b"));
  EXPECT_EQ(std::wstring(line), L"\"C:\\a b/cdrecord.exe\" -scanbus");
  ASSERT_TRUE(formatRecorderCommand(line, L"C:\\a b", RecorderAddress{0, 6, 0}, L"-immed -msinfo"));
  EXPECT_EQ(std::wstring(line), L"\"C:\\a b/cdrecord.exe\" -dev=0,6,0 -immed -msinfo");
  ASSERT_TRUE(formatSecondToolCommand(line, L"C:\\a b", L"-version"));
  EXPECT_EQ(std::wstring(line), L"\"C:\\a b/growisofs.exe\" -version");
}

// A command line of 511 units is built; one more unit and it is refused,
// never cut.
TEST(RecorderCommands, LongLinesAreRefused) {
  // The whole command with an empty folder and an empty image name: 75 units. The lengths in the
  // loop are worked out from it, so it must be kept in step with what the CD command writes.
  const std::wstring fixed = L"\"/cdrecord.exe\" -v -dev=1,0,0 gracetime=2 driveropts=burnfree "
                             L"-tao -data \"\"";
  const std::wstring image = L"C:\\i.iso";
  for (size_t extra : {0, 1, 2, 40}) {
    // Chosen so that the finished line has 510 + extra units. With 75 fixed units and 8 for the
    // image the folder gets 427 + extra: extra 1 makes exactly 511, the longest line that is
    // built, and extra 2 makes 512, the first that is refused.
    const size_t folderLength = 511 - fixed.size() - image.size() - 1 + extra;
    // The drive part takes two of the units, so the rest is filled with two fewer.
    const std::wstring folder = L"C:" + std::wstring(folderLength - 2, L'f');
    SCOPED_TRACE(extra);
    wchar_t line[kRecorderCommandUnits];
    const bool built =
        formatCdWriteCommand(line, folder.c_str(), RecorderAddress{1, 0, 0},
                             makeRequest(1, 0, 0, 0, 0), image.c_str());
    if (extra <= 1) {
      ASSERT_TRUE(built);
      EXPECT_EQ(wcslen(line), 510 + extra);
      EXPECT_EQ(std::wstring(line), L"\"" + folder + L"/cdrecord.exe\" -v -dev=1,0,0 "
                                    L"gracetime=2 driveropts=burnfree -tao -data \"" + image + L"\"");
    } else {
      EXPECT_FALSE(built);
      EXPECT_EQ(line[0], 0);
    }
    // The same lengths used again as the argument text of another command. The expectation is
    // reckoned from the head: its 31 units and 427 of arguments make 458, which is within 511, so
    // the line is built.
    const std::wstring arguments(folderLength, L'a');
    EXPECT_EQ(formatRecorderCommand(line, L"C:\\r", RecorderAddress{1, 0, 0}, arguments.c_str()),
              std::wstring(L"\"C:\\r/cdrecord.exe\" -dev=1,0,0 ").size() + folderLength <= 511);
  }
}

// --- Phases from output lines -------------------------------------------------------------


TEST(RecorderPhases, FromOutputLines) {
  // The kind of the request decides which lines are looked at, so each kind also gets the other's
  // lines and must ignore them. A line can only move the phase forward: "Formatting media" asks
  // for phase 2, but a writer already in phase 3 stays there.
  struct Case {
    const char* name;
    uint32_t kind;
    // The phase entered before the lines are read.
    int32_t startPhase;
    const char* output;
    int32_t phase;
    int64_t dataMs;  // the data phase's duration seen at its entry, -1 when not checked
  };
  // 333000 sectors at 16 x 150 KB/s: 333000 x 2000 / 2400 ms.
  const Case cases[] = {
      {"CD formatting", 1, 0, "Formatting media\n", 2, -1},
      {"CD formatting below the current phase", 1, 3, "Formatting media\n", 3, -1},
      {"CD fixating", 1, 3, "Track 01: 5 MB\nFixating...\n", 4, -1},
      {"CD speed", 1, 0, "Starting to write CD/DVD at speed 16 in real TAO mode\n", 0, 277500},
      {"CD/BD speed", 1, 0, "Starting to write CD/DVD/BD at speed 16 in real SAO mode\n", 0,
       277500},
      {"CD speed 0 changes nothing", 1, 0, "Starting to write CD/DVD at speed 0 in TAO\n", 0, 0},
      {"CD takes no DVD lines", 1, 0, "Formatting\nR:: writing lead-out\n", 0, -1},
      {"DVD formatting", 2, 0, "Formatting: 100.0% done\n", 2, -1},
      {"DVD lead-out", 2, 3, "R:: flushing cache\nR:: writing lead-out\n", 4, -1},
      {"a DVD lead-out line must follow some text", 2, 3, "writing lead-out\n", 3, -1},
      {"DVD takes no CD lines", 2, 0, "Fixating...\nStarting to write CD/DVD at speed 16\n", 0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClockedWriter writer;
    // A set clock in place of the running one keeps the phase's span free of the time the test
    // itself takes.
    writer.clock = 1000;
    DiscWriteRequest request = makeRequest(c.kind, 0, 0, 0, 0);
    // The phases are started from the request first, since the kind in it selects the lines; only
    // then is the row's phase entered.
    writer.startPhases(request);
    writer.enterPhase(c.startPhase);
    Lines lines(c.output);
    // The sector count is what turns a speed line into a duration: 16 means 16 x 150 = 2400 KB/s,
    // and 333000 sectors then take 277500 ms. A speed of 0 sets no duration, so the span stays 0.
    writer.updatePhasesFromOutput(lines.list, 333000);
    EXPECT_EQ(writer.currentPhase(), c.phase);
    if (c.dataMs >= 0) {
      // Entering the data phase shows its duration as the phase's span.
      writer.enterPhase(kPhaseData);
      WriterProgress progress;
      writer.getProgress(progress);
      EXPECT_EQ(progress.phaseEndTick - progress.phaseStartTick, uint32_t(c.dataMs));
    }
  }
}

// --- The stand-in recorder ------------------------------------------------------------------

std::string narrowUtf8(const std::wstring& text) {
  // A length of -1 makes the conversion include the terminator, so the buffer can be read as a C
  // string. Text that needs more than 4096 bytes makes the call return 0, and the result is then
  // empty.
  char buffer[4096];
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, buffer, sizeof buffer, nullptr,
                                    nullptr);
  return n > 0 ? std::string(buffer) : std::string();
}

// A writer is given back through its own destroy and not by delete, so the holder needs this
// deleter to release it on every way out of a test, failed assertions included.
struct WriterDeleter {
  void operator()(CZCdRecordWriter* writer) const { writer->destroy(); }
};
using WriterHolder = std::unique_ptr<CZCdRecordWriter, WriterDeleter>;

class StandIn : public testing::Test {
 protected:
  // Members are set up in the order of their declaration: the scratch folder, the recorder inside
  // it, then the path of the tools taken from the recorder. The folder name holds a blank, so the
  // command lines in these tests depend on correct quoting.
  StandIn()
      : scratch_(L"recwriter"),
        recorder_(scratch_.child(L"recorder tools"), SV_RECORDER_STANDIN, true),
        tools_(recorder_.folder()) {}

  // Checked here and not in the constructor, because a fatal assertion needs a function that
  // returns void and can be left early. A failure here keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(recorder_.ready()) << "stand-in " << SV_RECORDER_STANDIN; }

  void play(const char* scenario) { ASSERT_TRUE(recorder_.play(scenario)); }

  // The command lines the stand-in got since the scenario was set.
  std::vector<std::string> commands() { return recorder_.commands(); }

  // "<tool folder>/NAME" quoted, then the arguments.
  std::string call(const char* program, const std::string& arguments) {
    // The folder and the program are joined by a forward slash, just as the writer builds the
    // line; with a backslash the comparisons would fail.
    return "\"" + narrowUtf8(tools_) + "/" + program + "\" " + arguments;
  }
  // The address must stay the one that makeWriter hands to the writer.
  std::string recorderCall(const std::string& arguments) {
    return call("cdrecord.exe", "-dev=1,0,0 " + arguments);
  }

  // Constructing the writer already runs -prcap, so that call heads the command lines of each test
  // that makes its writer this way.
  WriterHolder makeWriter() {
    return WriterHolder(new CZCdRecordWriter(tools_.c_str(), 1, 0, 0));
  }

  // The reported length includes the terminator: the buffer is asked for at that size and then
  // shortened by one. A length of 0 means that there is no output, and a refused read returns a
  // text that the searches in the tests will not find.
  std::string toolOutput(CZCdWriter& writer) {
    const uint32_t length = writer.getToolOutputLength();
    if (length == 0) return std::string();
    std::string text(length, '\0');
    if (!writer.getToolOutput(&text[0], length)) return "<refused>";
    text.resize(length - 1);
    return text;
  }

  std::string burned() { return recorder_.burned(); }

  // Declared first and therefore destroyed last, since the recorder's folder lies inside it.
  ScratchFolder scratch_;
  StandInRecorder recorder_;
  std::wstring tools_;
};

TEST_F(StandIn, ConstructionReadsCapabilitiesAndNames) {
  play("cdr-blank");
  WriterHolder writer = makeWriter();
  EXPECT_EQ(writer->capabilities, uint32_t(kCapCdR | kCapCdRw | kCapDvdR));
  EXPECT_EQ(writer->maxWriteSpeed, 7056u);
  // One trailing blank stays on the vendor and the product. The names are kept as the output
  // reader leaves them, and the comparison with a drive's names copes with the blank.
  EXPECT_STREQ(writer->vendor, "SVTEST ");
  EXPECT_STREQ(writer->product, "Stand-in Writer ");
  EXPECT_STREQ(writer->revision, "1.00");
  EXPECT_EQ(writer->getScsiBus(), 1);
  EXPECT_EQ(writer->getScsiTarget(), 0);
  EXPECT_EQ(writer->getScsiLun(), 0);
  // Construction asks for the capabilities and nothing else; the search for the second tool waits
  // until detectTools.
  EXPECT_EQ(commands(), std::vector<std::string>{recorderCall("-prcap")});
  // The second tool counts only once it was looked for.
  EXPECT_FALSE(writer->capabilities & kCapSecondTool);
  writer->detectTools();
  EXPECT_TRUE(writer->capabilities & kCapSecondTool);

  // Without a tool folder the writer still comes into being, with no capabilities and the speed of
  // 150 it began with. Its calls then report failure.
  WriterHolder nowhere(new CZCdRecordWriter(nullptr, 1, 0, 0));
  EXPECT_EQ(nowhere->capabilities, 0u);
  EXPECT_EQ(nowhere->maxWriteSpeed, 150u);
  DiscMediaInfo info;
  EXPECT_FALSE(nowhere->getMediaInfo(info));
  EXPECT_FALSE(nowhere->loadMedia(false));
}

TEST_F(StandIn, ScanListsTheWriterOnly) {
  play("nodisk");
  CZCdWriters& list = getCdRecordWriters();
  // Image-file writers outlive every scan.
  const int32_t image =
      list.addVirtualWriter(0, 0, scratch_.child(L"kept.iso").c_str(), 0, L"kept");
  ASSERT_GE(image, 0);
  // The list is shared by the whole process, so the counts are taken relative to what it holds
  // now. Recorders that are found go behind these entries, which makes this number the index of
  // the first one.
  const uint32_t before = list.getCount();
  // A trailing separator is dropped from the folder.
  ASSERT_EQ(list.scan((tools_ + L"\\").c_str()), 1u);
  ASSERT_EQ(list.getCount(), before + 1);
  CZCdWriter* writer = list.getWriter(before);
  ASSERT_NE(writer, nullptr);
  // The bit for the second tool is masked out because the scan sets it by way of the drive letter,
  // and whether one is found depends on the machine running the test.
  EXPECT_EQ(writer->capabilities & ~uint32_t(kCapSecondTool),
            uint32_t(kCapCdR | kCapCdRw | kCapDvdR));
  EXPECT_STREQ(writer->product, "Stand-in Writer ");
  // The scan lists two devices and each is asked for its capabilities. The one at 1,1,0 turns out
  // to be no writer, which is why the count is 1 after three calls.
  EXPECT_EQ(commands(), (std::vector<std::string>{call("cdrecord.exe", "-scanbus"),
                                                  recorderCall("-prcap"),
                                                  call("cdrecord.exe", "-dev=1,1,0 -prcap")}));
  // An index equal to the count is just past the end and gives null.
  EXPECT_EQ(list.getWriter(list.getCount()), nullptr);

  // A scan again replaces the recorders; one in a folder without the
  // program finds none.
  ASSERT_EQ(list.scan(tools_.c_str()), 1u);
  EXPECT_EQ(list.getCount(), before + 1);
  // Finding no program still clears away the recorders of the scan before; the image-file writer
  // is all that stays of this test.
  EXPECT_EQ(list.scan(scratch_.path().c_str()), 0u);
  EXPECT_EQ(list.getCount(), before);
  ASSERT_NE(list.getWriter(uint32_t(image)), nullptr);
  EXPECT_STREQ(list.getWriter(uint32_t(image))->deviceName, L"kept");
  // Its index is still good, as it stands before the places that the scans refill. Taking it out
  // leaves the shared list as it was for the tests that follow.
  list.removeWriter(uint32_t(image));
  EXPECT_EQ(list.getCount(), uint32_t(image));
}

// CD-ROM drive letters that describe themselves by their storage
// descriptor, as Windows answers for a drive whose SCSI address it does not
// give; everything else goes to the real calls.
struct DescribedDrive {
  wchar_t letter;
  const char* vendor;
  const char* product;
  const char* revision;
  // INVALID_HANDLE_VALUE until the drive is opened; afterwards it is how a control call finds its
  // drive again.
  HANDLE handle;
};
// Held outside the test because the replaced system calls have fixed signatures with no room for a
// context. The test that fills it empties it again at its end.
std::vector<DescribedDrive> describedDrives;

DescribedDrive* describedByLetter(wchar_t letter) {
  for (DescribedDrive& drive : describedDrives) {
    if (drive.letter == letter) return &drive;
  }
  return nullptr;
}

// Bit 0 stands for A, so P sets bit 15. The machine's own drives are kept in the mask.
DWORD WINAPI describedLogicalDrives() {
  DWORD letters = realDeviceCalls().GetLogicalDrives();
  for (const DescribedDrive& drive : describedDrives) letters |= 1u << (drive.letter - L'A');
  return letters;
}

UINT WINAPI describedDriveType(LPCWSTR root) {
  if (root && root[0] && root[1] == L':' && describedByLetter(root[0])) return DRIVE_CDROM;
  return realDeviceCalls().GetDriveTypeW(root);
}

// Only the device form of a drive is caught: four characters of prefix, the letter at index 4 and
// a colon, six in all. A root such as "P:\" or the path of a file goes to the real call.
HANDLE WINAPI describedOpen(LPCWSTR path, DWORD access, DWORD sharing, LPSECURITY_ATTRIBUTES sa,
                            DWORD disposition, DWORD flags, HANDLE templateFile) {
  const std::wstring name = path ? path : L"";
  if (name.size() == 6 && name.compare(0, 4, L"\\\\.\\") == 0) {
    if (DescribedDrive* drive = describedByLetter(name[4])) {
      // A real handle, so that the caller can close it as it would a drive's. Its value is unique
      // while it is open, which is enough to tell the drives apart.
      const HANDLE handle = realDeviceCalls().CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ,
                                                          nullptr, OPEN_EXISTING, 0, nullptr);
      // A closed drive's handle value comes back for the next one.
      for (DescribedDrive& other : describedDrives) {
        // Without this, two entries could carry the same value, and the lookup in describedControl
        // would answer with the names of whichever comes first.
        if (other.handle == handle) other.handle = INVALID_HANDLE_VALUE;
      }
      drive->handle = handle;
      return handle;
    }
  }
  return realDeviceCalls().CreateFileW(path, access, sharing, sa, disposition, flags,
                                       templateFile);
}

BOOL WINAPI describedControl(HANDLE handle, DWORD code, LPVOID input, DWORD inputBytes,
                             LPVOID output, DWORD outputBytes, LPDWORD returned,
                             LPOVERLAPPED overlapped) {
  for (const DescribedDrive& drive : describedDrives) {
    // Drives not opened yet all hold INVALID_HANDLE_VALUE, so a call with that value must not be
    // taken for one of them.
    if (drive.handle != handle || handle == INVALID_HANDLE_VALUE) continue;
    // The storage descriptor is the one question these drives answer. Any other request fails, the
    // one for the SCSI address among them, so the scan has to go by the names.
    if (code != IOCTL_STORAGE_QUERY_PROPERTY || outputBytes < 256) {
      SetLastError(ERROR_INVALID_FUNCTION);
      return FALSE;
    }
    uint8_t* answer = static_cast<uint8_t*>(output);
    memset(answer, 0, 256);
    STORAGE_DEVICE_DESCRIPTOR descriptor = {};
    descriptor.Version = descriptor.Size = sizeof descriptor;
    // The names are laid out behind the fixed part, each with its terminator, and every offset
    // counts from the start of the answer. "SVTEST  " takes 9 bytes, so the product begins 9 bytes
    // after the vendor. There is no check on the room: the fixed part and the three names must
    // stay within the 256 bytes cleared above.
    DWORD at = sizeof descriptor;
    auto place = [&](const char* text) {
      const DWORD start = at;
      memcpy(answer + at, text, strlen(text) + 1);
      at += DWORD(strlen(text) + 1);
      return start;
    };
    descriptor.VendorIdOffset = place(drive.vendor);
    descriptor.ProductIdOffset = place(drive.product);
    descriptor.ProductRevisionOffset = place(drive.revision);
    // Copied in last, since the offsets are known only once the names are placed.
    memcpy(answer, &descriptor, sizeof descriptor);
    if (returned) *returned = at;
    return TRUE;
  }
  return realDeviceCalls().DeviceIoControl(handle, code, input, inputBytes, output, outputBytes,
                                           returned, overlapped);
}

// The scan gives the recorder the letter of the first drive that carries
// its names, and looks for the second tool then.
TEST_F(StandIn, ScanGivesTheRecorderItsDriveLetter) {
  play("nodisk");
  // The first drive has other names, and the next two both carry the recorder's. P is expected,
  // which shows that the order of the letters decides. Its vendor is padded with two blanks, where
  // the recorder's name has one.
  describedDrives = {{L'O', "OTHER", "DVD-ROM DRIVE", "9.99", INVALID_HANDLE_VALUE},
                     {L'P', "SVTEST  ", "Stand-in Writer ", "1.00", INVALID_HANDLE_VALUE},
                     {L'Q', "SVTEST", "Stand-in Writer", "1.00", INVALID_HANDLE_VALUE}};
  // A copy of the real calls with four replaced. It is handed over by address and so must live as
  // long as it is in force.
  DeviceCalls calls = realDeviceCalls();
  calls.GetLogicalDrives = &describedLogicalDrives;
  calls.GetDriveTypeW = &describedDriveType;
  calls.CreateFileW = &describedOpen;
  calls.DeviceIoControl = &describedControl;
  setDeviceCalls(&calls);
  CZCdWriters& list = getCdRecordWriters();
  const uint32_t before = list.getCount();
  const uint32_t found = list.scan(tools_.c_str());
  // The real calls are put back before the first assertion, because a failed one leaves the test
  // at once and the table is a local variable.
  setDeviceCalls(nullptr);
  ASSERT_EQ(found, 1u);
  CZCdWriter* writer = list.getWriter(before);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(std::wstring(writer->deviceName), L"P:\\");
  EXPECT_EQ(writer->capabilities, uint32_t(kCapSecondTool | kCapCdR | kCapCdRw | kCapDvdR));

  // Without the second tool beside it the recorder writes CDs only.
  ASSERT_TRUE(DeleteFileW((tools_ + L"\\growisofs.exe").c_str()));
  setDeviceCalls(&calls);
  ASSERT_EQ(list.scan(tools_.c_str()), 1u);
  setDeviceCalls(nullptr);
  writer = list.getWriter(before);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(std::wstring(writer->deviceName), L"P:\\");
  EXPECT_EQ(writer->capabilities, uint32_t(kCapCdR | kCapCdRw | kCapDvdR));
  describedDrives.clear();
  // An empty folder name finds nothing, but still removes the recorder left by the scan above.
  EXPECT_EQ(list.scan(L""), 0u);
  EXPECT_EQ(list.getCount(), before);
}

struct MediaCase {
  const char* scenario;
  uint32_t flags;
  uint32_t capacity;
  // 0xFFFFFFFF stands for no session here, and for no writable address in the next field.
  uint32_t lastSession;
  uint32_t next;
  std::vector<std::string> calls;  // after -atip
};

// The calls show how far each disc has to be questioned. The appendable CD gives 0 and 25450 to
// -msinfo and is done; the blank CDs are asked for -toc as well; the DVD+R goes straight to -toc;
// the DVD+RW needs -atip alone, with a capacity of 2295104 - 1024 = 2294080.
TEST_F(StandIn, MediaInformation) {
  // The stand-in's discs: a CD-R with its lead out at 359846, a CD-RW at
  // 336225, a DVD+R of 2295104 blank sectors, a DVD+RW whose second rzone
  // holds 2295104 sectors, and one session of a CD closed at 25450.
  const MediaCase cases[] = {
      {"nodisk", 0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, {}},
      {"cdr-blank", 0x07, 359846, 0xFFFFFFFF, 0, {"-immed -msinfo", "-toc"}},
      {"cdr-appendable", 0x03, 359846, 0, 25450, {"-immed -msinfo"}},
      {"cdrw", 0x0F, 336225, 0xFFFFFFFF, 0, {"-immed -msinfo", "-toc"}},
      {"dvdplusr-blank", 0x87, 2295104, 0xFFFFFFFF, 0, {"-toc"}},
      {"dvdplusrw", 0x8F, 2294080, 0xFFFFFFFF, 0, {}},
      // A recorder that leaves a process behind holding its output for a
      // minute: its answer counts once the recorder itself has ended.
      {"leaves-helper", 0x07, 359846, 0xFFFFFFFF, 0, {"-immed -msinfo", "-toc"}},
  };
  for (const MediaCase& c : cases) {
    SCOPED_TRACE(c.scenario);
    play(c.scenario);
    WriterHolder writer = makeWriter();
    // Four values that no row expects, so a field that is not written would be noticed, also when
    // there is no disc.
    DiscMediaInfo info = {1, 2, 3, 4};
    const DWORD started = GetTickCount();
    ASSERT_TRUE(writer->getMediaInfo(info));
    // Half of the minute for which the helper process holds the output. Waiting for the output to
    // close instead of for the recorder to end would go past this limit. The unsigned difference
    // stays right when the tick count wraps.
    EXPECT_LT(GetTickCount() - started, 30000u);
    EXPECT_EQ(info.flags, c.flags);
    EXPECT_EQ(info.capacity, c.capacity);
    EXPECT_EQ(info.lastSessionStart, c.lastSession);
    EXPECT_EQ(info.nextWritable, c.next);
    std::vector<std::string> expected = {recorderCall("-prcap"), recorderCall("-atip")};
    for (const std::string& arguments : c.calls) expected.push_back(recorderCall(arguments));
    EXPECT_EQ(commands(), expected);
    // Each later call's output stands under its heading behind the earlier.
    const std::string output = toolOutput(*writer);
    EXPECT_NE(output.find("Vendor_info"), std::string::npos);
    for (const std::string& arguments : c.calls) {
      EXPECT_NE(output.find("\n*[" + arguments + "]\n"), std::string::npos) << output;
    }
  }
}

// A DVD+RW whose sector 16 holds data counts as written; one whose sector
// 16 is zero as blank. The drive is an image file behind a scripted device.
TEST_F(StandIn, RewritableDvdReadsItsFirstDescriptor) {
  // The tool says the same in both rounds, so the difference in the results can come only from the
  // drive's sector 16.
  for (bool written : {true, false}) {
    SCOPED_TRACE(written ? "written" : "zero");
    play("dvdplusrw");
    std::string image(64 * 2048, '\0');
    // One byte is enough to make the sector count as written; it lies at offset 32769, the second
    // byte of sector 16.
    if (written) image[16 * 2048 + 1] = 'C';
    const std::wstring imagePath = scratch_.child(L"plusrw.img");
    ASSERT_TRUE(writeFileW(imagePath, image));
    ScriptedDevices devices;
    ScriptedDrive& drive = devices.add({L'Q', imagePath, DRIVE_CDROM});
    WriterHolder writer = makeWriter();
    // Set by hand, since a writer made directly has no drive letter; it is by this name that the
    // disc is read.
    wcscpy(writer->deviceName, L"Q:\\");
    DiscMediaInfo info;
    ASSERT_TRUE(writer->getMediaInfo(info));
    EXPECT_EQ(drive.opens, 1);
    // The two values differ in the bit 0x04 alone, which is set for the blank disc. The next
    // writable address goes with it: 0 when blank, unknown when written.
    EXPECT_EQ(info.flags, written ? 0x8Bu : 0x8Fu);
    EXPECT_EQ(info.capacity, 2294080u);
    EXPECT_EQ(info.nextWritable, written ? 0xFFFFFFFFu : 0u);
  }
}

// The search resumes one character after each hit, so overlapping pieces are counted too.
size_t countOf(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

// The fast blanking is tried first and the full one follows when it fails. The CD-RW is therefore
// done after one call and the DVD+RW after two, while the CD-R refuses both. The counts in the
// tool output tell whether the second call kept the text of the first.
TEST_F(StandIn, LoadEjectAndBlank) {
  struct Case {
    const char* scenario;
    bool blanked;
    std::vector<std::string> blankCalls;
    std::vector<std::pair<std::string, size_t>> output;  // pieces and how often they show
  };
  const Case cases[] = {
      {"cdrw", true, {"-force blank=fast"}, {{"Blanking PMA", 1}, {"Blanking time", 1}}},
      // The DVD+RW knows only the full blanking; the output of both calls
      // stays.
      {"dvdplusrw",
       true,
       {"-force blank=fast", "-force blank=all"},
       {{"Blanking mode 'fast'", 1}, {"Blanking entire disk", 1}}},
      {"cdr-blank", false, {"-force blank=fast", "-force blank=all"}, {{"Cannot blank disk", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    play(c.scenario);
    WriterHolder writer = makeWriter();
    EXPECT_TRUE(writer->loadMedia(false));
    EXPECT_TRUE(writer->ejectMedia(false));
    EXPECT_EQ(writer->blankMedia(), c.blanked);
    std::vector<std::string> expected = {recorderCall("-prcap"), recorderCall("-load"),
                                         recorderCall("-eject")};
    for (const std::string& arguments : c.blankCalls) expected.push_back(recorderCall(arguments));
    EXPECT_EQ(commands(), expected);
    const std::string output = toolOutput(*writer);
    for (const auto& piece : c.output) {
      EXPECT_EQ(countOf(output, piece.first), piece.second) << piece.first << " in " << output;
    }
  }
}

// Streams image into a write in 256 KiB pieces, as the burner does; the
// results of begin, the pieces and finish.
struct WriteResult {
  bool begun = false;
  bool dataOk = false;
  bool finished = false;
  // The phases stay at -1 for steps that were not reached.
  int32_t phaseAfterBegin = -1;
  int32_t phaseAfterData = -1;
  int32_t phaseAtEnd = -1;
  uint32_t estimate = 0;
  bool ok() const { return begun && dataOk && finished; }
};

// Goes through the calls in the order the writer needs: begin, the pieces, finish. The progress is
// read in between because the phase changes with each step. A refused begin returns at once, with
// nothing to close.
WriteResult runWrite(CZCdRecordWriter& writer, const DiscWriteRequest& request,
                     const std::string& image) {
  WriteResult result;
  result.begun = writer.beginWrite(request);
  if (!result.begun) return result;
  WriterProgress progress;
  writer.getProgress(progress);
  result.phaseAfterBegin = progress.phase;
  // A difference of ticks, so it is the expected length of the whole write in milliseconds.
  result.estimate = progress.estimatedEndTick - progress.startTick;
  result.dataOk = true;
  for (size_t at = 0; at < image.size(); at += 262144) {
    // The last piece takes what is left: an image of 3 MiB and 2048 bytes makes twelve full pieces
    // and one of 2048.
    const size_t piece = image.size() - at < 262144 ? image.size() - at : 262144;
    if (!writer.writeData(image.data() + at, uint32_t(piece))) {
      // A failed piece has ended the write.
      result.dataOk = false;
      writer.getProgress(progress);
      result.phaseAtEnd = progress.phase;
      return result;
    }
  }
  writer.getProgress(progress);
  result.phaseAfterData = progress.phase;
  result.finished = writer.finishWrite(0);
  writer.getProgress(progress);
  result.phaseAtEnd = progress.phase;
  return result;
}

// An empty folder streams the image to the recorder; any other sends it through a temporary file
// there. The track size stays 0, which gives -tao when streamed; through a file the sector count
// set here becomes the track size. The session is asked to be left open. The path is copied
// unchecked and must fit the request.
DiscWriteRequest cdRequest(int32_t speed, const std::wstring& tempFolder, uint32_t sectors) {
  DiscWriteRequest request = makeRequest(1, speed, 0, 1, 0);
  wcscpy(request.tempFolder, tempFolder.c_str());
  request.imageSectors = sectors;
  request.buildTimeMs = 1000;
  return request;
}

TEST_F(StandIn, StreamedCdWrite) {
  play("cdr-blank");
  WriterHolder writer = makeWriter();
  // 1537 whole sectors, but no whole number of pieces, so a short last piece is part of the test.
  const std::string image = patternBytes(3 * 1024 * 1024 + 2048, 7);
  const WriteResult result = runWrite(*writer, cdRequest(-1, L"", image.size() / 2048), image);
  ASSERT_TRUE(result.ok()) << toolOutput(*writer);
  EXPECT_EQ(result.phaseAfterBegin, kPhaseData);
  EXPECT_EQ(result.phaseAtEnd, kPhaseDone);
  EXPECT_GT(result.estimate, 0u);
  // Compared as a plain truth value, so that a failure prints the size and not megabytes of binary
  // data.
  EXPECT_TRUE(burned() == image) << burned().size() << " bytes burned";
  EXPECT_EQ(commands().back(),
            call("cdrecord.exe", "-v speed=0 -dev=1,0,0 gracetime=2 driveropts=burnfree -tao  "
                                 "-multi -data -"));
  EXPECT_NE(toolOutput(*writer).find("Fixating..."), std::string::npos);
  // The tool is free again.
  DiscMediaInfo info;
  EXPECT_TRUE(writer->getMediaInfo(info));
}

TEST_F(StandIn, CdWriteThroughATemporaryImageInAFolderWithBlanks) {
  play("cdr-blank");
  WriterHolder writer = makeWriter();
  const std::wstring temp = scratch_.child(L"temp with blanks");
  CreateDirectoryW(temp.c_str(), nullptr);
  // 1024 + 3 = 1027 sectors, so the command is expected to say tsize=1027s.
  const std::string image = patternBytes(2 * 1024 * 1024 + 6144, 11);
  const uint32_t sectors = uint32_t(image.size() / 2048);
  DiscWriteRequest request = cdRequest(4, temp, sectors);
  ASSERT_TRUE(writer->beginWrite(request));
  // Set for as long as this write goes through a file and taken back when it finishes, so it
  // describes the write under way and not the recorder.
  EXPECT_TRUE(writer->capabilities & kCapThroughFile);
  WriterProgress progress;
  writer->getProgress(progress);
  EXPECT_EQ(progress.phase, kPhaseBuildImage);
  ASSERT_TRUE(writer->writeData(image.data(), uint32_t(image.size())));
  // Nothing runs while the image is built.
  EXPECT_EQ(commands().size(), 1u);
  ASSERT_TRUE(writer->finishWrite(0)) << toolOutput(*writer);
  EXPECT_FALSE(writer->capabilities & kCapThroughFile);
  writer->getProgress(progress);
  EXPECT_EQ(progress.phase, kPhaseDone);
  EXPECT_TRUE(burned() == image) << burned().size() << " bytes burned";

  const std::vector<std::string> calls = commands();
  ASSERT_EQ(calls.size(), 2u);
  const std::string head = call("cdrecord.exe", "-v speed=4 -dev=1,0,0 gracetime=2 "
                                                "driveropts=burnfree -dao tsize=" +
                                                    std::to_string(sectors) + "s -data \"");
  // The name of the temporary file is not known in advance. The line is therefore compared up to
  // the opening quote, and what stands before the closing quote is examined as a path.
  ASSERT_EQ(calls[1].compare(0, head.size(), head), 0) << calls[1];
  ASSERT_EQ(calls[1].back(), '"');
  // The request asked for an open session, yet a write from the image is expected without -multi.
  EXPECT_EQ(calls[1].find("-multi"), std::string::npos);
  const std::string imagePath = calls[1].substr(head.size(), calls[1].size() - head.size() - 1);
  // The separator is part of the comparison, so a folder whose name merely begins the same would
  // not pass.
  EXPECT_EQ(imagePath.compare(0, narrowUtf8(temp).size() + 1, narrowUtf8(temp) + "\\"), 0)
      << imagePath;
  // The temporary image is gone.
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((temp + L"\\*.iso").c_str(), &data);
  EXPECT_EQ(find, INVALID_HANDLE_VALUE);
  if (find != INVALID_HANDLE_VALUE) FindClose(find);
}

TEST_F(StandIn, DvdWrites) {
  struct Case {
    const char* name;
    bool throughImage;
    uint32_t sessionStart;
    int32_t speed;
    // Ends at the opening quote for the write through an image, whose file name is not known
    // beforehand.
    std::string arguments;  // after the tracksize
  };
  const Case cases[] = {
      {"streamed at the maximum speed", false, 0, -1, " -speed=1 -Z R:=-"},
      {"streamed at the default speed", false, 0, 0, " -Z R:=-"},
      {"a later session", false, 51200, 3, " -speed=3 -C 16,51200 -M R:=-"},
      {"through an image", true, 0, 0, " -Z R:=\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    play("dvdplusr-blank");
    WriterHolder writer = makeWriter();
    const std::string image = patternBytes(1024 * 1024 + 4096, 3);
    // (1048576 + 4096) / 2048 = 514, the number that must appear as the tracksize.
    const uint32_t sectors = uint32_t(image.size() / 2048);
    DiscWriteRequest request = makeRequest(2, c.speed, sectors, 0, c.sessionStart);
    request.imageSectors = sectors;
    if (c.throughImage) wcscpy(request.tempFolder, scratch_.path().c_str());
    // DVD requests want the second tool, which a recorder with a letter
    // looks for.
    EXPECT_FALSE(writer->beginWrite(request));
    wcscpy(writer->deviceName, L"R:\\");
    writer->detectTools();
    const WriteResult result = runWrite(*writer, request, image);
    ASSERT_TRUE(result.ok()) << toolOutput(*writer);
    EXPECT_TRUE(burned() == image);
    const std::string head =
        call("growisofs.exe", "-use-the-force-luke=4gms,appendable,noread,notray,tty,tracksize=" +
                                  std::to_string(sectors) + c.arguments);
    const std::string last = commands().back();
    if (c.throughImage) {
      EXPECT_EQ(last.compare(0, head.size(), head), 0) << last;
      EXPECT_EQ(last.back(), '"');
    } else {
      EXPECT_EQ(last, head);
    }
    EXPECT_NE(toolOutput(*writer).find("writing lead-out"), std::string::npos);
  }
}

// A recorder that fails, underruns or ends with a bad exit code fails the
// write, whatever it burned; the underrun's line stays in the tool output.
TEST_F(StandIn, FailingWrites) {
  // Each scenario runs both ways because the failure surfaces at different points: a streamed
  // write may fail while data is still being sent, whereas with an image the recorder starts only
  // when the writing is finished.
  struct Case {
    const char* scenario;
    bool throughImage;
    const char* line;  // in the tool output
  };
  const Case cases[] = {
      {"write-fail", false, "write_g1"},
      {"write-fail", true, "write_g1"},
      {"underrun", false, "Probably, this looks like a buffer underrun."},
      {"underrun", true, "Probably, this looks like a buffer underrun."},
      {"exit-nonzero", false, "Fixating..."},
      {"exit-nonzero", true, "Fixating..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + (c.throughImage ? " through an image" : ""));
    play(c.scenario);
    WriterHolder writer = makeWriter();
    const std::string image = patternBytes(4 * 1024 * 1024, 5);
    const WriteResult result = runWrite(
        *writer, cdRequest(0, c.throughImage ? scratch_.path() : L"", image.size() / 2048), image);
    // The write must begin, so that the failure is the recorder's. Whether it shows in a piece or
    // at the finish is left open, as that depends on how fast the tool ends.
    EXPECT_TRUE(result.begun);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.phaseAtEnd, kPhaseDone);
    const std::string output = toolOutput(*writer);
    EXPECT_NE(output.find(c.line), std::string::npos) << output;
    if (std::string(c.scenario) == "underrun") {
      // As the burner looks for it.
      Lines lines(output);
      const PatternEntry<char> underrun[] = {{"\x01" "looks like a buffer underrun", 1}};
      EXPECT_EQ(matchLinesFlags(lines.list, underrun, 1), 1u);
    }
    // All the data arrived here, so the exit code by itself has to fail the write.
    if (std::string(c.scenario) == "exit-nonzero") {
      EXPECT_TRUE(burned() == image);
    }
    // Nothing is left holding the tool.
    EXPECT_TRUE(writer->loadMedia(false));
  }
}

// What the burner makes of the recorder's outcome. Once the temporary image
// is whole the recorder writes from it as from any source, so a failure
// there counts as the recorder's own; an underrun is told apart either way.
TEST_F(StandIn, BurnerStatusFollowsTheRecorder) {
  struct Case {
    const char* scenario;
    uint32_t cdFlags;  // 0: streamed; the job's flags: through a temporary image
    uint32_t status;
  };
  const uint32_t streamed = 0, throughImage = kBurnFolderSystemTemp | kBurnSpaceKeepWhenRoom;
  const Case cases[] = {
      {"cdr-blank", streamed, kBurnOk},
      {"cdr-blank", throughImage, kBurnOk},
      {"write-fail", streamed, kBurnWriterFailed},
      {"write-fail", throughImage, kBurnWriterFailed},
      {"underrun", streamed, kBurnBufferUnderrun},
      {"underrun", throughImage, kBurnBufferUnderrun},
      {"exit-nonzero", streamed, kBurnWriterFailed},
      {"exit-nonzero", throughImage, kBurnWriterFailed},
  };
  // More than the failing scenarios take before they fail.
  FakeDataSource source;
  // About 3.3 million bytes in three files. The different seeds give each file its own content.
  for (int i = 0; i < 3; ++i) {
    FakeItem item;
    item.name = L"file" + std::to_wstring(i) + L".bin";
    item.bytes = patternBytes(1100000, unsigned(i) + 3);
    source.items.push_back(item);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + (c.cdFlags ? " through an image" : " streamed"));
    play(c.scenario);
    WriterHolder writer = makeWriter();
    BurnJob job;
    // Cleared as a whole, so every setting that is not named below is zero.
    memset(&job, 0, sizeof(job));
    job.callback = &FakeDataSource::callback;
    job.context = &source;
    // Lent, not given: the holder keeps the writer, which must outlive the burner and does, as the
    // burner is destroyed within this round.
    job.writer = writer.get();
    job.cd.flags = c.cdFlags;
    CComponentsWriter* burner = createCdComponentsBurner(&job);
    ASSERT_NE(burner, nullptr);
    // A value that no row expects, so a status that was never set cannot pass.
    uint32_t status = 0xDEADBEEF;
    burner->write(status);
    burner->destroy();
    EXPECT_EQ(status, c.status);
    const std::vector<std::string> calls = commands();
    ASSERT_FALSE(calls.empty());
    const std::string& last = calls.back();
    // The command tells which way was really taken, so a row cannot pass by the other route.
    EXPECT_NE(last.find(c.cdFlags ? " -dao tsize=" : " -tao "), std::string::npos) << last;
    if (c.status == kBurnOk) {
      const std::string bytes = burned();
      // Sector 16 begins at 32768. In an ISO 9660 image the first volume descriptor stands there,
      // with the identifier CD001 after its type byte. The size is asserted first because substr
      // throws when it starts past the end.
      ASSERT_GT(bytes.size(), 16u * 2048 + 6);
      EXPECT_EQ(bytes.substr(16 * 2048 + 1, 5), "CD001");
    }
  }
}

// A process that cannot be opened counts as ended, since its id is normally gone by then.
// Otherwise it gets up to five seconds, as ending a process is not complete the moment it is asked
// for.
bool processEnded(uint32_t id) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
  if (!process) return true;
  const bool ended = WaitForSingleObject(process, 5000) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

// A recorder that never ends is ended once it was silent for the limit.
TEST_F(StandIn, AHungRecorderIsEnded) {
  for (bool throughImage : {false, true}) {
    SCOPED_TRACE(throughImage ? "through an image" : "streamed");
    play("hang");
    // Removed so that an id left by the round before cannot be mistaken for this one's; if the
    // recorder never started, the read below gives "<missing>".
    DeleteFileW((tools_ + L"\\hang.pid").c_str());
    WriterHolder writer = makeWriter();
    writer->setSilenceLimit(1500);
    // More than any pipe holds: a streamed feed stalls.
    const std::string image = patternBytes(1024 * 1024, 9);
    const DWORD start = GetTickCount();
    const WriteResult result =
        runWrite(*writer, cdRequest(0, throughImage ? scratch_.path() : L"", 512), image);
    const DWORD took = GetTickCount() - start;
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.phaseAtEnd, kPhaseDone);
    // A little under the limit of 1500 ms, because the tick count moves in coarse steps. The upper
    // bound is wide, for slow machines, and only shows that the wait comes to an end.
    EXPECT_GE(took, 1400u);
    EXPECT_LT(took, 30000u);
    const std::string pid = readFileW(tools_ + L"\\hang.pid");
    ASSERT_NE(pid, "<missing>");
    EXPECT_TRUE(processEnded(uint32_t(std::stoul(pid))));
    // Ending the hung recorder must also free the writer for its next command.
    EXPECT_TRUE(writer->ejectMedia(false));
  }
}

}  // namespace
