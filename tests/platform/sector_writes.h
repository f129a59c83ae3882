// The write lists that tools/sector-images.py makes beside its images: the
// writes a test makes into image NAME, whose outcome the Linux side judges.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "support/test_files.h"

struct SectorWrite {
  uint64_t offset;
  std::string bytes;
};

// folder/NAME-writes.txt, one "OFFSET PATCHFILE" a line, with the bytes of
// each patch file read; in the list's order, empty when it is missing.
inline std::vector<SectorWrite> readSectorWrites(const std::string& folder,
                                                 const std::string& name) {
  std::vector<SectorWrite> writes;
  const std::string list = readTestFile(folder + "/" + name + "-writes.txt");
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    const std::string line = list.substr(start, end - start);
    start = end + 1;
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    writes.push_back({strtoull(line.substr(0, blank).c_str(), nullptr, 10),
                      readTestFile(folder + "/" + line.substr(blank + 1))});
  }
  return writes;
}
