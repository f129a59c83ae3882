// A stand-in for the recorder programs the disc writers drive: one console
// program that behaves as "cdrecord.exe" or as "growisofs.exe", whichever
// name it was started under. It answers the command lines the writers give
// with the output lines they look for, and plays a disc scenario:
//
//   SV_RECORDER_SCENARIO, else the first line of scenario.txt beside the
//   program, else cdr-blank. One of: nodisk, cdr-blank, cdr-appendable,
//   cdrw, dvdplusr-blank, dvdplusrw, write-fail, underrun, exit-nonzero,
//   hang (the last four show a blank CD-R and misbehave in the write),
//   leaves-helper (a blank CD-R whose "-atip" leaves a process behind that
//   holds the recorder's output pipe open for a minute).
//
// Beside itself it keeps commands.log (every command line it got, UTF-8, one
// a line, appended), burned.iso (the bytes of the last write, replaced on
// every write) and, in the hang scenario, hang.pid (its process id, so that a
// test can see it was ended).
//
// The bus has a writer at 1,0,0 and a reader at 1,1,0 that writes nothing.
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Set once at the start of main, before besideMe is first called. It carries no trailing
// separator; it is "." when the module path shows no folder, and the files then lie in the working
// folder.
std::wstring moduleFolder;

std::string toUtf8(const std::wstring& text) {
  // WideCharToMultiByte treats a length of 0 as an error, so empty text is answered here.
  if (text.empty()) return std::string();
  // The first call only measures. Because the length is passed explicitly, no terminator is
  // counted, and n is exactly the size of the UTF-8 text; a failed conversion gives 0 and so an
  // empty string.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), &out[0], n, nullptr,
                        nullptr);
  }
  return out;
}

std::wstring besideMe(const wchar_t* name) { return moduleFolder + L"\\" + name; }

void say(const std::string& line) {
  const std::string text = line + "\n";
  DWORD done = 0;
  // Each line goes out with its own unbuffered write, so whoever reads the pipe sees it at once,
  // and "\n" stays a single byte. The result is ignored: a reader that has gone away does not
  // change the exit code.
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), DWORD(text.size()), &done, nullptr);
}

void sayAll(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) say(line);
}

void appendToFile(const std::wstring& path, const std::string& bytes) {
  // With append access alone, each write lands at the end of the file whatever another process has
  // added meanwhile, and the sharing flags let runs that overlap have the file open together.
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD done = 0;
  WriteFile(file, bytes.data(), DWORD(bytes.size()), &done, nullptr);
  CloseHandle(file);
}

std::string firstLineOf(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::string();
  // Only the first 256 bytes are looked at. The buffer gets no terminator, so the string is built
  // from the count read; a failed read leaves the count at 0 and gives an empty line.
  char buffer[256];
  DWORD got = 0;
  ReadFile(file, buffer, sizeof buffer, &got, nullptr);
  CloseHandle(file);
  std::string line(buffer, got);
  const size_t end = line.find_first_of("\r\n");
  if (end != std::string::npos) line.resize(end);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::string scenarioName() {
  wchar_t value[128];
  const DWORD n = GetEnvironmentVariableW(L"SV_RECORDER_SCENARIO", value, 128);
  // On success the call returns the length without the terminator, for a short buffer the size it
  // needs. A name of 127 characters is taken; one of 128 returns 129, leaves no usable value, and
  // the file is asked instead.
  if (n > 0 && n < 128) return toUtf8(value);
  const std::string fromFile = firstLineOf(besideMe(L"scenario.txt"));
  return fromFile.empty() ? "cdr-blank" : fromFile;
}

bool startsWith(const std::wstring& text, const wchar_t* prefix) {
  // A text shorter than the prefix compares as unequal, so callers need no length check of their
  // own. After a match they may cut off the prefix with substr, which gives an empty string if
  // nothing follows.
  return text.compare(0, wcslen(prefix), prefix) == 0;
}

// Decimal digits only, else -1.
int64_t number(const std::wstring& text) {
  // Twelve digits give at most 999999999999, which still fits 64 bits after cdWrite multiplies it
  // by 2048. Signs and blanks are refused, so "-5" gives -1, while "0" gives 0 and each caller
  // decides whether it accepts that.
  if (text.empty() || text.size() > 12) return -1;
  int64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return -1;
    value = value * 10 + (c - L'0');
  }
  return value;
}

