// The sector devices of the wizard's removable-disk case: a build of the
// program whose drive R: (a floppy drive of Wine's, so a removable drive to
// the program) has the FAT image named by SV_WIZARD_USB_IMAGE as its
// device. Wine cannot size a drive's device, so the real factory would never
// find a file system there. Every other path goes to the real factory.
#include <windows.h>

#include <stdlib.h>

#include "platform/filesectorio.h"
#include "platform/sectorio.h"

namespace {

bool isDriveR(const char* path) {
  if (!path) return false;
  if (path[0] == '\\' && path[1] == '\\' && (path[2] == '.' || path[2] == '?') &&
      path[3] == '\\') {
    path += 4;
  }
  return (path[0] == 'R' || path[0] == 'r') && path[1] == ':' &&
         (path[2] == 0 || ((path[2] == '\\' || path[2] == '/') && path[3] == 0));
}

}  // namespace

CZSimpleDiskIO* createSimpleIo(SimpleIoFlags flags, const char* path) {
  const char* image = getenv("SV_WIZARD_USB_IMAGE");
  if (image && isDriveR(path) && !(flags & kSimpleIoImageFile)) {
    return new CZFileSimpleIO(image, (flags & kSimpleIoWritable) != 0);
  }
  return createSimpleIoForVersion(flags, path, GetVersion());
}
