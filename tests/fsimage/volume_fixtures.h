// Test helper: the volumes tools/make-volume-fixtures.py makes and the rows
// of its expected.txt (and of the other fixture scripts' tables), in which
// each volume's facts as the tools reported them stand tab-separated.
#pragma once

#include <stdint.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fsimage/fsparser.h"
#include "support/buffer_sector_io.h"
#include "support/fixture_text.h"
#include "support/test_files.h"

inline const std::string kVolumeFixtures = SV_TESTDATA_DIR "/volumes/";

// The rows of a fixture table whose first field is kind, each split at its
// tabs.
inline std::vector<std::vector<std::string>> fixtureRows(const std::string& table,
                                                         const char* kind) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream all(readTestFile(table));
  std::string line;
  while (std::getline(all, line)) {
    std::vector<std::string> fields;
    std::istringstream cut(line);
    std::string field;
    while (std::getline(cut, field, '\t')) fields.push_back(field);
    if (!fields.empty() && fields[0] == kind) rows.push_back(fields);
  }
  return rows;
}

inline std::vector<std::vector<std::string>> volumeRows(const char* kind) {
  return fixtureRows(kVolumeFixtures + "expected.txt", kind);
}

inline uint64_t fieldNumber(const std::string& text) { return std::stoull(text); }

// A label field: percent-encoded, "-" for none.
inline std::string fieldLabel(const std::string& text) {
  return text == "-" ? std::string() : unquotePercent(text);
}

// At most the first bytes of the named fixture volume, as a device.
inline BufferSectorIO volumeDevice(const std::string& name, size_t bytes = 1 << 20,
                                   uint32_t sectorSize = 512) {
  return BufferSectorIO(readFilePrefix(kVolumeFixtures + name + ".img", bytes), sectorSize);
}

// A recognizer made by factory over io's first 4096 bytes, as the probe
// makes it.
inline std::unique_ptr<CZSimpleFsParser> parserOver(SimpleFsParserFactory factory,
                                                    CZSimpleDiskIO& io) {
  uint8_t first[kFsProbeBytes] = {};
  uint32_t error = 0;
  io.readBytes(first, 0, sizeof(first), &error);
  return std::unique_ptr<CZSimpleFsParser>(factory(&io, first, uint32_t(sizeof(first))));
}

// The label as the recognizer reports it with room for capacity bytes;
// "<none>" when it reports none.
inline std::string labelOf(CZSimpleFsParser& parser, uint32_t capacity = 256) {
  std::string buffer(capacity + 1, '\x7F');
  if (!parser.getLabel(&buffer[0], capacity)) return "<none>";
  return buffer.substr(0, buffer.find('\0'));
}
