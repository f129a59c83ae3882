// Every recognizer over damaged volumes: the fixture volumes of
// tools/make-recognizer-fixtures.py and tools/make-volume-fixtures.py with a
// few random bytes changed, case after case, in their first sector or in
// any of their structures. A recognizer may accept or refuse what it gets,
// but it must not read or write outside its buffers (the test build traps
// undefined behaviour), loop, or hand back a label or chain that overruns
// what the caller gave. The run is seeded, so a failure repeats.
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "fsimage/extparser.h"
#include "fsimage/fatparser.h"
#include "fsimage/hfsparser.h"
#include "fsimage/isoparser.h"
#include "fsimage/ntfsparser.h"
#include "fsimage/refsparser.h"
#include "fsimage/ufsparser.h"
#include "fsimage/xfsparser.h"
#include "volume_fixtures.h"

namespace {

const std::string kRecognizerFixtures = SV_TESTDATA_DIR "/recognizers/";
// Enough of each volume for every structure its recognizer reads: the ISO
// descriptor at 32 KiB, UFS candidates up to 256 KiB, NTFS's record 3.
const size_t kPrefixBytes = 320 * 1024;
const uint32_t kCasesPerVolume = 1000;
const SimpleFsParserFactory kAll[] = {
    createNtfsParser, createReFSParser, createFatParser, createHfsParser,
    createExt2Parser, createUFSParser,  createXFSParser, createIso9660Parser,
};

struct Volume {
  std::string name;
  std::string bytes;
};

std::vector<Volume> allVolumes() {
  std::vector<Volume> out;
  auto add = [&](const std::string& path) {
    out.push_back({path, readFilePrefix(path, kPrefixBytes)});
  };
  const std::string recognizerTable = kRecognizerFixtures + "expected.txt";
  for (const char* kind : {"fat", "exfat", "iso"}) {
    const char* ending = strcmp(kind, "iso") == 0 ? ".iso" : ".img";
    for (const auto& r : fixtureRows(recognizerTable, kind)) {
      add(kRecognizerFixtures + r[1] + ending);
    }
  }
  for (const char* kind : {"ntfs", "ext", "xfs", "ufs", "hfs", "hfsplus"}) {
    for (const auto& r : volumeRows(kind)) add(kVolumeFixtures + r[1] + ".img");
  }
  return out;
}

// xorshift64*: small, fast, and the same on every run.
struct Random {
  uint64_t state;
  uint64_t next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1Dull;
  }
  uint32_t below(uint32_t n) { return uint32_t(next() % n); }
};

// Exercises everything a caller can ask of a recognizer that accepted.
void exercise(CZSimpleFsParser& parser, bool writeLabel) {
  ASSERT_NE(parser.getClusterSize(), 0u);
  parser.getDataOffset();
  parser.getUnitSize();
  for (uint32_t capacity : {1u, 3u, 300u}) {
    std::string buffer(capacity + 1, '\x7F');
    if (parser.getLabel(&buffer[0], capacity)) {
      ASSERT_LT(strlen(buffer.c_str()), capacity);
    }
    ASSERT_EQ(buffer[capacity], '\x7F') << "the label ran past its capacity";
  }
  uint32_t clusters[17] = {};
  clusters[16] = 0xA5A5A5A5;
  const int32_t n =
      parser.findRootFileChain(reinterpret_cast<const uint8_t*>("FRAG    BIN"), clusters, 16);
  ASSERT_GE(n, -1);
  ASSERT_LE(n, 16);
  ASSERT_EQ(clusters[16], 0xA5A5A5A5u) << "the chain ran past its capacity";
  if (writeLabel) parser.setLabel("MUTATED");
}

