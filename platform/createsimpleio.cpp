// The factory alone: a test program that links its own createSimpleIo never
// pulls this object in.
#include <windows.h>

#include "platform/sectorio.h"

CZSimpleDiskIO* createSimpleIo(SimpleIoFlags flags, const char* path) {
  return createSimpleIoForVersion(flags, path, GetVersion());
}
