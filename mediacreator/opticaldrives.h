// The optical drives the system knows, with their SCSI addresses, inquiry
// names and drive letters, so that a recorder found by the recorder
// program's bus scan can be given the letter of its drive.
#pragma once

#include <stdint.h>

#include "base/dynarray.h"

// One drive: from an adapter's inquiry data (port, path, target, LUN and the
// inquiry bytes), or from a CD-ROM drive letter that no inquiry record
// claimed (address 255 each, names from its storage descriptor).
struct OpticalDriveRecord {
  uint32_t reserved;
  uint8_t port;    // 255 when unknown
  uint8_t path;
  uint8_t target;
  uint8_t lun;
  uint8_t inquiry[96];
  char vendor[9];     // blank runs collapsed, trailing blank cut
  char product[17];
  char revision[5];
  char driveLetter;   // 0: none
};

// Fills records (cleared first) from every SCSI adapter "\\.\ScsiN:" up to
// the first that cannot be opened, then gives each CD-ROM drive letter to
// its record, or a record of its own. Every device call goes through the
// operating-system seam. False only when memory runs out.
bool enumerateOpticalDrives(CADynArray<OpticalDriveRecord>& records);

// Collapses runs of blanks into one and cuts a trailing blank, in place.
void collapseBlanks(char* text);