TEST(RecognizerMutations, DamagedVolumesNeitherCrashNorHang) {
  const auto volumes = allVolumes();
  ASSERT_GE(volumes.size(), 60u) << "fixture tables missing";
  const auto started = std::chrono::steady_clock::now();
  Random random{0x5EED5EED1234ull};
  uint64_t cases = 0, accepted = 0;
  for (const Volume& v : volumes) {
    SCOPED_TRACE(v.name);
    ASSERT_GE(v.bytes.size(), 8192u);
    BufferSectorIO io(v.bytes);
    {
      std::unique_ptr<CZSimpleFsParser> pristine(probeSimpleFsParser(&io, nullptr, nullptr));
      ASSERT_TRUE(pristine) << "the undamaged volume is not recognised";
    }
    // Where the volume holds anything: its structures.
    std::vector<uint32_t> used;
    for (uint32_t i = 0; i < v.bytes.size(); ++i) {
      if (v.bytes[i] != 0) used.push_back(i);
    }
    for (uint32_t c = 0; c < kCasesPerVolume; ++c) {
      const uint64_t seedOfCase = random.state;
      SCOPED_TRACE(testing::Message() << "case " << c << " seed " << seedOfCase);
      const uint32_t changes = 1 + random.below(8);
      uint32_t changed[8];
      for (uint32_t k = 0; k < changes; ++k) {
        const uint32_t at = random.below(2) == 0 || used.empty()
                                ? random.below(4096)
                                : used[random.below(uint32_t(used.size()))];
        const uint32_t pick = random.below(8);
        io.bytes[at] = char(pick == 0 ? 0x00 : pick == 1 ? 0xFF : pick == 2 ? 0x80
                                                                            : random.below(256));
        changed[k] = at;
      }
      const bool writeLabel = c % 8 == 0;
      io.reads = 0;
      std::unique_ptr<CZSimpleFsParser> probed(probeSimpleFsParser(&io, nullptr, nullptr));
      if (probed) {
        ASSERT_NE(probed->getFsType(), 0u);
      }
      for (SimpleFsParserFactory factory : kAll) {
        std::unique_ptr<CZSimpleFsParser> parser(
            factory(&io, reinterpret_cast<const uint8_t*>(io.bytes.data()), kFsProbeBytes));
        ASSERT_TRUE(parser);
        if (parser->getFsType() == 0) continue;
        ++accepted;
        exercise(*parser, writeLabel);
        if (HasFatalFailure()) return;
      }
      // A walk that follows a cycle for long reads without end.
      ASSERT_LT(io.reads, 20000u);
      // Labels may have been written anywhere; otherwise only the changed
      // bytes differ.
      if (writeLabel) {
        io.bytes = v.bytes;
      } else {
        for (uint32_t k = 0; k < changes; ++k) io.bytes[changed[k]] = v.bytes[changed[k]];
      }
      ++cases;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  printf("%llu damaged volumes, %llu acceptances, %.1f s\n", (unsigned long long)cases,
         (unsigned long long)accepted, seconds);
  EXPECT_GE(cases, 60000u);
  // Most changes leave the volume recognisable: the damage reached the
  // paths past recognition too.
  EXPECT_GT(accepted, cases / 2);
}

// Every recognizer on nothing: no bytes, a device without bytes, and a
// device of one sector of each fill.
TEST(RecognizerMutations, EmptyAndUniformVolumes) {
  for (char fill : {'\0', '\xFF', '\x01'}) {
    for (size_t size : {size_t(0), size_t(512), size_t(4096), size_t(1 << 20)}) {
      SCOPED_TRACE(testing::Message() << int(fill) << " x " << size);
      BufferSectorIO io(std::string(size, fill));
      for (SimpleFsParserFactory factory : kAll) {
        std::unique_ptr<CZSimpleFsParser> none(factory(&io, nullptr, 0));
        ASSERT_TRUE(none);
        EXPECT_EQ(none->getFsType(), 0u);
        std::unique_ptr<CZSimpleFsParser> given(
            factory(&io, reinterpret_cast<const uint8_t*>(io.bytes.data()),
                    uint32_t(io.bytes.size() < kFsProbeBytes ? io.bytes.size() : kFsProbeBytes)));
        EXPECT_EQ(given->getFsType(), 0u);
        std::unique_ptr<CZSimpleFsParser> noDevice(factory(nullptr, nullptr, 0));
        EXPECT_EQ(noDevice->getFsType(), 0u);
      }
    }
  }
}

}  // namespace
