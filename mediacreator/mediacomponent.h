// The records a media-creation job composes: the heap blocks it owns and the
// components (files and boot objects) that point into them or name a source
// file.
#pragma once

#include <stdint.h>

#include "fsimage/datasource.h"

// A heap block of the job (malloc); capacity may exceed size and is a
// recorded value, not always the block's allocated length.
struct ComponentBuffer {
  uint8_t* data;
  uint32_t size;
  uint32_t capacity;

  void clear() {
    data = nullptr;
    size = 0;
    capacity = 0;
  }
};

// Frees the block and clears the record.
void freeComponentBuffer(ComponentBuffer& buffer);

// One file or boot object of the medium. It never owns its data: memory
// components point into a ComponentBuffer of the job, file components name
// their source file.
struct MediaComponent {
  static const int32_t kNameUnits = 256;

  const uint8_t* data;  // null for a file-backed component
  uint32_t size;
  uint32_t capacity;
  wchar_t sourcePath[kNameUnits];  // file-backed components; empty otherwise
  wchar_t targetName[kNameUnits];  // the path on the medium, '/' between folders
  uint32_t kind;                   // ComponentKind
  uint32_t sharedSector;           // sector of the nested EFI image, 0 none

  // A memory component; the 8-bit name is converted with the ANSI code page
  // (null gives an empty name).
  MediaComponent(const ComponentBuffer& buffer, const char* name, uint32_t kind);
  // A file-backed component without data.
  MediaComponent(const wchar_t* source, const wchar_t* name, uint32_t size, uint32_t kind);
};