// --- What the drive and its disc say -------------------------------------------------

struct Scenario {
  std::string name;
  // False for a name that describe does not know; main then ends with 2 before any command is
  // answered.
  bool known;
  bool disc;        // a medium is in the drive
  bool dvd;
  bool rewritable;
  bool appendable;  // a CD with a closed first session
};

Scenario describe(const std::string& name) {
  // The starting point is a blank write-once CD in the drive, and the branches change only what
  // differs from it. Names that differ just in behaviour keep these flags and are told apart later
  // by name, so a new one must be added to the list in the last branch or it counts as unknown.
  Scenario s{name, true, true, false, false, false};
  if (name == "nodisk") {
    s.disc = false;
  } else if (name == "cdr-appendable") {
    s.appendable = true;
  } else if (name == "cdrw") {
    s.rewritable = true;
  } else if (name == "dvdplusr-blank") {
    s.dvd = true;
  } else if (name == "dvdplusrw") {
    s.dvd = s.rewritable = true;
  } else if (name != "cdr-blank" && name != "write-fail" && name != "underrun" &&
             name != "exit-nonzero" && name != "hang" && name != "leaves-helper") {
    s.known = false;
  }
  return s;
}

const char kNoDisk[] = "cdrecord: No disk / Wrong disk!";
const char kBanner[] = "Stand-in recorder 1.0 for the svmediacreator tests";

const std::vector<std::string> kDeviceLines = {
    "Device type    : Removable CD-ROM",
    "Version        : 5",
    "Response Format: 2",
    "Vendor_info    : 'SVTEST  '",
};

// The two addresses that name a drive here are the ones cdrecord accepts after "-dev="; a change
// must be made in both places, and in cdWrite, which takes the writer's address only.
int scanBus() {
  sayAll({kBanner, "Using libscg version 'stand-in'.", "scsibus1:",
          "\t1,0,0\t100) 'SVTEST  ' 'Stand-in Writer ' '1.00' Removable CD-ROM",
          "\t1,1,0\t101) 'SVTEST  ' 'Stand-in Reader ' '2.10' Removable CD-ROM",
          "\t1,2,0\t102) *", "\t1,3,0\t103) *"});
  return 0;
}

// The answer depends on the drive's address alone, not on the scenario: even with no disc in the
// drive the writer lists the same abilities.
int capabilities(bool writer) {
  sayAll(kDeviceLines);
  if (writer) {
    sayAll({"Identifikation : 'Stand-in Writer '", "Revision       : '1.00'",
            "Device seems to be: Generic mmc2 DVD-R/DVD-RW.", "",
            "Drive capabilities, per MMC-3 page 2A:", "", "  Does read CD-R media",
            "  Does write CD-R media", "  Does read CD-RW media", "  Does write CD-RW media",
            "  Does read DVD-ROM media", "  Does read DVD-R media", "  Does write DVD-R media",
            "  Does not read DVD-RAM media", "  Does not write DVD-RAM media",
            "  Does support test writing", "",
            "  Maximum read  speed:  8467 kB/s (CD  48x, DVD  6x)",
            "  Maximum write speed:  7056 kB/s (CD  40x, DVD  5x)",
            "  Current write speed:  7056 kB/s (CD  40x, DVD  5x)"});
  } else {
    sayAll({"Identifikation : 'Stand-in Reader '", "Revision       : '2.10'",
            "Device seems to be: Generic mmc CD-ROM.", "",
            "Drive capabilities, per MMC-3 page 2A:", "", "  Does read CD-R media",
            "  Does read CD-RW media", "  Does read DVD-ROM media",
            "  Does not write CD-R media", "",
            "  Maximum read  speed:  8467 kB/s (CD  48x, DVD  6x)"});
  }
  return 0;
}

