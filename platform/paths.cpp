/*
 * Handles paths and links at the Win32 level: it reserves temporary names, tells path forms apart,
 * rewrites awkward paths into the "\\?\" form, checks file names, and reads, follows, creates and
 * removes links. Narrow and wide versions share templates where the rules are the same; link work
 * is done in UTF-16, and narrow callers are converted first. Assembled paths go through a heap
 * buffer of fixed capacity that refuses text it cannot hold instead of cutting it. Encoding and
 * decoding of link records work on plain byte buffers, apart from the device calls that transfer
 * them. The state kept between calls is a flag for privileges already requested and the
 * replaceable source of temporary-name numbers.
 */
#include "platform/paths.h"

#include <windows.h>
#include <winioctl.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "base/endian.h"
#include "base/random.h"
#include "base/text.h"
#include "platform/file.h"
#include "platform/file_internal.h"
#include "platform/security.h"

namespace {

constexpr uint32_t kTempNameTag = 0x20090603;
constexpr int kTempNameTries = 256;
constexpr uint32_t kLongPathThreshold = 247;
// The largest reparse data, 16384 bytes, plus the 8-byte header in front of it.
constexpr uint32_t kReparseBufferSize = 16392;
constexpr uint32_t kMaxReparseData = 16384;
constexpr uint32_t kReparseTagSymlink = 0xA000000C;
constexpr uint32_t kReparseTagMountPoint = 0xA0000003;
// Bounds the walk in resolveLinkChain, so links that lead round in a circle still come to an end.
constexpr uint32_t kMaxLinksFollowed = 64;
constexpr uint32_t kExtendedPathCapacity = 32768;

template <typename CharT>
bool isSeparator(CharT unit) {
  return unit == '\\' || unit == '/';
}

// Compares with exact case and looks no further than length, so text needs no terminator. A text
// shorter than the prefix does not match.
template <typename CharT>
bool startsWith(const CharT* text, size_t length, const char* prefix) {
  size_t i = 0;
  for (; prefix[i]; ++i) {
    if (i >= length || text[i] != static_cast<CharT>(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

template <typename CharT>
bool isAsciiLetter(CharT unit) {
  return (unit >= 'A' && unit <= 'Z') || (unit >= 'a' && unit <= 'z');
}

template <typename CharT>
CharT asciiLower(CharT unit) {
  return unit >= 'A' && unit <= 'Z' ? static_cast<CharT>(unit + ('a' - 'A')) : unit;
}

void enableBackupAndRestore() {
  // Records that the privileges were requested, not that they were granted. The results are not
  // looked at; without the privileges a later open is decided by ordinary access rights.
  static bool done = false;
  if (!done) {
    enableBackupPrivilege();
    enableRestorePrivilege();
    done = true;
  }
}

}  // namespace

// --- Temporary folder and names ------------------------------------------------------

namespace {

// A temporary path reported in written units (terminator excluded) is
// usable only when it fit and ends with a separator.
template <typename CharT>
uint32_t finishTempDir(CharT* buffer, uint32_t capacity, DWORD written) {
  if (written == 0) {
    const uint32_t code = lastErrorOr(ERROR_INVALID_PARAMETER);
    buffer[0] = 0;
    return code;
  }
  // When the buffer is too small the system returns the size it needs, so a count of at least
  // capacity means that no usable path was stored.
  if (written >= capacity) {
    buffer[0] = 0;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  if (!isSeparator(buffer[written - 1])) {
    // Separator and terminator both need room: with capacity 10, a path of 8 units takes them at 8
    // and 9, while one of 9 units is refused.
    if (written + 1 >= capacity) {
      buffer[0] = 0;
      return ERROR_INSUFFICIENT_BUFFER;
    }
    buffer[written] = '\\';
    buffer[written + 1] = 0;
  }
  return 0;
}

// Where the numbers of temporary names come from; null means the random
// generator. Only tests set it, before the threads they start.
TempNameNumberSource tempNameNumberSource = nullptr;

uint32_t nextTempNameNumber() {
  // Reads the pointer once, so the test and the call use the same function. The acquire pairs with
  // the release in setTempNameNumberSourceForTest.
  const TempNameNumberSource source = __atomic_load_n(&tempNameNumberSource, __ATOMIC_ACQUIRE);
  return source != nullptr ? source() : random32(kTempNameTag);
}

enum class TempEntry { kFile, kFolder };

// A new empty file of that name: fails when any entry of the name exists.
HANDLE createNewFile(const char* path) {
  return CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE createNewFile(const wchar_t* path, TextConvCode code) {
  if (hasUnicodeApi()) {
    return CreateFileW(path, GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  NarrowText narrow(path, code);
  if (!narrow.get()) {
    // createTempEntry reports the last error, and a failed conversion has made no file call that
    // would set a fitting one.
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return INVALID_HANDLE_VALUE;
  }
  return createNewFile(narrow.get());
}

// Ignores the conversion code; it gives the narrow form the same signature as the wide one, so the
// templates can call either.
HANDLE createNewFile(const char* path, TextConvCode) { return createNewFile(path); }

uint32_t createNewFolder(const char* path, TextConvCode) { return createDirectory(path); }
uint32_t createNewFolder(const wchar_t* path, TextConvCode code) {
  return createDirectory(path, nullptr, code);
}

// Takes the name by creating the entry, which the system refuses when any
// entry of that name exists: of two callers that picked one name, in this
// process or another, only one gets it. 0, or the Win32 code of the refusal.
template <typename CharT>
uint32_t createTempEntry(const CharT* path, TempEntry kind, TextConvCode code) {
  QuietErrorMode quiet;
  SetLastError(0);
  if (kind == TempEntry::kFolder) return createNewFolder(path, code);
  const HANDLE file = createNewFile(path, code);
  if (file == INVALID_HANDLE_VALUE) return lastErrorOr(ERROR_FILE_EXISTS);
  // The empty file stays on disk after the handle is closed, and its presence is what keeps the
  // name reserved for the caller.
  CloseHandle(file);
  return 0;
}

// Whether a refused creation means that the name is taken, so another name
// is worth a try. A file still being deleted refuses with access denied
// while its name is listed; a folder that may not be written to refuses
// every name the same way, and then the search ends at once.
template <typename CharT>
bool nameIsTaken(const CharT* path, uint32_t error, TextConvCode code) {
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return true;
  return error == ERROR_ACCESS_DENIED && statPath(path, nullptr, code) == 0;
}

// On success buffer holds the path of an entry that has already been created, and the caller owns
// that entry. A null or empty folder gives a name relative to the current folder. Up to 256
// numbers are tried.
template <typename CharT>
bool findFreeName(const CharT* folder, CharT* buffer, uint32_t capacity, TextConvCode code,
                  const CharT* extension, const CharT* prefix, TempEntry kind) {
  if (!buffer || capacity <= 2) return false;
  size_t position = 0;
  if (folder && *folder) {
    const size_t folderLength = textLength(folder);
    const bool addSeparator = !isSeparator(folder[folderLength - 1]);
    if (folderLength + (addSeparator ? 1 : 0) >= capacity) return false;
    memcpy(buffer, folder, folderLength * sizeof(CharT));
    position = folderLength;
    if (addSeparator) buffer[position++] = '\\';
  }
  // The whole name is counted before anything is tried, so none is ever cut.
  const size_t nameLength = textLength(prefix) + 8 + textLength(extension);
  // The terminator needs a unit too: "C:\Temp\" is 8 units and "ab" + 8 digits + ".tmp" is 14, so
  // 22 units of text need a capacity of at least 23.
  if (position + nameLength >= capacity) {
    buffer[0] = 0;
    return false;
  }
  for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
    // Zero filling keeps the number at eight digits, 0x1f becoming "0000001f", so nameLength holds
    // for every attempt.
    const FormatArg digits(nextTempNameNumber(), kFormatHexLower | kFormatZeroFill, 8);
    const int32_t written =
        formatPositional3(buffer + position, static_cast<int32_t>(capacity - position), "%1%2%3",
                          FormatArg(prefix), digits, FormatArg(extension));
    if (written != static_cast<int32_t>(nameLength)) break;
    const uint32_t error = createTempEntry(buffer, kind, code);
    if (error == 0) return true;
    // Any other refusal would meet the next name as well, so the search stops instead of using up
    // its tries.
    if (!nameIsTaken(buffer, error, code)) break;
  }
  // Clears the last candidate, which was not reserved and must not be taken for a result.
  buffer[0] = 0;
  return false;
}

}  // namespace

uint32_t getTempDir(char* buffer, uint32_t capacity) {
  if (!buffer || capacity < 3) return ERROR_INVALID_PARAMETER;
  SetLastError(0);
  return finishTempDir(buffer, capacity, GetTempPathA(capacity, buffer));
}

uint32_t getTempDir(wchar_t* buffer, uint32_t capacity, TextConvCode code) {
  if (!buffer || capacity < 3) return ERROR_INVALID_PARAMETER;
  SetLastError(0);
  if (hasUnicodeApi()) return finishTempDir(buffer, capacity, GetTempPathW(capacity, buffer));
  // Without the wide functions the path is fetched in 8-bit form and completed with its separator
  // before conversion. The folder must therefore fit 256 bytes, however large the caller's buffer
  // is.
  char narrow[256];
  const uint32_t result = finishTempDir(narrow, sizeof(narrow), GetTempPathA(sizeof(narrow), narrow));
  if (result != 0) {
    buffer[0] = 0;
    return result;
  }
  if (textToWide(narrow, -1, buffer, static_cast<int32_t>(capacity), code) == 0) {
    buffer[0] = 0;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  return 0;
}

// Creates the file as well as choosing the name. A null extension becomes ".tmp" and a null prefix
// becomes empty, while an empty extension passed by the caller is kept as it is.
bool findFreeTempName(const char* folder, char* buffer, uint32_t capacity, TextConvCode code,
                      const char* extension, const char* prefix) {
  return findFreeName(folder, buffer, capacity, code, extension ? extension : ".tmp",
                      prefix ? prefix : "", TempEntry::kFile);
}

bool findFreeTempName(const wchar_t* folder, wchar_t* buffer, uint32_t capacity,
                      TextConvCode code, const wchar_t* extension, const wchar_t* prefix) {
  return findFreeName(folder, buffer, capacity, code, extension ? extension : L".tmp",
                      prefix ? prefix : L"", TempEntry::kFile);
}

// Same naming and defaults as findFreeTempName, but the entry created under the name is a folder.
bool findFreeTempFolder(const char* folder, char* buffer, uint32_t capacity, TextConvCode code,
                        const char* extension, const char* prefix) {
  return findFreeName(folder, buffer, capacity, code, extension ? extension : ".tmp",
                      prefix ? prefix : "", TempEntry::kFolder);
}

bool findFreeTempFolder(const wchar_t* folder, wchar_t* buffer, uint32_t capacity,
                        TextConvCode code, const wchar_t* extension, const wchar_t* prefix) {
  return findFreeName(folder, buffer, capacity, code, extension ? extension : L".tmp",
                      prefix ? prefix : L"", TempEntry::kFolder);
}

void setTempNameNumberSourceForTest(TempNameNumberSource source) {
  // The release makes whatever the test prepared before this call visible to a thread that loads
  // the pointer with acquire.
  __atomic_store_n(&tempNameNumberSource, source, __ATOMIC_RELEASE);
}

bool getEnvironmentVariable(const char* name, char* buffer, uint32_t capacity) {
  if (!name || !*name || !buffer || capacity == 0) return false;
  return fitsBuffer(buffer, capacity, GetEnvironmentVariableA(name, buffer, capacity));
}

bool getEnvironmentVariable(const wchar_t* name, wchar_t* buffer, uint32_t capacity,
                            TextConvCode code) {
  if (!name || !*name || !buffer || capacity == 0) return false;
  if (hasUnicodeApi()) {
    return fitsBuffer(buffer, capacity, GetEnvironmentVariableW(name, buffer, capacity));
  }
  NarrowText narrowName(name, code);
  // On systems without the wide functions a value longer than 511 bytes is refused, even when the
  // caller's buffer could hold it.
  char narrow[512];
  if (!narrowName.get() ||
      !fitsBuffer(narrow, sizeof(narrow),
                      GetEnvironmentVariableA(narrowName.get(), narrow, sizeof(narrow))) ||
      textToWide(narrow, -1, buffer, static_cast<int32_t>(capacity), code) == 0) {
    buffer[0] = 0;
    return false;
  }
  return true;
}

// --- Path forms ---------------------------------------------------------------------------

namespace {

template <typename CharT>
PathKind pathKindOf(const CharT* path) {
  const size_t length = textLength(path);
  if (length < 3) return kPathRelative;
  if (path[0] == '\\' && path[1] == '\\') {
    // The "\\?\" forms also begin with two backslashes, so they must be separated from plain UNC
    // paths here; the two longer prefixes are then tested before the general extended form.
    if (!startsWith(path, length, "\\\\?\\")) return kPathUnc;
    if (startsWith(path, length, "\\\\?\\UNC\\")) return kPathExtendedUnc;
    if (startsWith(path, length, "\\\\?\\Volume{")) return kPathVolumeName;
    return kPathExtended;
  }
  if (isAsciiLetter(path[0]) && path[1] == ':') return kPathDrive;
  return kPathRelative;
}

// Whether a path component forces the "\\?\" form: the system would drop a
// final dot or blank, or take a reserved name for a device.
bool componentNeedsPrefix(const wchar_t* component, int32_t length) {
  if (length == 0) return false;
  const wchar_t last = component[length - 1];
  // The components "." and ".." end in a dot as well, so a path that contains them also goes
  // through makeExtendedPath, which resolves them.
  return last == L'.' || last == L' ' || isReservedDosName(component, length);
}

}  // namespace

PathKind getPathKind(const char* path) { return pathKindOf(path); }
PathKind getPathKind(const wchar_t* path) { return pathKindOf(path); }
// Null and empty paths are answered with false here, whereas getPathKind hands its argument on
// unchecked.
bool hasPathKind(const char* path) { return path && *path && pathKindOf(path) != kPathRelative; }
bool hasPathKind(const wchar_t* path) {
  return path && *path && pathKindOf(path) != kPathRelative;
}

namespace {

// Text being assembled on the heap; capacity fixed at the start.
struct PathBuilder {
  explicit PathBuilder(size_t capacity)
      : text(static_cast<wchar_t*>(malloc(capacity * sizeof(wchar_t)))), length(0),
        capacity(capacity) {
    // A failed allocation leaves text null; the append calls then return false, so callers notice
    // it there.
    if (text) text[0] = 0;
  }
  ~PathBuilder() { free(text); }
  bool append(const wchar_t* units, size_t count) {
    // One unit is always kept for the terminator: a capacity of 4 takes 3 units. A refused append
    // changes nothing.
    if (!text || length + count >= capacity) return false;
    memcpy(text + length, units, count * sizeof(wchar_t));
    length += count;
    text[length] = 0;
    return true;
  }
  bool append(const wchar_t* units) { return append(units, textLength(units)); }
  // Passes ownership to the caller, who must release the text with free(). The destructor then has
  // nothing left to free, and later appends fail.
  wchar_t* release() {
    wchar_t* result = text;
    text = nullptr;
    return result;
  }
  wchar_t* text;
  size_t length;
  size_t capacity;
};

// An absolute form of path: drive or UNC paths as they stand, others joined
// to the current folder (or its drive) of the system.
bool absoluteForm(const wchar_t* path, size_t length, PathBuilder& out) {
  const bool unc = length >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
  const bool drive = length >= 2 && isAsciiLetter(path[0]) && path[1] == L':';
  if (unc || (drive && length >= 3 && isSeparator(path[2]))) return out.append(path, length);
  // This array takes 64 KB of stack, which matters to callers running on small thread stacks.
  wchar_t base[kExtendedPathCapacity];
  DWORD baseLength;
  size_t restStart = 0;
  if (drive) {
    // "X:name": relative to the current folder of that drive.
    const wchar_t driveOnly[3] = {path[0], L':', 0};
    // With D:\work as the current folder of drive D, "D:notes.txt" gives base "D:\work" and the
    // rest "notes.txt", joined to "D:\work\notes.txt".
    baseLength = GetFullPathNameW(driveOnly, kExtendedPathCapacity, base, nullptr);
    restStart = 2;
  } else if (length >= 1 && isSeparator(path[0])) {
    // A single leading separator means the root of the current drive, so "\x" is joined to a base
    // such as "C:\".
    baseLength = GetFullPathNameW(L"\\", kExtendedPathCapacity, base, nullptr);
    restStart = 1;
  } else {
    baseLength = GetCurrentDirectoryW(kExtendedPathCapacity, base);
  }
  // A count of at least the capacity is the size needed, and base then holds no usable path.
  if (baseLength == 0 || baseLength >= kExtendedPathCapacity) return false;
  // The separator is added even when base already ends in one, as "C:\" does; makeExtendedPath
  // skips runs of separators.
  return out.append(base, baseLength) && out.append(L"\\") &&
         out.append(path + restStart, length - restStart);
}

}  // namespace

// Returns heap text that the caller must free(), or null for a null path or a failure. A negative
// length means that path is terminated. For example "C:\a\.\b\..\c/" becomes "\\?\C:\a\c\" with
// forward slashes turned, dots resolved and the final separator kept.
wchar_t* makeExtendedPath(const wchar_t* path, int32_t length, int32_t* outLength) {
  if (outLength) *outLength = 0;
  if (!path) return nullptr;
  const size_t pathLength = length < 0 ? textLength(path) : static_cast<size_t>(length);
  // An extended path is copied unchanged, including any "..", because the system does not
  // interpret the text after this prefix.
  if (startsWith(path, pathLength, "\\\\?\\")) {
    PathBuilder copy(pathLength + 1);
    if (!copy.append(path, pathLength)) return nullptr;
    if (outLength) *outLength = static_cast<int32_t>(copy.length);
    return copy.release();
  }
  // Holds the current folder, the joining separator and the given path together.
  PathBuilder absolute(pathLength + kExtendedPathCapacity + 2);
  if (!absoluteForm(path, pathLength, absolute)) return nullptr;
  const wchar_t* text = absolute.text;
  const size_t total = absolute.length;

  // The root stays as it is; the components after it are resolved.
  PathBuilder result(total + 16);
  size_t at;
  if (isSeparator(text[0])) {
    // The two leading separators are replaced, not kept: "\\server\share\x" becomes
    // "\\?\UNC\server\share\x".
    if (!result.append(L"\\\\?\\UNC")) return nullptr;
    at = 2;
    // Server and share are the root of a UNC path.
    for (int part = 0; part < 2; ++part) {
      const size_t start = at;
      while (at < total && !isSeparator(text[at])) ++at;
      if (!result.append(L"\\") || !result.append(text + start, at - start)) return nullptr;
      while (at < total && isSeparator(text[at])) ++at;
    }
  } else {
    if (!result.append(L"\\\\?\\") || !result.append(text, 2)) return nullptr;
    at = 2;
  }
  // Marks the part that ".." may not remove: "C:\..\x" stays on its drive and becomes "\\?\C:\x".
  const size_t rootLength = result.length;
  while (at < total) {
    while (at < total && isSeparator(text[at])) ++at;
    const size_t start = at;
    while (at < total && !isSeparator(text[at])) ++at;
    const size_t count = at - start;
    if (count == 0 || (count == 1 && text[start] == L'.')) continue;
    if (count == 2 && text[start] == L'.' && text[start + 1] == L'.') {
      // Up one level, never above the root.
      while (result.length > rootLength && result.text[result.length - 1] != L'\\') {
        --result.length;
      }
      if (result.length > rootLength) --result.length;
      // Taking away a component only moves length back, so the terminator has to be written again
      // at the new end.
      result.text[result.length] = 0;
      continue;
    }
    if (!result.append(L"\\") || !result.append(text + start, count)) return nullptr;
  }
  // Looks at the path as given, because resolving has dropped its final separator. A bare root
  // gets one in any case, since "\\?\C:" without it names the volume and not its root folder.
  const bool endsInSeparator = pathLength > 0 && isSeparator(path[pathLength - 1]);
  if ((result.length == rootLength || endsInSeparator) &&
      result.text[result.length - 1] != L'\\') {
    if (!result.append(L"\\")) return nullptr;
  }
  if (outLength) *outLength = static_cast<int32_t>(result.length);
  return result.release();
}

namespace {

// "\\.\" and "\\?\" (with either separator, as the system reads them) open
// devices and volumes or pass the rest to the system unparsed: such a path
// already says what it means, and a component such as "." is no name.
bool isDevicePath(const wchar_t* path, int32_t length) {
  return length >= 4 && isSeparator(path[0]) && isSeparator(path[1]) &&
         (path[2] == L'.' || path[2] == L'?') && isSeparator(path[3]);
}

}  // namespace

LongPath::LongPath(const wchar_t* path, int32_t pathLength)
    : owned(false), text(path),
      length(path ? (pathLength < 0 ? static_cast<int32_t>(textLength(path)) : pathLength) : 0) {
  // A null path or a device path is kept as given, with owned false.
  if (!path || isDevicePath(path, length)) return;
  // A path of 247 units is still passed as it stands and one of 248 gets the prefix. Shorter paths
  // are searched until one component needs it.
  bool needsPrefix = static_cast<uint32_t>(length) > kLongPathThreshold;
  for (int32_t at = 0; at < length && !needsPrefix;) {
    while (at < length && isSeparator(path[at])) ++at;
    const int32_t start = at;
    while (at < length && !isSeparator(path[at])) ++at;
    needsPrefix = componentNeedsPrefix(path + start, at - start);
  }
  // Here text still points at the caller's path, which must therefore outlive this object.
  if (!needsPrefix) return;
  int32_t extendedLength = 0;
  wchar_t* extended = makeExtendedPath(path, length, &extendedLength);
  // If the extended form cannot be made, text is null and length 0, so a user of the object has to
  // check text before passing it on.
  owned = extended != nullptr;
  text = extended;
  length = extended ? extendedLength : 0;
}

LongPath::~LongPath() {
  // The cast is valid because an owned text came from malloc; a borrowed one is left alone.
  if (owned) free(const_cast<wchar_t*>(text));
}

int32_t formatPositional1(wchar_t* buffer, int32_t capacity, const char* format,
                          const FormatArg& a1) {
  const FormatArg* args[] = {&a1};
  return formatPositional(buffer, capacity, false, kFormatDefaultCode, format, args, 1);
}

// --- Names ------------------------------------------------------------------------------------

bool isWindowsFsType(uint32_t fsType) {
  return fsType == 0x10 || fsType == 0x18 || (fsType >= 0x20 && fsType <= 0x23);
}

namespace {

// A file system type of 0 falls back to the Windows rules even when posix is set.
bool posixRules(uint32_t fsType, bool posix) {
  return posix && fsType != 0 && !isWindowsFsType(fsType);
}

// Returns a set of flags, 0 for an ordinary character. Under the posix rules only zero and "/" are
// ruled out of a name, so ":" or a backslash is an ordinary character there.
uint32_t classifyUnit(uint32_t unit, uint32_t fsType, bool posix) {
  if (unit == 0) return kNameCharNotAllowed;
  if (posixRules(fsType, posix)) {
    if (unit == '/') return kNameCharSeparator;
    return unit == '.' ? kNameCharDotOrBlank : 0;
  }
  uint32_t result = 0;
  if (unit < 32 || unit == '"' || unit == '*' || unit == '<' || unit == '>' || unit == '?' ||
      unit == '|') {
    result |= kNameCharNotAllowed;
  }
  if (unit == '.' || unit == ' ') {
    result |= kNameCharDotOrBlank;
    // With posix set on a Windows file system only this flag is dropped, so "name." passes
    // validName while the other character rules still hold.
    if (!posix) result |= kNameCharBadAtEnd;
  }
  if (unit == '/' || unit == ':' || unit == '\\') result |= kNameCharSeparator;
  return result;
}

// A negative length means a terminated name. Empty names and names made only of dots and blanks,
// such as "..", are refused under both sets of rules.
template <typename CharT>
bool validName(uint32_t fsType, bool posix, const CharT* name, int32_t length) {
  if (!name) return false;
  const size_t count = length < 0 ? textLength(name) : static_cast<size_t>(length);
  if (count == 0) return false;
  bool onlyDotsAndBlanks = true;
  uint32_t last = 0;
  for (size_t i = 0; i < count; ++i) {
    last = classifyNameChar(name[i], fsType, posix);
    if (last & (kNameCharSeparator | kNameCharNotAllowed)) return false;
    if (name[i] != '.' && name[i] != ' ') onlyDotsAndBlanks = false;
  }
  // After the loop last holds the flags of the final character, so "a.b" passes while "a." fails
  // under the plain Windows rules.
  if (onlyDotsAndBlanks || (last & kNameCharBadAtEnd)) return false;
  return posixRules(fsType, posix) || !isReservedDosName(name, static_cast<int32_t>(count));
}

// Only the part before the first dot is compared, without regard to ASCII case: "CON.txt" and
// "com1" are reserved, but "console" and "com10" are not.
template <typename CharT>
bool reservedName(const CharT* name, int32_t length) {
  if (!name) return false;
  const size_t count = length < 0 ? textLength(name) : static_cast<size_t>(length);
  size_t stem = 0;
  while (stem < count && name[stem] != '.') ++stem;
  // Only the name is lowered, so the words must be given in small letters. The caller has to make
  // sure that the name has at least n characters.
  auto equals = [name](const char* word, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (asciiLower(name[i]) != static_cast<CharT>(word[i])) return false;
    }
    return true;
  };
  if (stem == 3) {
    return equals("aux", 3) || equals("con", 3) || equals("nul", 3) || equals("prn", 3);
  }
  if (stem == 4) {
    return (equals("com", 3) || equals("lpt", 3)) && name[3] >= '0' && name[3] <= '9';
  }
  return stem == 6 && equals("clock$", 6);
}

}  // namespace

uint32_t classifyNameChar(char character, uint32_t fsType, bool posix) {
  const uint32_t unit = static_cast<unsigned char>(character);
  // What a byte from 128 up means depends on a code page, and none is passed here, so the Windows
  // rules refuse it. Under the posix rules it passes as an ordinary character.
  if (unit >= 128 && !posixRules(fsType, posix)) return kNameCharNotAllowed;
  return classifyUnit(unit, fsType, posix);
}

uint32_t classifyNameChar(wchar_t character, uint32_t fsType, bool posix) {
  return classifyUnit(static_cast<uint16_t>(character), fsType, posix);
}

bool isValidFileName(uint32_t fsType, bool posix, const char* name, int32_t length) {
  return validName(fsType, posix, name, length);
}

bool isValidFileName(uint32_t fsType, bool posix, const wchar_t* name, int32_t length) {
  return validName(fsType, posix, name, length);
}

bool isReservedDosName(const char* name, int32_t length) { return reservedName(name, length); }
bool isReservedDosName(const wchar_t* name, int32_t length) { return reservedName(name, length); }

// --- Links ------------------------------------------------------------------------------------

namespace {

// A handle that closes itself.
class ScopedHandle {
 public:
  // Takes over the handle. The empty value is INVALID_HANDLE_VALUE, which CreateFileW returns on
  // failure, and not null.
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ~ScopedHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  // A copy would close the same handle a second time.
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// One flag opens the link itself instead of its target, and the backup flag is what allows a
// folder to be opened at all.
HANDLE openReparsePoint(const wchar_t* path, DWORD access) {
  return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                     nullptr);
}

// A kernel32 function that older releases lack; both forms must be present.
void* kernel32Function(const char* narrowName, const char* wideName) {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (!kernel || !GetProcAddress(kernel, narrowName)) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(kernel, wideName));
}

bool isVolumeNameTarget(const wchar_t* target) {
  // "\\?\Volume" is exactly 10 units long, so at least one more unit must follow it.
  return textLength(target) > 10 && startsWith(target, textLength(target), "\\\\?\\Volume");
}

}  // namespace

// Reads the substitute name, the one the system follows, and not the print name. target receives
// terminated text without the NT prefix; on failure kind stays 0.
uint32_t parseReparseData(const void* data, uint32_t size, wchar_t* target, uint32_t capacity,
                          uint32_t* kind) {
  if (kind) *kind = 0;
  if (!data || !target || capacity == 0 || size <= 7) return ERROR_INVALID_PARAMETER;
  const auto* bytes = static_cast<const uint8_t*>(data);
  const uint32_t tag = readLe32(bytes);
  uint32_t linkKind;
  uint32_t nameBase;
  // Both layouts carry four 16-bit name fields after the 8-byte header, but a symbolic link adds 4
  // bytes of flags, so its names start at 20 instead of 16.
  if (tag == kReparseTagSymlink && size >= 20) {
    linkKind = kLinkSymbolic;
    nameBase = 20;
  } else if (tag == kReparseTagMountPoint && size >= 16) {
    linkKind = kLinkJunction;
    nameBase = 16;
  } else {
    return ERROR_INVALID_PARAMETER;
  }
  // The stored offset counts from the start of the name area. A junction with offset 0 and 24 name
  // bytes occupies bytes 16 to 39, so size must be at least 40.
  const uint32_t nameOffset = nameBase + readLe16(bytes + 8);
  const uint32_t nameBytes = readLe16(bytes + 10);
  // Both fields hold at most 65535, so the 32-bit sum cannot wrap round and slip past the size
  // test.
  if (nameBytes < 2 || nameOffset + nameBytes > size) return ERROR_INVALID_PARAMETER;
  uint32_t units = nameBytes / 2;
  const uint8_t* name = bytes + nameOffset;
  // Assembles each unit from bytes, so the record needs no particular alignment.
  auto unitAt = [name](uint32_t i) { return static_cast<wchar_t>(readLe16(name + 2 * i)); };
  auto matches = [&](uint32_t from, const char* text) {
    for (uint32_t i = 0; text[i]; ++i) {
      if (from + i >= units || unitAt(from + i) != static_cast<wchar_t>(text[i])) return false;
    }
    return true;
  };
  uint32_t skip = 0;
  wchar_t replaceSecond = 0;  // replaces the unit after skip, 0 for none
  if (units > 4 && matches(0, "\\??\\")) {
    if (units > 10 && matches(4, "Volume")) {
      // "\??\Volume{...}" is the NT form of "\\?\Volume{...}".
      replaceSecond = L'\\';
      linkKind = kLinkVolumeMountPoint;
    } else if (units > 8 && matches(4, "UNC\\")) {
      // "\??\UNC\server\share" names "\\server\share".
      skip = 6;
      replaceSecond = 0;
      units -= skip;
      if (units + 1 > capacity) return ERROR_INSUFFICIENT_BUFFER;
      target[0] = L'\\';
      for (uint32_t i = 0; i + 1 < units; ++i) target[1 + i] = unitAt(skip + 1 + i);
      target[units] = 0;
      if (kind) *kind = linkKind | kLinkAbsolute;
      return 0;
    } else {
      skip = 4;
    }
  }
  units -= skip;
  if (units + 1 > capacity) return ERROR_INSUFFICIENT_BUFFER;
  for (uint32_t i = 0; i < units; ++i) target[i] = unitAt(skip + i);
  target[units] = 0;
  // Must follow the copy loop, which has just written the original "?" to this place.
  if (replaceSecond) target[1] = replaceSecond;
  if (kind) {
    // Whether a symbolic link is relative is judged from the form of its target text; the flags
    // stored in the record are not read.
    if (linkKind == kLinkSymbolic) {
      *kind = linkKind | (getPathKind(target) != kPathRelative ? kLinkAbsolute : kLinkRelative);
    } else {
      *kind = linkKind | kLinkAbsolute;
    }
  }
  return 0;
}

// An entry that is not a link fails in the device call and its Win32 code is returned.
// resolveLinkChain relies on such a failure to find the end of a chain.
uint32_t readReparsePoint(const wchar_t* path, wchar_t* target, uint32_t capacity,
                          uint32_t* kind) {
  if (kind) *kind = 0;
  if (!path || !*path || !target || capacity == 0) return ERROR_INVALID_PARAMETER;
  enableBackupAndRestore();
  QuietErrorMode quiet;
  SetLastError(0);
  ScopedHandle handle(openReparsePoint(path, GENERIC_READ));
  if (!handle.valid()) return lastErrorOr(ERROR_INVALID_PARAMETER);
  void* data = malloc(kReparseBufferSize);
  if (!data) return ERROR_NOT_ENOUGH_MEMORY;
  DWORD returned = 0;
  SetLastError(0);
  uint32_t result;
  if (!DeviceIoControl(handle.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data,
                       kReparseBufferSize, &returned, nullptr)) {
    result = lastErrorOr(ERROR_INVALID_PARAMETER);
  } else {
    result = parseReparseData(data, returned, target, capacity, kind);
  }
  free(data);
  return result;
}

uint32_t readReparsePoint(const char* path, char* target, uint32_t capacity, uint32_t* kind,
                          TextConvCode code) {
  if (kind) *kind = 0;
  if (!path || !*path || !target || capacity == 0) return ERROR_INVALID_PARAMETER;
  WideText widePath(path, code);
  if (!widePath.get()) return ERROR_NO_UNICODE_TRANSLATION;
  // The full-size wide buffer means that a short caller buffer shows only when the text is
  // converted back. It takes 64 KB of stack.
  wchar_t wideTarget[kExtendedPathCapacity];
  const uint32_t result = readReparsePoint(widePath.get(), wideTarget, kExtendedPathCapacity, kind);
  if (result != 0) return result;
  if (wideToText(wideTarget, -1, target, static_cast<int32_t>(capacity), code) == 0) {
    target[0] = 0;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  return 0;
}

// A path that is not a link, or cannot be read as one, comes back unchanged with true. After 64
// links the path reached so far is returned, so true does not prove that the result is no link.
bool resolveLinkChain(const wchar_t* path, wchar_t* buffer, uint32_t capacity) {
  if (!path || !buffer || capacity == 0) return false;
  PathBuilder current(kExtendedPathCapacity);
  PathBuilder next(kExtendedPathCapacity);
  if (!current.append(path) || !next.text) return false;
  for (uint32_t followed = 0; followed < kMaxLinksFollowed; ++followed) {
    uint32_t kind = 0;
    // Besides a failed read, an empty target or a link that names itself ends the walk.
    if (readReparsePoint(current.text, next.text, kExtendedPathCapacity, &kind) != 0 ||
        next.text[0] == 0 || wcscmp(next.text, current.text) == 0) {
      break;
    }
    // The target was written straight into the buffer and not through append, so the stored length
    // has to be brought up to date.
    next.length = textLength(next.text);
    if (kind & kLinkRelative) {
      // A relative target is relative to the folder of the link.
      size_t folderLength = current.length;
      while (folderLength > 0 && !isSeparator(current.text[folderLength - 1])) --folderLength;
      // Cuts the link's own name off: "C:\a\link" with the target "..\b" becomes "C:\a\..\b". The
      // dots are not resolved here.
      current.length = folderLength;
      current.text[folderLength] = 0;
      if (!current.append(next.text, next.length)) return false;
    } else {
      current.length = 0;
      if (!current.append(next.text, next.length)) return false;
    }
  }
  if (current.length >= capacity) return false;
  copyText(buffer, current.text, capacity);
  return true;
}

uint32_t buildMountPointData(const wchar_t* substituteName, const wchar_t* printName,
                             void* buffer, uint32_t capacity) {
  if (!substituteName || !*substituteName || !printName || !buffer) return 0;
  const uint32_t substituteBytes = static_cast<uint32_t>(textLength(substituteName)) * 2;
  const uint32_t printBytes = static_cast<uint32_t>(textLength(printName)) * 2;
  // Four 16-bit name fields, then both names with their terminators.
  const uint32_t dataBytes = 8 + substituteBytes + 2 + printBytes + 2;
  // The limit also keeps every length and offset below within its 16-bit field.
  if (dataBytes > kMaxReparseData || 8 + dataBytes > capacity) return 0;
  auto* bytes = static_cast<uint8_t*>(buffer);
  writeLe32(bytes, kReparseTagMountPoint);
  // The stored length leaves out the 8-byte header that the returned size includes.
  writeLe16(bytes + 4, dataBytes);
  writeLe16(bytes + 6, 0);
  writeLe16(bytes + 8, 0);
  writeLe16(bytes + 10, substituteBytes);
  // The print name starts after the substitute name and its terminator, which the length field
  // before does not count.
  writeLe16(bytes + 12, substituteBytes + 2);
  writeLe16(bytes + 14, printBytes);
  uint8_t* names = bytes + 16;
  // The loop runs one unit past the text in order to write the terminator too.
  for (uint32_t i = 0; i <= substituteBytes / 2; ++i) writeLe16(names + 2 * i, substituteName[i]);
  names += substituteBytes + 2;
  for (uint32_t i = 0; i <= printBytes / 2; ++i) writeLe16(names + 2 * i, printName[i]);
  return 8 + dataBytes;
}

namespace {

typedef BOOLEAN(WINAPI* CreateSymbolicLinkFunction)(LPCWSTR, LPCWSTR, DWORD);
typedef BOOL(WINAPI* CreateHardLinkFunction)(LPCWSTR, LPCWSTR, LPSECURITY_ATTRIBUTES);

// Makes linkPath, a new folder, a junction or volume mount point.
uint32_t createMountPoint(const wchar_t* target, const wchar_t* linkPath, uint32_t kind) {
  PathBuilder substitute(kExtendedPathCapacity);
  PathBuilder print(kExtendedPathCapacity);
  if (kind == kLinkVolumeMountPoint) {
    const size_t length = textLength(target);
    // A volume name is stored with a final separator, which is added when the caller left it out;
    // the print name is then the same text.
    if (!substitute.append(target, length) ||
        (!isSeparator(target[length - 1]) && !substitute.append(L"\\")) ||
        !print.append(substitute.text)) {
      return ERROR_INVALID_PARAMETER;
    }
  } else {
    int32_t extendedLength = 0;
    wchar_t* extended = makeExtendedPath(target, -1, &extendedLength);
    if (!extended) return ERROR_NOT_ENOUGH_MEMORY;
    const bool built = substitute.append(extended, extendedLength);
    free(extended);
    if (!built) return ERROR_INVALID_PARAMETER;
    // The print name is the target as a reader would write it.
    const bool unc = startsWith(substitute.text, substitute.length, "\\\\?\\UNC\\");
    // For "\\?\UNC\srv\s" the text from unit 7 is "\srv\s" and the added backslash makes it
    // "\\srv\s"; otherwise dropping 4 units turns "\\?\C:\x" into "C:\x".
    if (unc ? !print.append(L"\\") || !print.append(substitute.text + 7)
            : !print.append(substitute.text + 4)) {
      return ERROR_INVALID_PARAMETER;
    }
  }
  // "\\?\" and "\??\" differ in the second unit only.
  substitute.text[1] = L'?';
  void* data = malloc(kReparseBufferSize);
  if (!data) return ERROR_NOT_ENOUGH_MEMORY;
  const uint32_t dataBytes = buildMountPointData(substitute.text, print.text, data,
                                                 kReparseBufferSize);
  if (dataBytes == 0) {
    free(data);
    return ERROR_INVALID_PARAMETER;
  }
  uint32_t result = createDirectory(linkPath);
  if (result != 0) {
    free(data);
    return result;
  }
  enableBackupAndRestore();
  SetLastError(0);
  {
    // The handle lives in its own block, so it is closed before removeDirectory is called. Sharing
    // mode 0 keeps others from opening the folder meanwhile.
    ScopedHandle folder(CreateFileW(linkPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
    DWORD returned = 0;
    if (!folder.valid()) {
      result = lastErrorOr(ERROR_INVALID_PARAMETER);
    } else if (!DeviceIoControl(folder.get(), FSCTL_SET_REPARSE_POINT, data, dataBytes, nullptr,
                                0, &returned, nullptr)) {
      result = lastErrorOr(ERROR_INVALID_PARAMETER);
    }
  }
  free(data);
  // Takes the new folder away again, so a failed call does not leave a plain folder where a link
  // was wanted.
  if (result != 0) removeDirectory(linkPath);
  return result;
}

}  // namespace

// Hard links are handed on first; otherwise the type of the target is settled, then the kind of
// link, and last the link is made. A target type given by the caller is taken without looking at
// the disk.
uint32_t createLink(const wchar_t* target, const wchar_t* linkPath, uint32_t kind) {
  if (!target || !*target || !linkPath || !*linkPath) return ERROR_INVALID_PARAMETER;
  uint32_t linkKind = kind & kLinkKindMask;
  if (linkKind == kLinkHard) return createHardLink(target, linkPath);
  uint32_t targetType = kind & (kLinkTargetFile | kLinkTargetFolder);
  if (targetType == 0) {
    if (isVolumeNameTarget(target)) {
      linkKind = kLinkVolumeMountPoint;
      targetType = kLinkTargetFolder;
    } else if (linkKind == kLinkNone || linkKind == kLinkSymbolic) {
      PathBuilder resolved(kExtendedPathCapacity);
      bool built;
      if (hasPathKind(target)) {
        built = resolved.append(target);
      } else {
        size_t folderLength = textLength(linkPath);
        while (folderLength > 0 && !isSeparator(linkPath[folderLength - 1])) --folderLength;
        // The system reads a relative target from the folder that holds the link, so the target is
        // looked up there and not in the current folder.
        built = resolved.append(linkPath, folderLength) && resolved.append(target);
      }
      FileInfo info;
      // If nothing is found the type stays 0, and a symbolic link is then refused further down.
      if (built && statPath(resolved.text, &info) == 0) {
        targetType = (info.flags & kFileInfoDirectory) ? kLinkTargetFolder : kLinkTargetFile;
      }
    }
  }
  if (linkKind == kLinkNone) {
    // Without a requested kind, the folder "C:\data" gets a junction, while "..\data" or any file
    // gets a symbolic link, since a junction can hold only an absolute target.
    linkKind = targetType == kLinkTargetFolder && hasPathKind(target) ? kLinkJunction
                                                                      : kLinkSymbolic;
  }
  if (linkKind == kLinkSymbolic) {
    auto create = reinterpret_cast<CreateSymbolicLinkFunction>(
        kernel32Function("CreateSymbolicLinkA", "CreateSymbolicLinkW"));
    // The system must be told whether the link is for a file or a folder, so an unknown type
    // cannot go on.
    if (targetType == 0 || !create) return ERROR_INVALID_PARAMETER;
    SetLastError(0);
    const DWORD flags = targetType == kLinkTargetFolder ? 1 : 0;  // SYMBOLIC_LINK_FLAG_DIRECTORY
    return create(linkPath, target, flags) ? 0 : lastErrorOr(ERROR_INVALID_PARAMETER);
  }
  if (linkKind == kLinkJunction || linkKind == kLinkVolumeMountPoint) {
    // An unknown type is let through here, so a junction can be made for a folder that does not
    // exist yet.
    if (targetType == kLinkTargetFile) return ERROR_INVALID_PARAMETER;
    if (linkKind == kLinkVolumeMountPoint && !isVolumeNameTarget(target)) {
      return ERROR_INVALID_PARAMETER;
    }
    return createMountPoint(target, linkPath, linkKind);
  }
  return ERROR_INVALID_PARAMETER;
}

uint32_t createLink(const char* target, const char* linkPath, uint32_t kind, TextConvCode code) {
  if (!target || !*target || !linkPath || !*linkPath) return ERROR_INVALID_PARAMETER;
  WideText wideTarget(target, code);
  WideText wideLink(linkPath, code);
  if (!wideTarget.get() || !wideLink.get()) return ERROR_NO_UNICODE_TRANSLATION;
  return createLink(wideTarget.get(), wideLink.get(), kind);
}

namespace {

// Units of the root of a new hard-link name, 0 for a form without one.
size_t hardLinkRootLength(PathKind kind) {
  switch (kind) {
    case kPathDrive:
      return 3;
    case kPathExtended:
      return 7;
    case kPathVolumeName:
      return 49;
    default:
      return 0;
  }
}

// Hard link through the backup interface, for systems without CreateHardLinkW.
uint32_t createHardLinkByBackup(const wchar_t* existing, const wchar_t* newName) {
  const size_t rootLength = hardLinkRootLength(getPathKind(newName));
  const size_t length = textLength(newName);
  if (rootLength == 0 || rootLength > length) return ERROR_INVALID_PARAMETER;
  for (size_t at = rootLength; at < length;) {
    const size_t start = at;
    while (at < length && !isSeparator(newName[at])) ++at;
    // Each component after the root is checked by the Windows rules. Doubled separators give an
    // empty component, which is refused, while a single final separator is accepted.
    if (!isValidFileName(0x10, false, newName + start, static_cast<int32_t>(at - start))) {
      return ERROR_INVALID_PARAMETER;
    }
    ++at;
  }
  enableBackupAndRestore();
  SetLastError(0);
  ScopedHandle file(CreateFileW(existing, 0, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return lastErrorOr(ERROR_FILE_NOT_FOUND);
  // The name is written with its terminator, and the count is in bytes, not units.
  const uint32_t nameBytes = static_cast<uint32_t>((length + 1) * sizeof(wchar_t));
  // These 20 bytes are the fixed part of WIN32_STREAM_ID: stream kind, attributes, a 64-bit size
  // in two halves and a stream-name length of 0. The new path follows as the data of the stream.
  uint8_t header[20];
  writeLe32(header, 5);  // BACKUP_LINK
  writeLe32(header + 4, 0);
  writeLe32(header + 8, nameBytes);
  writeLe32(header + 12, 0);
  writeLe32(header + 16, 0);
  // Must be null before the first BackupWrite; the system keeps its state here, and each later
  // call needs the same variable.
  void* context = nullptr;
  DWORD written = 0;
  uint32_t result = 0;
  SetLastError(0);
  if (!BackupWrite(file.get(), header, sizeof(header), &written, FALSE, FALSE, &context)) {
    result = lastErrorOr(ERROR_SECTOR_NOT_FOUND);
  } else if (written != sizeof(header)) {
    result = ERROR_INVALID_PARAMETER;
  } else if (!BackupWrite(file.get(), reinterpret_cast<BYTE*>(const_cast<wchar_t*>(newName)),
                          nameBytes, &written, FALSE, FALSE, &context)) {
    result = lastErrorOr(ERROR_SECTOR_NOT_FOUND);
  }
  // The call with the abort flag releases the context and is needed after failures too. Its
  // outcome does not change result.
  if (context) BackupWrite(file.get(), nullptr, 0, &written, TRUE, FALSE, &context);
  return result;
}

}  // namespace

uint32_t createHardLink(const wchar_t* existing, const wchar_t* newName) {
  // The new name must have an absolute form, while existing may be relative.
  if (!existing || !*existing || !newName || !*newName || !hasPathKind(newName)) {
    return ERROR_INVALID_PARAMETER;
  }
  // Tested before either method is chosen, so both report a taken name with the same code.
  if (statPath(newName) == 0) return ERROR_FILE_EXISTS;
  auto create = reinterpret_cast<CreateHardLinkFunction>(
      kernel32Function("CreateHardLinkA", "CreateHardLinkW"));
  if (!create) return createHardLinkByBackup(existing, newName);
  SetLastError(0);
  // The system function takes the new name first, the reverse of this function's order.
  return create(newName, existing, nullptr) ? 0 : lastErrorOr(ERROR_INVALID_PARAMETER);
}

// Works in two steps: the link data is stripped, then the ordinary empty entry that remains is
// deleted. The target is not touched. If the second step fails, the entry stays behind without its
// link.
uint32_t removeReparsePoint(const wchar_t* path) {
  if (!path || !*path) return ERROR_INVALID_PARAMETER;
  enableBackupAndRestore();
  void* data = malloc(kReparseBufferSize);
  if (!data) return ERROR_NOT_ENOUGH_MEMORY;
  uint32_t result = 0;
  {
    SetLastError(0);
    ScopedHandle handle(openReparsePoint(path, GENERIC_READ | GENERIC_WRITE));
    DWORD returned = 0;
    if (!handle.valid()) {
      result = lastErrorOr(ERROR_INVALID_PARAMETER);
    } else if (!DeviceIoControl(handle.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data,
                                kReparseBufferSize, &returned, nullptr)) {
      result = lastErrorOr(ERROR_INVALID_PARAMETER);
    } else if (returned < 8) {
      result = ERROR_INVALID_PARAMETER;
    } else {
      auto* header = static_cast<uint8_t*>(data);
      // The delete request wants the same tag with a data length of 0 and no data, so the header
      // just read is reused and only its 8 bytes are sent.
      writeLe16(header + 4, 0);
      SetLastError(0);
      if (!DeviceIoControl(handle.get(), FSCTL_DELETE_REPARSE_POINT, header, 8, nullptr, 0,
                           &returned, nullptr)) {
        result = lastErrorOr(ERROR_INVALID_PARAMETER);
      }
    }
  }
  free(data);
  if (result != 0) return result;
  FileInfo info;
  // With the link data gone this describes the entry itself, which decides between the two ways of
  // removal. The handle has been closed by the end of the block above.
  if (statPath(path, &info) == 0 && (info.flags & kFileInfoDirectory)) {
    return removeDirectory(path);
  }
  return deleteFile(path);
}

// Succeeds only for a file with more than one name; a single link gives ERROR_INVALID_PARAMETER
// and index 0. The index identifies a file within one volume only. Folders cannot be opened here,
// because the backup flag is not set.
uint32_t getHardLinkFileIndex(const wchar_t* path, uint64_t* index) {
  if (index) *index = 0;
  if (!path || !*path) return ERROR_INVALID_PARAMETER;
  SetLastError(0);
  ScopedHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return lastErrorOr(ERROR_FILE_NOT_FOUND);
  BY_HANDLE_FILE_INFORMATION information;
  SetLastError(0);
  if (!GetFileInformationByHandle(file.get(), &information)) {
    return lastErrorOr(ERROR_SECTOR_NOT_FOUND);
  }
  if (information.nNumberOfLinks <= 1) return ERROR_INVALID_PARAMETER;
  if (index) {
    *index = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) |
             information.nFileIndexLow;
  }
  return 0;
}

namespace {

// Volume serial and file index of an existing entry; no access rights are
// asked for, so a file another program holds open still answers.
bool readFileIdentity(const wchar_t* path, BY_HANDLE_FILE_INFORMATION& information) {
  if (!path || !*path) return false;
  // Links are followed, so a link and its target have the same identity. The backup flag lets
  // folders be compared too.
  ScopedHandle file(CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return file.valid() && GetFileInformationByHandle(file.get(), &information);
}

}  // namespace

// False also means that one of the names could not be opened, so it does not prove that the files
// differ.
bool namesSameFile(const wchar_t* first, const wchar_t* second) {
  BY_HANDLE_FILE_INFORMATION a;
  BY_HANDLE_FILE_INFORMATION b;
  if (!readFileIdentity(first, a) || !readFileIdentity(second, b)) return false;
  // File indexes are unique only within a volume, so the serial number has to match as well.
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

namespace {

bool sameFileInfo(const FileInfo& a, const FileInfo& b) {
  return a.flags == b.flags && a.size == b.size &&
         memcmp(&a.creationTime, &b.creationTime, sizeof(FILETIME)) == 0 &&
         memcmp(&a.modificationTime, &b.modificationTime, sizeof(FILETIME)) == 0 &&
         memcmp(&a.accessTime, &b.accessTime, sizeof(FILETIME)) == 0;
}

}  // namespace

// Answers 1 when the folder tells capitals from small letters, 2 when it does not, and 0 when
// nothing could decide. Each name is looked up again with its letter case swapped, "ReadMe" as
// "rEADmE"; nothing is written to the folder.
uint32_t probeCaseSensitivity(const wchar_t* folder, TextConvCode code) {
  if (!folder || !*folder) return 0;
  DirEnumeratorW walk(folder, code);
  const size_t folderLength = textLength(folder);
  const bool addSeparator = !isSeparator(folder[folderLength - 1]);
  wchar_t name[kDirNameCapacity];
  FileInfo entry;
  PathBuilder swapped(folderLength + kDirNameCapacity + 2);
  if (!swapped.append(folder, folderLength) || (addSeparator && !swapped.append(L"\\"))) {
    return 0;
  }
  const size_t nameStart = swapped.length;
  while (walk.next(name, kDirNameCapacity, &entry)) {
    bool hasLetters = false;
    bool hasCapitals = false;
    for (wchar_t* unit = name; *unit; ++unit) {
      const wchar_t upper = toUpperChar(*unit);
      const wchar_t lower = toLowerChar(*unit);
      // Characters without two cases stay as they are, and a name made only of these is passed
      // over because swapping would not change it.
      if (upper == lower) continue;
      hasLetters = true;
      if (*unit == upper) hasCapitals = true;
      *unit = *unit == upper ? lower : upper;
    }
    if (!hasLetters) continue;
    // Goes back to the folder part, so one buffer serves for every name.
    swapped.length = nameStart;
    if (!swapped.append(name)) continue;
    FileInfo found;
    if (statPath(swapped.text, &found, code) != 0) return 1;
    // A hit counts only if the details agree, since a case-sensitive folder may hold a second file
    // under the swapped name. Names without capitals do not lead to this answer, and the walk goes
    // on.
    if (hasCapitals && sameFileInfo(found, entry)) return 2;
  }
  return 0;
}

uint32_t probeCaseSensitivity(const char* folder, TextConvCode code) {
  if (!folder || !*folder) return 0;
  WideText wide(folder, code);
  // A folder name that cannot be converted gives 0, the same answer as an undecided probe.
  return wide.get() ? probeCaseSensitivity(wide.get(), code) : 0;
}
