// The file components writer over a folder target: which files land where,
// what an existing file, a name that would leave the folder, a cancel or a
// failing source do, the compare mode, progress, and the status tables;
// and the target probe over scripted drives.
#include "mediacreator/filecomponentswriter.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/file.h"
#include "platform/scratch_folder.h"
#include "platform/sectorio.h"
#include "support/fake_datasource.h"
#include "support/scripted_devices.h"
#include "support/test_files.h"

namespace {

// Runs the component writer from a fake data source into a scratch folder, then judges it by the
// status it reports and the bytes found on disk. A test puts its items into source_, writeAll
// makes, runs and destroys a writer over them, and fileAt reads the results back. Source and
// folder last for the whole test, so files of one run are still there for the next, which the
// replacing and comparing tests build on. The last three tests need no items: they check the
// status tables, the factory's refusals and the target probe.
FakeItem plainItem(const std::wstring& name, const std::string& bytes) {
  FakeItem item;
  item.name = name;
  item.bytes = bytes;
  return item;
}

class FileWriterTest : public ::testing::Test {
 protected:
  FileWriterTest() : folder_(L"filewriter") {}

  // Zeroing the record first leaves baseFolder an empty string, so files land directly in the
  // target. The record only points at source_, which as a fixture member outlives the writers made
  // from it.
  FileComponentsSource sourceRecord() {
    FileComponentsSource from;
    memset(&from, 0, sizeof from);
    from.callback = &FakeDataSource::callback;
    from.context = source_.context().context;
    return from;
  }

  // replace 1 overwrites existing files, 0 stops at the first one. The odd start value of status
  // comes back when no writer was made or when write left the status untouched, so neither can
  // pass for success (0).
  uint32_t writeAll(uint32_t replace, const FileComponentsSource* from = nullptr) {
    FileComponentsSource record = from ? *from : sourceRecord();
    CComponentsWriter* writer =
        createFileComponentsWriter(record, folder_.path().c_str(), replace, 1);
    EXPECT_NE(writer, nullptr);
    if (!writer) return 0xDEADBEEF;
    uint32_t status = 0xDEADBEEF;
    writer->write(status);
    writer->destroy();
    return status;
  }

  std::string fileAt(const std::wstring& name) { return readFileW(folder_.child(name)); }