// Starts a copy of this program that inherits its standard handles and
// outlives it, as a recorder that leaves a helper process running would.
void leaveHelperBehind() {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  // A path that does not fit is cut off and reported as MAX_PATH. The scenario then goes on
  // without a helper rather than starting a wrong program.
  if (length == 0 || length >= MAX_PATH) return;
  // The blank before "--hold" matters, since main searches for it together with the word. The
  // quotes keep a path with blanks in one piece.
  std::wstring line = L"\"" + std::wstring(self) + L"\" --hold";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started = {};
  // Handle inheritance must be on, or the helper would not keep the output pipe open.
  // CreateProcessW may write into the command line, hence the modifiable string. Nothing waits for
  // the helper; closing the two handles does not end it.
  if (CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                     &started)) {
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
  }
}

// The disc comes from the scenario alone, so the reader's address gets the same answer as the
// writer's.
int atip(const Scenario& s) {
  // The helper inherits the pipe before this process ends, so a reader that waits for the end of
  // the output goes on waiting after the exit code is there.
  if (s.name == "leaves-helper") leaveHelperBehind();
  sayAll(kDeviceLines);
  if (!s.disc) {
    say(kNoDisk);
    return 255;
  }
  if (!s.dvd) {
    // The positions agree with their times at 75 sectors a second, less the 150 sectors before
    // address 0: 74:45/00 is 4485 * 75 - 150 = 336225, and 79:59/71 is 4799 * 75 + 71 - 150 =
    // 359846. Change both forms together.
    sayAll({"ATIP info from disk:", "  Indicated writing power: 5",
            s.rewritable ? "  Is erasable" : "  Is not erasable",
            "  Disk sub type: Medium Type A, high Beta category (A+) (3)",
            "  ATIP start of lead in:  -11634 (97:26/66)",
            s.rewritable ? "  ATIP start of lead out: 336225 (74:45/00)"
                         : "  ATIP start of lead out: 359846 (79:59/71)",
            "Disk type:    Short strategy type (Phthalocyanine or similar)",
            "Manuf. index: 3", "Manufacturer: Stand-in Media Works"});
    return 0;
  }
  // Both kinds of DVD report 2295104 blocks, which at 2048 bytes make 4700372992 bytes. dvdWrite
  // prints the same number as the total capacity, so the two must stay equal.
  if (s.rewritable) {
    sayAll({"Mounted media class:      DVD", "Mounted media type:       DVD+RW",
            "Disk Is erasable", "book type:       DVD+RW, Version 1 (1.0)",
            "rzone size:         999999", "rzone size:         2295104",
            "rzone number:       1"});
  } else {
    sayAll({"Mounted media class:      DVD", "Mounted media type:       DVD+R",
            "Disk Is not erasable", "book type:       DVD+R, Version 1 (1.0)",
            "layer type:       recordable layer (2)",
            "  Capacity  Blklen/Sparesz.  Format-type  Type",
            "   2295104      2048          0x00        Unformated or Blank Media"});
  }
  return 0;
}

int multisession(const Scenario& s) {
  if (!s.disc) {
    say(kNoDisk);
    return 255;
  }
  // The pair is the start of the last session and the sector where the next one can begin. Blank
  // discs, rewritable ones and DVDs are not appendable in describe, so they get the error and 255.
  if (s.appendable) {
    say("0,25450");
    return 0;
  }
  say("cdrecord: Cannot read session offset: Input/output error.");
  return 255;
}

int tableOfContents(const Scenario& s) {
  if (!s.disc) {
    say(kNoDisk);
    return 255;
  }
  // The lead-out line gives one position in three forms: 18898 sectors of 2048 bytes, 18898 * 4 =
  // 75592 in blocks of 512, and 18898 + 150 = 19048 frames, which is 4 minutes, 13 seconds and 73
  // frames.
  if (s.appendable) {
    sayAll({"first: 1 last 1",
            "track:   1 lba:         0 (        0) 00:02:00 adr: 1 control: 4 mode: 1",
            "track:lout lba:     18898 (    75592) 04:13:73 adr: 1 control: 4 mode: -1"});
    return 0;
  }
  sayAll({"cdrecord: Input/output error. read toc: scsi sendcmd: no error",
          "cdrecord: Cannot read TOC header"});
  return 255;
}

