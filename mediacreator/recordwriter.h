// The recorder writer: a disc writer that drives a real CD/DVD recorder
// through the external recorder programs, "cdrecord.exe" and, for DVD
// requests, "growisofs.exe" beside it. Both run hidden with their output
// captured; the writer understands them only through their output lines,
// which the readers below turn into capabilities, media information and
// progress. Each reader is a pure function over lines, and each command line
// is built by a pure function, so both can be checked on their own.
#pragma once

#include <stdint.h>

#include "base/dynarray.h"
#include "base/textpattern.h"
#include "mediacreator/cdwriter.h"
#include "platform/critsect.h"

class ChildProcess;
class CZCdVirtualWriter;
struct OpticalDriveRecord;

inline constexpr wchar_t kRecorderProgram[] = L"cdrecord.exe";
inline constexpr wchar_t kDvdRecorderProgram[] = L"growisofs.exe";
// Units of a command line buffer; a command line takes 511 at most, and one
// that would take more is refused, never cut.
inline constexpr uint32_t kRecorderCommandUnits = 512;
// Units of the temporary image path with its terminator.
inline constexpr uint32_t kRecorderImagePathUnits = 256;
// How long a recorder may stay silent before it counts as hung and is
// ended. A recorder prints its progress while it writes; the longest quiet
// stretch of a sound one is fixating or closing a disc, a few minutes.
inline constexpr uint32_t kRecorderSilenceLimitMs = 15 * 60 * 1000;

// --- Reading the recorder's output ---------------------------------------------------

// Names and abilities from the capabilities call.
struct RecorderIdentity {
  uint32_t capabilities;   // DiscWriterCapability bits kCapCdR..kCapDvdRom
  uint32_t maxWriteSpeed;  // KB/s; left as it was when no line gives it
  char vendor[9];          // blank runs collapsed
  char product[22];
  char revision[5];
};
// Fills identity from the lines (capabilities ORed in, names and speed set
// when a line gives them).
void readRecorderIdentity(const TextPieceList<char>& lines, RecorderIdentity& identity);

struct RecorderAddress {
  uint8_t bus;
  uint8_t target;
  uint8_t lun;
};
// Appends the address of every device line of a bus scan; false when the
// list cannot grow.
bool readScanLines(const TextPieceList<char>& lines, CADynArray<RecorderAddress>& addresses);

// What the ATIP call said of the medium, after the rules that follow the walk.
struct AtipReading {
  bool noDisk;       // a "No disk" line: nothing else counts
  bool dvd;
  bool blankTest;    // the medium may be blank: the caller has to find out
  bool rzoneSeen;    // the recorder reported recording zones
  uint32_t flags;    // DiscMediaFlag bits (kMediaPresent included unless noDisk)
  uint32_t capacity; // sectors
};
void readAtipLines(const TextPieceList<char>& lines, AtipReading& reading);

// The first multisession line ("last,next") before any tool-error line;
// false when there is none.
bool readMultisessionLines(const TextPieceList<char>& lines, uint32_t& lastSessionStart,
                           uint32_t& nextWritable);
// True when a line says the tool failed.
bool linesHaveToolError(const TextPieceList<char>& lines);

// The drive record whose names equal the recorder's as prefixes of one
// another (an empty name only equals an empty one), at least one of them
// not empty.
bool recorderNamesMatch(const char* vendor, const char* product, const char* revision,
                        const OpticalDriveRecord& record);

// --- Command lines ----------------------------------------------------------------------
// Each fills kRecorderCommandUnits units and is false (an empty text in
// out) when the line would pass 511 units. The program's path and every file
// path are quoted, so blanks in them cannot split them or start something
// else.

// "-scanbus" in folder.
bool formatScanCommand(wchar_t* out, const wchar_t* folder);
// The first tool at an address with arguments.
bool formatRecorderCommand(wchar_t* out, const wchar_t* folder, const RecorderAddress& address,
                           const wchar_t* arguments);
// The second tool with arguments.
bool formatSecondToolCommand(wchar_t* out, const wchar_t* folder, const wchar_t* arguments);
// A CD write; imagePath null or empty: the image comes through standard
// input. A request with a multisession start is refused.
bool formatCdWriteCommand(wchar_t* out, const wchar_t* folder, const RecorderAddress& address,
                          const DiscWriteRequest& request, const wchar_t* imagePath);
