// The system's volumes on the NT family, each with everything that names it:
// the volume name, every mount point (drive letters and folders), the path
// that opens it, the NT device object behind it and optionally its page
// files. The list merges what the volume functions, the logical drives, the
// mount points inside volumes and the NT object namespace report, drops
// duplicates and entries that cannot be opened, and recognises substitute
// drive letters.
//
// Beside the list: NT symbolic-link helpers, conversions between Win32 and
// NT paths, mount-manager controls and driver loading.
//
// GetDriveType, GetLogicalDrives and GetVolumeNameForVolumeMountPoint go
// through the device-call table (devicecalls.h); the volume searches through
// CW2KVolumeApi and CWXPVolumeApi (dllapi.h).
#pragma once

#include <windows.h>
#include <winternl.h>

#include <stdint.h>

#include "base/dynarray.h"
#include "base/format.h"
#include "base/textpattern.h"

// A growable UTF-16 buffer of NUL-terminated texts one after another. The
// record that holds it owns the block; length counts every unit in use, the
// terminators included.
struct VolumeTextList {
  wchar_t* data;
  uint32_t length;
  uint32_t capacity;
};

// One volume. Plain data: the list moves records as raw bytes and frees the
// two text lists itself (clearLists).
struct CAWNTVolume {
  bool scanned;       // the mount-point scan has visited it
  bool hasDriveRoot;  // a mount point is a drive root, kept first in the list
  bool merged;        // it received the mount point of a duplicate record
  bool unlisted;      // its volume name came from a mount point, not the volume list
  uint32_t driveType;  // GetDriveType value
  bool subst;         // its drive letter substitutes a folder
  wchar_t volumeName[256];    // "\\?\Volume{...}\" with the final backslash; empty unknown
  wchar_t devicePath[256];    // the volume name without final backslash, or "\\.\X:"
  wchar_t ntDeviceName[256];  // the NT object behind it, symbolic links followed
  VolumeTextList mountPoints;
  VolumeTextList pageFiles;  // relative to the mount point that holds them

  // Frees both text lists and empties them.
  void clearLists();
};

// Construction flags of the list; combine with |.
typedef uint32_t VolumeListFlags;
// Keep drive letters of non-local types (network, unknown, no root folder)
// that have no volume name.
inline constexpr VolumeListFlags kVolumesKeepNonLocal = 0x01;
// Scan the volumes for further mount points until a round finds none.
inline constexpr VolumeListFlags kVolumesScanMountPoints = 0x02;
// Scan volumes of every drive type (otherwise fixed and RAM disks only).
inline constexpr VolumeListFlags kVolumesScanAllTypes = 0x04;
// Add records for "\Device\HarddiskVolumeN" objects that no record names.
inline constexpr VolumeListFlags kVolumesNativeVolumes = 0x08;
// Record the page files on each volume.
inline constexpr VolumeListFlags kVolumesPageFiles = 0x10;
// Remove substitute drive letters (otherwise they are marked).
inline constexpr VolumeListFlags kVolumesRemoveSubst = 0x20;
// Keep the CRC-32 of every name seen.
inline constexpr VolumeListFlags kVolumesChecksums = 0x40;
// Build no records (with kVolumesChecksums: only the checksums).
inline constexpr VolumeListFlags kVolumesNoRecords = 0x80;

// Search modes of findMountPoint.
inline constexpr int kMountPointEqual = 0;    // equal to the path, ignoring case
inline constexpr int kMountPointLongest = 1;  // the longest one that begins the path

// The list. Built completely by the constructor and only read afterwards;
// records are read in place by index. Construction never fails as a whole:
// a missing function or failing call leaves its records or fields out.
//
// The building steps are members of their own so that a list made with
// kVolumesNoRecords (which builds nothing) can be filled with records and
// run through a single step. The hooks do nothing here; a subclass may
// record them, though calls made from within the constructor reach only
// these empty versions.
class CAWNTVolumes : public CADynArray<CAWNTVolume, unsigned> {
 public:
  explicit CAWNTVolumes(VolumeListFlags flags);
  virtual ~CAWNTVolumes();
  CAWNTVolumes(const CAWNTVolumes&) = delete;
  CAWNTVolumes& operator=(const CAWNTVolumes&) = delete;

  VolumeListFlags flags() const { return flags_; }
  // The CRC-32 of the UTF-16 bytes of every name seen (kVolumesChecksums),
  // each once.
  const CADynArray<uint32_t>& checksums() const { return checksums_; }

  // Adds a mount point (with its final backslash) to the record of its
  // volume, or to a new record. False when it was dropped or memory ran out.
  bool addMountPoint(const wchar_t* path);
  // Adds path to record unless it is there (ignoring case): a drive root in
  // front (setting hasDriveRoot), any other path at the end; merged sets the
  // record's merged flag. False only when memory ran out.
  bool addMountPointToVolume(CAWNTVolume* record, const wchar_t* path, bool merged);
  // The record's mount point that equals path (kMountPointEqual) or the
  // longest one that begins it (kMountPointLongest), ignoring case; an empty
  // piece (null text) when none does. The piece points into the record.
  static TextPiece findMountPoint(const CAWNTVolume* record, int mode, const wchar_t* path);