// The cdrecord function lets only "blank=fast" and "blank=all" through as mode. Nothing is
// remembered: the next start describes the disc from the scenario again, and burned.iso is left as
// it was.
int blank(const Scenario& s, const std::wstring& mode) {
  if (!s.disc) {
    say(kNoDisk);
    return 255;
  }
  if (!s.rewritable) {
    say("cdrecord: Cannot blank disk, aborting: Input/output error.");
    return 255;
  }
  // A DVD+RW knows no quick blanking: only the whole disc.
  if (s.dvd && mode == L"blank=fast") {
    say("cdrecord: Input/output error. Blanking mode 'fast' is not supported on DVD+RW media.");
    return 255;
  }
  sayAll({mode == L"blank=all" ? "Blanking entire disk" : "Blanking PMA, TOC, pma area",
          "Blanking time:   1.000s"});
  return 0;
}

// --- Writes ----------------------------------------------------------------------------

// Where the disc's bytes come from, and what the scenario does with them.
struct WriteRun {
  // Borrowed from the caller, so the scenario must outlive the run.
  const Scenario* scenario;
  std::wstring source;  // empty: standard input
};

// The callers must handle kWriteSourceMissing themselves before they ask misbehave, which acts on
// kWriteStoppedEarly alone and would let a missing source pass as a normal write.
enum WriteEnd { kWriteDone, kWriteStoppedEarly, kWriteSourceMissing };