  FakeDataSource source_;
  ScratchFolder folder_;
};

TEST_F(FileWriterTest, FilesLandUnderTheirNamesWithFoldersMade) {
  // Both slashes separate folders, and the two efi/boot names must end up in one folder. The
  // 600000 bytes take more than two pieces of 262144, so joining the pieces is tested too.
  source_.items = {plainItem(L"readme.txt", "hello"),
                   plainItem(L"efi/boot/bootx64.efi", patternBytes(600000, 1)),
                   plainItem(L"efi\\boot\\syslinux.cfg", "default linux"),
                   plainItem(L"empty.bin", "")};
  EXPECT_EQ(writeAll(1), 0u);
  EXPECT_EQ(fileAt(L"readme.txt"), "hello");
  EXPECT_TRUE(fileAt(L"efi\\boot\\bootx64.efi") == patternBytes(600000, 1));
  EXPECT_EQ(fileAt(L"efi\\boot\\syslinux.cfg"), "default linux");
  EXPECT_TRUE(existsW(folder_.child(L"empty.bin")));
  EXPECT_EQ(fileAt(L"empty.bin"), "");
}

TEST_F(FileWriterTest, ItemTimesAndAttributesAreKept) {
  FakeItem item = plainItem(L"dated.txt", "old news");
  item.time = 130000000000000000ull;  // 2012-12-15
  item.attributes = kFileInfoReadOnly;
  source_.items = {item};
  EXPECT_EQ(writeAll(1), 0u);
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW(folder_.child(L"dated.txt").c_str(), GetFileExInfoStandard,
                                   &data));
  // The system hands the time back as two 32-bit halves, joined here into the 64-bit count that
  // the item carries.
  EXPECT_EQ((uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) |
                data.ftLastWriteTime.dwLowDateTime,
            item.time);
  EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
  // A read-only file from an earlier medium is replaced.
  source_.items[0].bytes = "new news";
  EXPECT_EQ(writeAll(1), 0u);
  EXPECT_EQ(fileAt(L"dated.txt"), "new news");
  // The second write set the read-only attribute again from the item. Windows does not delete a
  // file that has it, so it is cleared at the end.
  SetFileAttributesW(folder_.child(L"dated.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(FileWriterTest, ExistingFileWithoutReplacingStopsBeforeIt) {
  ASSERT_TRUE(writeFileW(folder_.child(L"b.txt"), "keep me"));
  source_.items = {plainItem(L"a.txt", "first"), plainItem(L"b.txt", "second"),
                   plainItem(L"c.txt", "third")};
  // The list is worked through in order: a.txt is already written when b.txt stops the run, and
  // c.txt is not reached. What was written before the stop stays.
  EXPECT_EQ(writeAll(0), uint32_t(kFileWriteExists));
  EXPECT_EQ(fileAt(L"a.txt"), "first");
  EXPECT_EQ(fileAt(L"b.txt"), "keep me");
  EXPECT_FALSE(existsW(folder_.child(L"c.txt")));
  EXPECT_EQ(writeAll(1), 0u);
  EXPECT_EQ(fileAt(L"b.txt"), "second");
}

TEST_F(FileWriterTest, NamesThatWouldLeaveTheFolderAreRefused) {
  ScratchFolder outside(L"outside");
  // Builds ..\<last part of outside>\escaped.txt, which leads from one scratch folder into its
  // neighbour when both have the same parent.
  const std::wstring escape = L"..\\" + outside.path().substr(outside.path().rfind(L'\\') + 1) +
                              L"\\escaped.txt";
  const std::wstring names[] = {escape,           L"a\\..\\..\\escaped.txt",
                                outside.child(L"escaped.txt"), L"\\escaped.txt",
                                L"C:escaped.txt", L"nul.txt",
                                L"dir\\COM1",     L"a\\.\\b.txt",
                                L"a\\\\b.txt",    L"file.txt:stream"};
  for (const std::wstring& name : names) {
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    source_.items = {plainItem(L"first.txt", "in"), plainItem(name, "out")};
    EXPECT_EQ(writeAll(1), uint32_t(kFileWriteBadState));
    EXPECT_FALSE(existsW(outside.child(L"escaped.txt")));
    EXPECT_EQ(fileAt(L"first.txt"), "in");
  }
  // Device names are refused in either case and with an extension (aux, Aux.log, lpt9), but only
  // whole ones: com10, lpt0.txt and console.txt are ordinary names. An empty part is refused as
  // well, as in a/ or the empty name.
  struct Case {
    const wchar_t* name;
    bool safe;
  } cases[] = {
      {L"a.txt", true},        {L"efi/boot/x.efi", true}, {L"console.txt", true},
      {L"com10", true},        {L"lpt0.txt", true},       {L"..", false},
      {L"a/../b", false},      {L"", false},              {L"a/", false},
      {L"aux", false},         {L"Aux.log", false},       {L"lpt9", false},
      {L"x:\\y", false},       {L"/y", false},            {L"...", true},
  };
  for (const Case& c : cases) EXPECT_EQ(isSafeComponentName(c.name), c.safe) << int(c.name[0]);
}

TEST_F(FileWriterTest, BaseFolderGoesBelowTheTarget) {
  source_.items = {plainItem(L"a.txt", "A")};
  FileComponentsSource from = sourceRecord();
  wcscpy(from.baseFolder, L"startup");
  EXPECT_EQ(writeAll(1, &from), 0u);
  EXPECT_EQ(fileAt(L"startup\\a.txt"), "A");
  // The base folder is held to the same rule as item names, so it cannot lead out of the target
  // either.
  wcscpy(from.baseFolder, L"..");
  EXPECT_EQ(writeAll(1, &from), uint32_t(kFileWriteBadState));
}

TEST_F(FileWriterTest, CancelBetweenPiecesAndFailingSource) {
  source_.items = {plainItem(L"big.bin", patternBytes(3 * 262144, 4)),
                   plainItem(L"after.txt", "x")};
  // Made by hand instead of through writeAll, because the request handler below needs the writer
  // while it runs.
  CComponentsWriter* writer =
      createFileComponentsWriter(sourceRecord(), folder_.path().c_str(), 1, 1);
  ASSERT_NE(writer, nullptr);
  ComponentsProgress idle;
  writer->getProgress(idle);
  EXPECT_EQ(idle.startTick, 0u);
  EXPECT_EQ(idle.estimatedEndTick, 0u);
  EXPECT_TRUE(writer->canCancel());
  int reads = 0;
  ComponentsProgress during = {};
  source_.onRequest = [&](const SimpleFsDataRequest& request) {
    // The counter only moves for byte reads. At the second one the first of the three pieces has
    // been handed over, so the cancel falls in the middle of big.bin.
    if (request.code == kRequestReadBytes && ++reads == 2) {
      writer->getProgress(during);
      writer->cancel();
    }
  };
  uint32_t status = 0;
  writer->write(status);
  writer->destroy();
  EXPECT_EQ(status, uint32_t(kFileWriteCancelled));
  EXPECT_FALSE(existsW(folder_.child(L"after.txt")));
  // While the write ran: the start lies at or before now, the end after it.
  EXPECT_NE(during.currentTick, 0u);
  EXPECT_LE(during.startTick, during.currentTick);
  EXPECT_GT(during.estimatedEndTick, during.currentTick);

  // The handler refers to the writer destroyed above, so it must go before the next write.
  source_.onRequest = nullptr;
  source_.failRequests(kRequestReadBytes, 0);
  EXPECT_EQ(writeAll(1), uint32_t(kFileWriteReadFailed));
  // A list the source cannot give at all is not an empty medium.
  source_.clearFailures();
  source_.failRequests(kRequestItemCount);
  EXPECT_EQ(writeAll(1), uint32_t(kFileWriteReadFailed));
  // A truly empty list is.
  source_.clearFailures();
  source_.items.clear();
  EXPECT_EQ(writeAll(1), 0u);
}

// A SYSLINUX loader must be patched for where its sectors landed, which a
// folder on a volume that cannot be read as sectors cannot tell: the write
// fails instead of leaving an unbootable loader behind as a success.
TEST_F(FileWriterTest, LoaderThatCannotBePlacedFailsTheWrite) {
  std::string loader = patternBytes(3001, 7);
  // Clears chance copies of the magic at 4-byte steps, so that the one placed at 0x200 is the only
  // one such a search can find.
  for (size_t at = 0; at + 4 <= loader.size(); at += 4) {
    if (loader.compare(at, 4, "\xFE\x02\xB2\x3E") == 0) loader.replace(at, 4, 4, '\0');
  }
  loader.replace(0x200, 4, "\xFE\x02\xB2\x3E");  // the patch area's magic
  FakeItem item = plainItem(L"ldlinux.sys", patternBytes(512, 8) + loader);
  item.kind = 0x40003;  // the classic SYSLINUX loader with its boot code
  source_.items = {item, plainItem(L"syslinux.cfg", "default linux")};
  const uint32_t status = writeAll(1);
  EXPECT_NE(status, 0u);
  EXPECT_TRUE(status == kFileWriteNotReady || status == kFileWriteVolumeNotOpened ||
              status == kFileWriteNoSectorPositions)
      << std::hex << status;
}

TEST_F(FileWriterTest, CompareModeFindsMissingAndChangedFiles) {
  source_.items = {plainItem(L"a.txt", "alpha"), plainItem(L"dir\\b.txt", "beta")};
  FileComponentsSource from = sourceRecord();
  // One writer serves all the steps, so the outcome follows the files on disk: nothing there yet,
  // then equal, then b.txt cut from four bytes to three.
  CFileComponentsWriter writer(from, folder_.path().c_str(), 1, 1);
  EXPECT_FALSE(writer.verifyComponents());
  EXPECT_EQ(writer.writeComponents(CFileComponentsWriter::kModeWrite), 0u);
  EXPECT_TRUE(writer.verifyComponents());
  ASSERT_TRUE(writeFileW(folder_.child(L"dir\\b.txt"), "bet"));
  EXPECT_FALSE(writer.verifyComponents());
  // Compare mode never writes.
  EXPECT_EQ(fileAt(L"dir\\b.txt"), "bet");
}

TEST(FileWriterStatus, ErrorsAndDeviceStates) {
  // The fallback counts only for errors without a status of their own: ERROR_CRC returns whichever
  // fallback it was given. Error 0 stays 0 even with a fallback.
  struct Case {
    uint32_t error, fallback, status;
  } cases[] = {
      {0, kFileWriteExists, 0},
      {ERROR_CRC, kFileWriteWriteFailed, kFileWriteWriteFailed},
      {ERROR_CRC, kFileWriteReadFailed, kFileWriteReadFailed},
      {ERROR_INVALID_PARAMETER, kFileWriteExists, kFileWriteBadState},
      {ERROR_NOT_ENOUGH_MEMORY, kFileWriteExists, kFileWriteOutOfMemory},
      {ERROR_PATH_NOT_FOUND, kFileWriteExists, kFileWriteVolumeNotOpened},
      {ERROR_FILE_EXISTS, kFileWriteWriteFailed, kFileWriteExists},
      {ERROR_DISK_FULL, kFileWriteExists, kFileWriteDiskFull},
      {ERROR_WRITE_PROTECT, kFileWriteExists, kFileWriteProtected},
      {ERROR_ACCESS_DENIED, kFileWriteExists, kFileWriteAccessDenied},
      {ERROR_NOT_READY, kFileWriteExists, kFileWriteNotReady},
      {ERROR_BROKEN_PIPE, kFileWriteExists, kFileWriteNotReady},
      {10035, kFileWriteExists, kFileWriteBusy},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fileErrorToStatus(c.error, c.fallback), c.status) << c.error;
  }
  EXPECT_EQ(ioStateToStatus(kSimpleIoReady, 7), 0u);
  // Only a failed open passes the caller's fallback through; the other states ignore the 7.
  EXPECT_EQ(ioStateToStatus(kSimpleIoOpenFailed, 7), 7u);
  EXPECT_EQ(ioStateToStatus(kSimpleIoSizeUnknown, 7), uint32_t(kFileWriteNotReady));
  EXPECT_EQ(ioStateToStatus(kSimpleIoNotLocked, 7), uint32_t(kFileWriteNotLocked));
  EXPECT_EQ(ioStateToStatus(kSimpleIoNotOpened, 7), uint32_t(kFileWriteBadState));
}

TEST(FileWriterFactory, RefusesAnEmptyTargetOrNoSource) {
  FileComponentsSource from;
  memset(&from, 0, sizeof from);
  EXPECT_EQ(createFileComponentsWriter(from, L"C:\\x", 1, 1), nullptr);
  from.callback = &FakeDataSource::callback;
  EXPECT_EQ(createFileComponentsWriter(from, L"", 1, 1), nullptr);
  EXPECT_EQ(createFileComponentsWriter(from, nullptr, 1, 1), nullptr);
}

TEST(FileWriterProbe, WritableReadableOrNeither) {
  ScratchFolder folder(L"probe");
  const std::wstring image = folder.child(L"disk.img");
  ASSERT_TRUE(writeFileW(image, std::string(1 << 20, '\0')));
  ScriptedDevices devices;
  ScriptedDrive drive;
  drive.letter = L'U';
  drive.imagePath = image;
  drive.lengthBytes = 1 << 20;
  // The reference is to the drive in the scripted set, so changes made through it below reach the
  // next probe.
  ScriptedDrive& u = devices.add(drive);
  uint32_t type = 0xDEAD;
  EXPECT_EQ(probeComponentsTarget(L"U:\\", &type), 2u);
  EXPECT_EQ(type, 0u);  // an unformatted medium
  u.lockSucceeds = false;
  EXPECT_EQ(probeComponentsTarget(L"U:\\", &type), 1u);
  u.lockSucceeds = true;
  // 1 x 1 x 512 x 2048 bytes is again 1 MiB, the drive's length, so the size still agrees and the
  // 2048-byte sector is what makes the answer 0.
  u.geometry.Cylinders.QuadPart = 1;
  u.geometry.TracksPerCylinder = 1;
  u.geometry.SectorsPerTrack = 512;
  u.geometry.BytesPerSector = 2048;
  EXPECT_EQ(probeComponentsTarget(L"U:\\", &type), 0u);
  EXPECT_EQ(probeComponentsTarget(L"W:\\", &type), 0u);
  EXPECT_EQ(probeComponentsTarget(L"", &type), 0u);
}

}  // namespace
