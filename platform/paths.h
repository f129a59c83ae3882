// Path services above the file layer: the temporary folder and free names in
// it, path forms (PathKind, LongPath), the file-system rules for names, and
// links (symbolic links, junctions, volume mount points, hard links).
//
// Results are Win32 codes (0 success) or booleans; nothing throws. Texts that
// do not fit the caller's buffer are failures, never cut. Capacities are in
// units of the buffer's own width.
#pragma once

#include <cstdint>

#include "base/format.h"
#include "base/textconv.h"

// --- Temporary folder and names ------------------------------------------------------

// The temporary folder, ending with a backslash. 87 for a missing buffer or a
// capacity under 3; 122 with an empty text when the folder does not fit.
uint32_t getTempDir(char* buffer, uint32_t capacity);
uint32_t getTempDir(wchar_t* buffer, uint32_t capacity, TextConvCode code = textConvAnsi);

// A new temporary name in folder (or in the current folder, as a bare name,
// when folder is null or empty): prefix, 8 random lower-case hexadecimal
// digits and the extension (".tmp" when null). The name is taken by
// creating an empty file of that name, which the system refuses when any
// entry of the name exists, so no two callers, in this process or another,
// ever get one name; the caller opens the file (replacing it is fine) and
// deletes it when done. False, with an empty text in the buffer, when the
// buffer cannot hold the whole name, after 256 names that were all taken,
// or when the file cannot be created for any other reason (a missing or
// read-only folder).
bool findFreeTempName(const char* folder, char* buffer, uint32_t capacity,
                      TextConvCode code = textConvAnsi, const char* extension = nullptr,
                      const char* prefix = nullptr);
bool findFreeTempName(const wchar_t* folder, wchar_t* buffer, uint32_t capacity,
                      TextConvCode code = textConvAnsi, const wchar_t* extension = nullptr,
                      const wchar_t* prefix = nullptr);
// The same for a temporary folder: the name is taken by creating an empty
// folder of that name, which the caller fills and removes.
bool findFreeTempFolder(const char* folder, char* buffer, uint32_t capacity,
                        TextConvCode code = textConvAnsi, const char* extension = nullptr,
                        const char* prefix = nullptr);
bool findFreeTempFolder(const wchar_t* folder, wchar_t* buffer, uint32_t capacity,
                        TextConvCode code = textConvAnsi, const wchar_t* extension = nullptr,
                        const wchar_t* prefix = nullptr);

// The value of an environment variable, terminated. False for an empty name,
// a missing buffer, an unset variable, or a value that does not fit.
bool getEnvironmentVariable(const char* name, char* buffer, uint32_t capacity);
bool getEnvironmentVariable(const wchar_t* name, wchar_t* buffer, uint32_t capacity,
                            TextConvCode code = textConvAnsi);

// --- Path forms -------------------------------------------------------------------------

enum PathKind : uint32_t {
  kPathRelative = 0,       // anything else, texts under three units included
  kPathDrive = 1,          // "X:" and at least one more unit
  kPathUnc = 2,            // two backslashes at the start
  kPathExtended = 3,       // "\\?\" not followed by "Volume{"
  kPathExtendedUnc = 4,    // "\\?\UNC\"
  kPathVolumeName = 5,     // "\\?\Volume{"
};

PathKind getPathKind(const char* path);
PathKind getPathKind(const wchar_t* path);
// True for a non-empty path of a kind other than kPathRelative.
bool hasPathKind(const char* path);
bool hasPathKind(const wchar_t* path);

// A path as the system's file functions want it. Paths beyond 247 units and
// paths with a component that ends in a dot or blank or is a reserved DOS
// device name get the "\\?\" form (absolute, "." and ".." resolved, '\'
// only; "\\?\UNC\" for UNC paths) in a heap text the holder owns; other
// paths are borrowed unchanged, and so are device paths ("\\.\X:",
// "\\.\PhysicalDriveN", any path that begins with "\\.\" or "\\?\"). When
// memory runs out the text is null and the length 0.
struct LongPath {
  explicit LongPath(const wchar_t* path, int32_t length = -1);
  ~LongPath();
  LongPath(const LongPath&) = delete;
  LongPath& operator=(const LongPath&) = delete;

  bool owned;
  const wchar_t* text;
  int32_t length;  // in units, without the terminator
};

