// Boot-loader patching of component virtual files.
//
// The loader layouts (boot-info table, SYSLINUX patch areas, sector-extent
// lists) are not part of this library yet: until they are, no loader file can
// be patched and no extent list checked, and both report failure.
#include "fsimage/virtualfiles_internal.h"

bool patchBootLoaderFile(CZComponentVirtualFilesImp&, VirtualFile&, const ByteRange*, uint32_t) {
  return false;
}

bool verifyExtentLoaderFile(CZComponentVirtualFilesImp&, VirtualFile&, CZSimpleDiskIO*) {
  return false;
}