  // The building steps, in the order the constructor runs them.
  void enumerateSystemVolumes();
  void enumerateLogicalDrives();
  // Hands every mount point found inside the volumes to addMountPoint; the
  // count handed on.
  uint32_t scanExtraMountPoints();
  // Fills devicePath and ntDeviceName from the volume name or drive letter.
  void resolveNtNames(CAWNTVolume* record);
  void scanNativeVolumes();
  // Merges records that name the same NT device into one and gives up
  // volume names that the volume list did not confirm.
  void removeInvalidMountPoints();
  // Marks (or with kVolumesRemoveSubst removes) drive letters that stand
  // for a folder or a network path and cannot be opened as a volume.
  void removeSubstDrives();
  // Reads the page files from the registry into the records' pageFiles.
  void detectPageFiles();
  // Assigns page files from one registry value (a multi-string of units
  // units): with existingForm the "\??\" paths of "ExistingPageFiles",
  // otherwise the "path minimum maximum" lines of "PagingFiles". Each path
  // goes, relative to it, to the record whose volume name or mount point is
  // the longest prefix of the path. The count assigned.
  uint32_t assignPageFiles(const wchar_t* value, uint32_t units, bool existingForm);

 protected:
  virtual void logMessage(const wchar_t* text);
  virtual void logMessage(const wchar_t* text, const FormatArg& first);
  virtual void logMessage(const wchar_t* text, const FormatArg& first, const FormatArg& second);
  // A mount point (or a record's NUL-separated mount-point list) left out,
  // with the volume name it had (may be empty or null).
  virtual void onMountPointDropped(const wchar_t* mountPoints, const wchar_t* volumeName);

 private:
  void build();
  void addChecksum(const wchar_t* name);
  CAWNTVolume* appendRecord();
  void removeRecord(unsigned index);
  int32_t findByNtDeviceName(const wchar_t* name, unsigned except) const;

  VolumeListFlags flags_;
  CADynArray<uint32_t> checksums_;
};

// --- NT objects and paths ------------------------------------------------------

// Creates the permanent NT symbolic link linkName to target (all access)
// and closes its handle; the link stays until deleteNtSymbolicLink. Needs
// the privilege to create permanent objects. The NT status;
// STATUS_NOT_IMPLEMENTED without the native functions.
NTSTATUS createNtSymbolicLink(const wchar_t* linkName, const wchar_t* target);
// Opens the link for deletion and makes it temporary, which removes it once
// the last handle closes. The NT status.
NTSTATUS deleteNtSymbolicLink(const wchar_t* linkName);

// When path begins with prefix (ignoring case), writes newPrefix and the
// rest of path into buffer (capacity units, terminated). With driveForm, a
// newPrefix whose sixth unit is a colon ("\??\C:") loses its first four
// units, and a result that begins with a backslash and '?' gets a second
// backslash in front. The result's length, or 0 when the path does not begin
// with prefix or the result and its terminator do not fit.
uint32_t replacePathPrefix(const wchar_t* path, const wchar_t* prefix, const wchar_t* newPrefix,
                           bool driveForm, wchar_t* buffer, uint32_t capacity);
// The drive-letter form of an NT path that lies in the target of the drive
// link driveLink ("\??\C:"): "\Device\HarddiskVolume1\x" becomes "C:\x". The
// path must continue the target with a separator or end there. The length,
// or 0 when it does not lie there, the link cannot be read, or it does not
// fit.
uint32_t mapNtPathToDriveLetter(const wchar_t* ntPath, const wchar_t* driveLink,
                                wchar_t* buffer, uint32_t capacity);
// The NT form of a Win32 path: drive and "\\?\" drive paths get "\??\" in
// front of the upper-cased letter (with useDriveTarget, the target of that
// drive link in place of "\??\X:"); UNC and "\\?\UNC\" paths go below
// "\Device\Mup\"; other "\\?\" and "\\.\" paths get "\??\" in place of
// their prefix. The length, or 0 for another kind of path, an unreadable
// drive link, or a result that does not fit.
uint32_t win32PathToNtPath(const wchar_t* path, bool useDriveTarget, wchar_t* buffer,
                           uint32_t capacity);
// The Win32 form of an NT path: "\??\Volume{" paths get "\\?\" in place of
// "\??\", "\??\X:" paths lose the prefix, "\??\UNC\" and "\Device\Mup\"
// paths become UNC paths; other "\Device\" paths are matched against the
// drive links of the letters C to Z, then A and B, and "HarddiskVolume"
// paths then against the volume links. The length, or 0 when nothing
// matches, the native functions are missing, or the result does not fit.
uint32_t ntPathToWin32Path(const wchar_t* ntPath, wchar_t* buffer, uint32_t capacity);

// --- Mount manager and drivers -----------------------------------------------------

enum MountManagerControl : uint32_t {
  kMountManagerCreatePoint = 0,   // IOCTL_MOUNTMGR_CREATE_POINT
  kMountManagerDeletePoints = 1,  // IOCTL_MOUNTMGR_DELETE_POINTS
  kMountManagerVolumeArrival = 2, // IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION
};

// Sends one control with input (inputSize bytes) to "\\.\MountPointManager",
// opened for reading and writing. 0, the system's code, or 87 for another
// kind.
uint32_t mountManagerControl(uint32_t kind, const void* input, uint32_t inputSize);

// Loads the driver of the service serviceName (below
// "\Registry\Machine\System\CurrentControlSet\Services\") after enabling
// the load-driver privilege. The NT status: STATUS_UNSUCCESSFUL when ntdll
// lacks the function, STATUS_NAME_TOO_LONG for a key name over 510 units.
NTSTATUS loadDriver(const wchar_t* serviceName);

// --- Small tests -----------------------------------------------------------------

// Removable, fixed, CD-ROM and RAM disk (2, 3, 5, 6).
bool isLocalDriveType(uint32_t driveType);
// Exactly a character, a colon and a backslash.
bool isDriveRootPath(const wchar_t* path);
// value is a multiple of alignment, a power of two (0 and 1 accept all).
bool isAligned(uint64_t value, uint64_t alignment);