// One-argument positional formatting of an 8-bit format (converted with the
// ANSI code page) into UTF-16; the length, or 0 on error.
int32_t formatPositional1(wchar_t* buffer, int32_t capacity, const char* format,
                          const FormatArg& a1);

// --- Names --------------------------------------------------------------------------------

constexpr uint32_t kNameCharSeparator = 0x1;
constexpr uint32_t kNameCharNotAllowed = 0x2;
constexpr uint32_t kNameCharDotOrBlank = 0x4;
constexpr uint32_t kNameCharBadAtEnd = 0x8;  // a dot or blank that may not end a name

// fsType is a SimpleFsType code (0 for unknown).
bool isWindowsFsType(uint32_t fsType);
uint32_t classifyNameChar(char character, uint32_t fsType, bool posix);
uint32_t classifyNameChar(wchar_t character, uint32_t fsType, bool posix);
bool isValidFileName(uint32_t fsType, bool posix, const char* name, int32_t length = -1);
bool isValidFileName(uint32_t fsType, bool posix, const wchar_t* name, int32_t length = -1);
// aux, con, nul, prn, com0-com9, lpt0-lpt9 and clock$, in any case, before
// the first dot.
bool isReservedDosName(const char* name, int32_t length = -1);
bool isReservedDosName(const wchar_t* name, int32_t length = -1);

// --- Links ------------------------------------------------------------------------------------

enum LinkKind : uint32_t {
  kLinkNone = 0,
  kLinkSymbolic = 1,
  kLinkJunction = 2,
  kLinkVolumeMountPoint = 3,
  kLinkHard = 4,           // createLink only
  kLinkTargetFile = 0x10,  // createLink: the target is a file
  kLinkTargetFolder = 0x20,
  kLinkAbsolute = 0x40,    // readReparsePoint: the target is absolute
  kLinkRelative = 0x80,
};
constexpr uint32_t kLinkKindMask = 0xF;

// The target of a symbolic link, junction or volume mount point, and its
// kind with kLinkAbsolute or kLinkRelative. 0 or a Win32 code; 122 when the
// target does not fit capacity units.
uint32_t readReparsePoint(const wchar_t* path, wchar_t* target, uint32_t capacity,
                          uint32_t* kind);
uint32_t readReparsePoint(const char* path, char* target, uint32_t capacity, uint32_t* kind,
                          TextConvCode code = textConvAnsi);

// Decodes reparse data as FSCTL_GET_REPARSE_POINT gives it: the target as
// readReparsePoint reports it. 87 for data it cannot read.
uint32_t parseReparseData(const void* data, uint32_t size, wchar_t* target, uint32_t capacity,
                          uint32_t* kind);

// Follows links from path until a target repeats the current path, a read
// fails, or 64 links were followed; the last path into buffer. False for
// missing arguments or a path that does not fit.
bool resolveLinkChain(const wchar_t* path, wchar_t* buffer, uint32_t capacity);

// Creates a link at linkPath to target; kind is a LinkKind with optional
// target-type bits (0: junction for an absolute folder target, else a
// symbolic link). 0 or a Win32 code.
uint32_t createLink(const wchar_t* target, const wchar_t* linkPath, uint32_t kind);
uint32_t createLink(const char* target, const char* linkPath, uint32_t kind,
                    TextConvCode code = textConvAnsi);

// Builds the mount-point reparse buffer (tag, lengths, substitute name and
// print name, each terminated). The bytes written, 0 when a name is missing,
// the data would exceed 16,384 bytes or the buffer is too small.
uint32_t buildMountPointData(const wchar_t* substituteName, const wchar_t* printName,
                             void* buffer, uint32_t capacity);

// A second name for an existing file. 0 or a Win32 code.
uint32_t createHardLink(const wchar_t* existing, const wchar_t* newName);
uint32_t removeReparsePoint(const wchar_t* path);
// The file index of a file with more than one name; 87 for a file with one.
uint32_t getHardLinkFileIndex(const wchar_t* path, uint64_t* index);
// True when both paths name one existing file or folder (the same volume
// and file index), whatever names, links or case lead there; false when
// either cannot be opened.
bool namesSameFile(const wchar_t* first, const wchar_t* second);

// 1 when the file system in folder tells names apart by case, 2 when it
// does not, 0 when the folder cannot be read or nothing decided.
uint32_t probeCaseSensitivity(const wchar_t* folder, TextConvCode code = textConvAnsi);
uint32_t probeCaseSensitivity(const char* folder, TextConvCode code = textConvAnsi);