// Copies the source into burned.iso; a failing scenario gives up after 1 MiB
// without reading the rest. bytes receives what was copied.
WriteEnd copyDisc(const WriteRun& run, uint64_t& bytes) {
  bytes = 0;
  HANDLE source = GetStdHandle(STD_INPUT_HANDLE);
  // Set only for a file opened here; standard input belongs to the process and is not closed.
  bool own = false;
  if (!run.source.empty()) {
    source = CreateFileW(run.source.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The source is opened before burned.iso is created, so a missing source leaves the bytes of
    // the previous write in place.
    if (source == INVALID_HANDLE_VALUE) return kWriteSourceMissing;
    own = true;
  }
  HANDLE disc = CreateFileW(besideMe(L"burned.iso").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                            nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  const bool failing =
      run.scenario->name == "write-fail" || run.scenario->name == "underrun";
  static char buffer[65536];
  WriteEnd end = kWriteDone;
  for (;;) {
    // Tested before each read. Full reads of 65536 bytes stop at exactly 1048576 after 16 rounds;
    // a pipe that delivers smaller pieces can overshoot by less than one buffer. A source that
    // ends below 1 MiB never gets here, and the write then succeeds even in a failing scenario.
    if (failing && bytes >= (1u << 20)) {
      end = kWriteStoppedEarly;
      break;
    }
    DWORD got = 0;
    // A file ends with a successful read of 0 bytes, a pipe with a failed read once its writer has
    // closed it. Both count as the normal end of the data.
    if (!ReadFile(source, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
    DWORD put = 0;
    if (disc != INVALID_HANDLE_VALUE) WriteFile(disc, buffer, got, &put, nullptr);
    // Counts what was read from the source; the track size check and the totals in the output rest
    // on this number.
    bytes += got;
  }
  if (disc != INVALID_HANDLE_VALUE) CloseHandle(disc);
  if (own) CloseHandle(source);
  return end;
}

// What every failing scenario does once the data phase runs; -1 when the
// write goes on normally.
int misbehave(const Scenario& s, WriteEnd end) {
  if (s.name == "write-fail" && end == kWriteStoppedEarly) {
    say("cdrecord: Input/output error. write_g1: scsi sendcmd: no error");
    say("write track data: error after 1048576 bytes");
    return 1;
  }
  if (s.name == "underrun" && end == kWriteStoppedEarly) {
    say("cdrecord: A write error occured.");
    say("cdrecord: Probably, this looks like a buffer underrun.");
    return 1;
  }
  return -1;
}

void hangForEver() {
  // The id is written before the endless sleep, so a test that finds the file knows the process to
  // look for. It is appended, so several hanging runs leave one line each.
  appendToFile(besideMe(L"hang.pid"), std::to_string(GetCurrentProcessId()) + "\n");
  for (;;) Sleep(INFINITE);
}

// " -v [speed=N] -dev=b,t,l gracetime=2 driveropts=burnfree
//   (-dao tsize=Ns | -tao) [-multi] -data (- | PATH)"
int cdWrite(const Scenario& s, const std::vector<std::wstring>& args) {
  size_t i = 1;
  // Steps past the argument only when it matches exactly. A miss leaves i where it was, so the
  // same helper serves required switches and optional ones such as "-multi".
  auto next = [&](const wchar_t* expected) {
    if (i < args.size() && args[i] == expected) {
      ++i;
      return true;
    }
    return false;
  };
  auto usage = [&](const char* what) {
    say(std::string("cdrecord: Bad command line (") + what + "): usage error.");
    return 64;
  };
  if (!next(L"-v")) return usage("-v");
  int64_t speed = 0;
  // Without the switch speed stays 0, and "speed=0" is accepted with the same meaning; both are
  // shown as 40 further down.
  if (i < args.size() && startsWith(args[i], L"speed=")) {
    speed = number(args[i].substr(6));
    if (speed < 0) return usage("speed");
    ++i;
  }
  if (i >= args.size() || args[i] != L"-dev=1,0,0") return usage("-dev");
  ++i;
  if (!next(L"gracetime=2")) return usage("gracetime");
  if (!next(L"driveropts=burnfree")) return usage("driveropts");
  int64_t trackSectors = -1;
  bool dao = false;
  if (next(L"-dao")) {
    dao = true;
    if (i >= args.size() || !startsWith(args[i], L"tsize=") || args[i].back() != L's') {
      return usage("tsize");
    }
    // Cuts off the six characters of "tsize=" and the final "s": "tsize=1024s" has 11 characters,
    // so 4 remain and give 1024. For "tsize=s" nothing remains, number returns -1 and the line is
    // refused.
    trackSectors = number(args[i].substr(6, args[i].size() - 7));
    if (trackSectors <= 0) return usage("tsize");
    ++i;
  } else if (!next(L"-tao")) {
    return usage("-dao or -tao");
  }
  const bool multi = next(L"-multi");
  // Exactly one argument must be left, the source, so anything after it is a usage error too.
  if (!next(L"-data") || i + 1 != args.size()) return usage("-data");
  WriteRun run{&s, args[i] == L"-" ? std::wstring() : args[i]};
  // The disc is looked at only after the whole command line has passed, so a bad line gives 64
  // even when the drive is empty.
  if (!s.disc) {
    say(kNoDisk);
    return 255;
  }
  const int64_t shownSpeed = speed ? speed : 40;
  sayAll({kBanner, "TOC Type: 1 = CD-ROM", "scsidev: '1,0,0'", "scsibus: 1 target: 0 lun: 0",
          "Device type    : Removable CD-ROM", "Driver flags   : MMC-3 SWABAUDIO BURNFREE",
          "Starting to write CD/DVD at speed " + std::to_string(shownSpeed) + " in real " +
              (dao ? "SAO" : "TAO") + " mode for " + (multi ? "multi" : "single") +
              " session.",
          "Last chance to quit, starting real write in    2 seconds. Operation starts.",
          "Waiting for reader process to fill input buffer ... input buffer ready.",
          "Performing OPC...", "Starting new track at sector: 0"});
  // Placed after the opening lines and before the copy: the caller sees a write that has begun,
  // but the source is never read and burned.iso is not touched.
  if (s.name == "hang") hangForEver();
  uint64_t bytes = 0;
  const WriteEnd end = copyDisc(run, bytes);
  if (end == kWriteSourceMissing) {
    say("cdrecord: No such file or directory. Cannot open '" + toUtf8(run.source) + "'.");
    return 1;
  }
  const int failure = misbehave(s, end);
  if (failure >= 0) return failure;
  // In disc-at-once mode the size announced must match the data to the byte: "tsize=1024s" asks
  // for 1024 * 2048 = 2097152 bytes. By then the data is already in burned.iso. With "-tao" no
  // size was announced and none is checked.
  if (dao && bytes != uint64_t(trackSectors) * 2048) {
    say("cdrecord: Input/output error. Track size " + std::to_string(trackSectors) +
        "s does not match " + std::to_string(bytes) + " bytes of data.");
    return 1;
  }
  sayAll({"Track 01: Total bytes read/written: " + std::to_string(bytes) + "/" +
              std::to_string(bytes) + " (" + std::to_string(bytes / 2048) + " sectors).",
          "Writing  time:    1.234s", "Fixating...", "Fixating time:    3.005s",
          "cdrecord: fifo had 1 puts and 1 gets."});
  // In this scenario the output reads like a success and burned.iso is complete; the exit code
  // alone tells of the failure.
  return s.name == "exit-nonzero" ? 255 : 0;
}

// "-use-the-force-luke=4gms,appendable,noread,notray,tty,tracksize=N
//  [-speed=N] (-Z | -C 16,N -M) X:=(- | PATH)"
int dvdWrite(const Scenario& s, const std::vector<std::wstring>& args) {
  // The text ends in "tracksize=", so what follows the prefix is the number itself. The options
  // inside it are compared as one string, and another order of them is refused.
  const wchar_t kForce[] = L"-use-the-force-luke=4gms,appendable,noread,notray,tty,tracksize=";
  auto usage = [&](const char* what) {
    say(std::string(":-( bad command line (") + what + ")");
    return 64;
  };
  size_t i = 1;
  if (i >= args.size() || !startsWith(args[i], kForce)) return usage("force");
  const int64_t trackSectors = number(args[i].substr(wcslen(kForce)));
  if (trackSectors <= 0) return usage("tracksize");
  ++i;
  if (i < args.size() && startsWith(args[i], L"-speed=")) {
    // Zero is refused here, unlike in cdWrite; a caller that wants the default speed leaves the
    // switch out.
    if (number(args[i].substr(7)) <= 0) return usage("speed");
    ++i;
  }
  // A first session takes one argument and a further one three, as in "-C 16,25450 -M". The size
  // test comes first so that the two arguments after "-C" can be read. Both forms replace
  // burned.iso; nothing is added to an earlier write.
  if (i < args.size() && args[i] == L"-Z") {
    ++i;
  } else if (i + 2 < args.size() && args[i] == L"-C" && startsWith(args[i + 1], L"16,") &&
             number(args[i + 1].substr(3)) > 0 && args[i + 2] == L"-M") {
    i += 3;
  } else {
    return usage("-Z or -C");
  }
  // The shortest target is "E:=-", four characters, and the length is tested before the second and
  // third are read. In "E:=C:\a.iso" the first two characters are the drive and the text from the
  // fourth on is the source.
  if (i + 1 != args.size() || args[i].size() < 4 || args[i][1] != L':' || args[i][2] != L'=') {
    return usage("target");
  }
  const std::wstring what = args[i].substr(3);
  WriteRun run{&s, what == L"-" ? std::wstring() : what};
  if (!s.disc) {
    say(":-( no media mounted, exiting...");
    return 255;
  }
  const std::string drive = toUtf8(args[i].substr(0, 2));
  sayAll({kBanner, "Executing 'builtin_dd if=" + (run.source.empty() ? std::string("-")
                                                                     : toUtf8(run.source)) +
                       " of=" + drive + " obs=32k seek=0'"});
  if (s.rewritable) say("Formatting: 100.0% done");
  // The track size from the command line is only repeated in the output; it is not compared with
  // the bytes copied, as "-dao" does in cdWrite.
  sayAll({drive + ": \"Current Write Speed\" is 4.1x1352KBps.",
          "Total disc capacity: 2295104 sectors, track size " + std::to_string(trackSectors) +
              " sectors"});
  if (s.name == "hang") hangForEver();
  uint64_t bytes = 0;
  const WriteEnd end = copyDisc(run, bytes);
  if (end == kWriteSourceMissing) {
    say(":-( unable to open '" + toUtf8(run.source) + "'");
    return 1;
  }
  const int failure = misbehave(s, end);
  if (failure >= 0) return failure;
  sayAll({"builtin_dd: " + std::to_string(bytes / 2048) + "*2KB out @ average 4.0x1352KBps",
          drive + ": flushing cache", drive + ": writing lead-out", drive + ": reloading tray"});
  return s.name == "exit-nonzero" ? 255 : 0;
}

int cdrecord(const Scenario& s, const std::vector<std::wstring>& args) {
  if (args.size() == 2 && args[1] == L"-scanbus") return scanBus();
  // Must come before the "-dev=" test, because a write line puts "-v" first and its device later.
  if (args.size() > 1 && args[1] == L"-v") return cdWrite(s, args);
  if (args.size() < 3 || !startsWith(args[1], L"-dev=")) {
    say("cdrecord: Bad option: usage error.");
    return 64;
  }
  const std::wstring device = args[1].substr(5);
  if (device != L"1,0,0" && device != L"1,1,0") {
    say("cdrecord: No such device error. Cannot open SCSI driver.");
    return 255;
  }
  const bool writer = device == L"1,0,0";
  // The size test above guarantees at least one argument after the device. Each command below also
  // checks the count, so a known switch with something extra behind it is a usage error.
  std::vector<std::wstring> rest(args.begin() + 2, args.end());
  if (rest.size() == 1 && rest[0] == L"-prcap") return capabilities(writer);
  if (rest.size() == 1 && rest[0] == L"-atip") return atip(s);
  if (rest.size() == 2 && rest[0] == L"-immed" && rest[1] == L"-msinfo") return multisession(s);
  if (rest.size() == 1 && rest[0] == L"-toc") return tableOfContents(s);
  // Succeeds silently and moves no disc: the scenario decides what is in the drive on the next
  // start as well.
  if (rest.size() == 1 && (rest[0] == L"-load" || rest[0] == L"-eject")) return 0;
  if (rest.size() == 2 && rest[0] == L"-force" &&
      (rest[1] == L"blank=fast" || rest[1] == L"blank=all")) {
    return blank(s, rest[1]);
  }
  say("cdrecord: Bad option: usage error.");
  return 64;
}

}  // namespace

int main() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // A path too long for the buffer is treated as empty. The folder then becomes "." and the name
  // stays empty, which selects the cdrecord behaviour.
  std::wstring self(path, length < MAX_PATH ? length : 0);
  const size_t slash = self.find_last_of(L"\\/");
  moduleFolder = slash == std::wstring::npos ? L"." : self.substr(0, slash);
  std::wstring name = slash == std::wstring::npos ? self : self.substr(slash + 1);
  // File names ignore case on Windows, so the name is lowered before it is compared with
  // "growisofs.exe".
  for (wchar_t& c : name) c = wchar_t(towlower(c));

  const wchar_t* commandLine = GetCommandLineW();
  // The helper that the "leaves-helper" scenario leaves behind: it holds
  // the standard handles it inherited for a minute and says nothing.
  if (wcsstr(commandLine, L" --hold") != nullptr) {
    Sleep(60000);
    return 0;
  }
  // The raw text is logged, quotes included, before anything is parsed or checked, so refused
  // command lines and runs with an unknown scenario are recorded too.
  appendToFile(besideMe(L"commands.log"), toUtf8(commandLine) + "\n");

  int count = 0;
  // The array is a single block that LocalFree releases, so the strings are copied out first. If
  // the split fails, args stays empty and the run ends as a usage error.
  wchar_t** argv = CommandLineToArgvW(commandLine, &count);
  std::vector<std::wstring> args;
  for (int i = 0; argv && i < count; ++i) args.push_back(argv[i]);
  if (argv) LocalFree(argv);

  const Scenario scenario = describe(scenarioName());
  if (!scenario.known) {
    say("stand-in recorder: unknown scenario '" + scenario.name + "': usage error.");
    return 2;
  }
  // Any other name, a renamed copy included, behaves as cdrecord.
  if (name == L"growisofs.exe") return dvdWrite(scenario, args);
  return cdrecord(scenario, args);
}
