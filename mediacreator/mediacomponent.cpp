/*
 * Fills in component records over a block in memory or for a source file, and frees the blocks
 * they may point into. A component stores the pointer it is given and takes no ownership.
 */
#include "mediacreator/mediacomponent.h"

#include <stdlib.h>

#include "base/text.h"
#include "base/textconv.h"

// Clearing the record makes a second call harmless, since free accepts null.
void freeComponentBuffer(ComponentBuffer& buffer) {
  free(buffer.data);
  buffer.clear();
}

// The block must outlive the component, because its bytes are not copied.
MediaComponent::MediaComponent(const ComponentBuffer& buffer, const char* name, uint32_t kind)
    : data(buffer.data), size(buffer.size), capacity(buffer.capacity), kind(kind),
      sharedSector(0) {
  sourcePath[0] = 0;
  targetName[0] = 0;
  if (name) {
    // The count includes the terminator; a name too long for the field
    // converts to nothing and stays empty.
    if (textToWide(name, -1, targetName, kNameUnits, 0x100) <= 0) targetName[0] = 0;
    targetName[kNameUnits - 1] = 0;
  }
}

MediaComponent::MediaComponent(const wchar_t* source, const wchar_t* name, uint32_t size,
                               uint32_t kind)
    : data(nullptr), size(size), capacity(0), kind(kind), sharedSector(0) {
  sourcePath[0] = 0;
  targetName[0] = 0;
  copyText(sourcePath, source, kNameUnits);
  copyText(targetName, name, kNameUnits);
}