// A DVD write through the second tool to the drive letter; a track size of
// 0 is refused.
bool formatDvdWriteCommand(wchar_t* out, const wchar_t* folder, wchar_t driveLetter,
                           const DiscWriteRequest& request, const wchar_t* imagePath);

// Milliseconds to write sectors at speed KB/s; 0 for a speed of 0, and at
// most 0xFFFFFFFF.
uint32_t computeWriteTime(uint32_t sectors, uint64_t speedKBs);

// Runs commandLine with its standard input closed and collects its output
// until it ends. A program that stays silent for silenceLimitMs is ended
// and the call is false; false too when it cannot be started. exitCode (may
// be null) receives its exit code, 87 when none could be read.
bool runRecorderCommand(const wchar_t* commandLine, CADynArray<char>& output,
                        uint32_t silenceLimitMs, uint32_t* exitCode);

// --- The writer ---------------------------------------------------------------------------

class CZCdRecordWriter : public CZCdInternalWriter {
 public:
  // toolFolder: the recorder program's folder, borrowed (the list owns it
  // and outlives its writers); null or empty makes every call fail. With a
  // folder the capabilities call runs at once.
  CZCdRecordWriter(const wchar_t* toolFolder, uint8_t bus, uint8_t target, uint8_t lun);

  bool getMediaInfo(DiscMediaInfo& info) override;
  bool loadMedia(bool keepOutput) override;
  bool ejectMedia(bool keepOutput) override;
  bool blankMedia() override;
  uint32_t estimateWrite(const DiscWriteRequest& request) override;
  bool beginWrite(const DiscWriteRequest& request) override;
  bool writeData(const void* bytes, uint32_t count) override;
  bool finishWrite(uint32_t reserved) override;
  uint32_t getToolOutputLength() override;
  bool getToolOutput(char* buffer, uint32_t size) override;

  uint8_t getScsiBus() override { return address_.bus; }
  uint8_t getScsiTarget() override { return address_.target; }
  uint8_t getScsiLun() override { return address_.lun; }
  // Capability kCapSecondTool when the second tool lies in the tool folder.
  void detectTools() override;
  void destroy() override;

  // Runs the first tool at the writer's address (or the second tool, which
  // needs kCapSecondTool) with arguments. The output of earlier calls is
  // dropped unless keepOutput. True when the tool ran to its end.
  bool runRecorderTool(const wchar_t* arguments, bool secondTool, bool keepOutput);
  // No output line says the tool failed.
  bool outputHasNoError();
  // The phase durations of the build and data phases at speed KB/s.
  void computeWriteTimes(const DiscWriteRequest& request, uint32_t speedKBs);
  // The silence limit of every later tool run (kRecorderSilenceLimitMs
  // until set); tests make it short.
  void setSilenceLimit(uint32_t milliseconds) { silenceLimitMs_ = milliseconds; }
  // The exit code of the last tool run.
  uint32_t lastExitCode() const { return exitCode_; }

 private:
  ~CZCdRecordWriter() override;
  // Splits the whole output into lines again.
  void splitOutput();
  // Updates the phases from the output lines of the running write.
  void followOutput();
  // Runs the tool of the current command line until it starts writing;
  // false (tool lock released, phase 5) when it fails or ends first.
  bool startRecorder();
  // Closes the tool's input, collects its output to its end and closes it;
  // true when it ended by itself with exit code 0.
  bool endRecorder();
  // Drops the temporary image writer and (unless it was given) its file.
  void dropTemporaryImage();
  // Ends a write: phase 5, tool lock released; returns ok.
  bool endWrite(bool ok);
  // The command line of the saved request, with the image path or not.
  bool formatWriteCommand(bool withImage);
  // Reads sector 16 of the drive; true when it holds a non-zero byte.
  bool driveHoldsData();

  const wchar_t* toolFolder_;
  RecorderAddress address_;
  CriticalSection toolLock_;
  CADynArray<char> toolOutput_;
  TextPieceList<char> lines_;
  ChildProcess* process_;
  wchar_t commandLine_[kRecorderCommandUnits];
  wchar_t imagePath_[kRecorderImagePathUnits];
  uint8_t imageGiven_;
  CZCdVirtualWriter* imageWriter_;
  DiscWriteRequest request_;
  bool holdingToolLock_;  // a write holds the tool lock
  bool writeActive_;      // between a begun write and its end
  uint32_t silenceLimitMs_;
  uint32_t exitCode_;
};
