// The gzip writer. Members written here are checked afterwards on the Linux
// side by `gzip -t` and Python's gzip module (check_gzip_members); this
// program checks the header, the length field and the error paths.
#include "base/gzip.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/crc_internal.h"
#include "base/endian.h"
#include "codec_reference.h"

namespace {

// Equal n and seed give equal bytes, because the output sequence of std::mt19937 is fixed by the
// standard. Each byte is the low eight bits of one draw. Deflate finds nothing to shrink in such
// data, and the tests that need output larger than its room depend on that.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

// Text-like bytes that deflate shrinks well.
std::vector<uint8_t> wordyBytes(size_t n, uint32_t seed) {
  static const char* kWords[] = {"boot ", "sector ", "image ", "volume ", "cluster\n", "EFI "};
  std::mt19937 gen(seed);
  std::vector<uint8_t> out;
  // The inner loop tests the size as well, so the last word is cut short and the result has
  // exactly n bytes.
  while (out.size() < n) {
    for (const char* c = kWords[gen() % 6]; *c && out.size() < n; ++c) out.push_back(*c);
  }
  return out;
}

// Writes `input` as one member, in pieces whose sizes cycle through
// `pieces`; with `emptyFinish` the member is ended by a call without input.
std::vector<uint8_t> writeMember(const std::vector<uint8_t>& input, const std::vector<size_t>& pieces,
                                 bool emptyFinish) {
  CAGzipWriter writer(9);
  std::vector<uint8_t> member;
  size_t pos = 0;
  size_t turn = 0;
  bool finished = false;
  // The loop ends when pos reaches the end of the input, so `pieces` needs at least one entry, and
  // a non-zero one unless the input is empty. {0} works for the empty member because its first
  // call already finishes.
  while (!finished) {
    size_t piece = std::min(pieces[turn++ % pieces.size()], input.size() - pos);
    // Without emptyFinish the flag goes with the piece that reaches the end: 5000 bytes in pieces
    // 0, 100, 0, 0, 999 finish with a last piece clamped to 504. With emptyFinish the flag waits
    // until pos is already at the end, so that call carries zero bytes.
    const bool finish = emptyFinish ? pos == input.size() : pos + piece == input.size();
    // A zero-length piece still gets 64 bytes of room, which leaves space for the header and the
    // trailer.
    std::vector<uint8_t> out(piece + piece / 8 + 64);
    // `size` goes in as the room available and comes back as the number of bytes written, so it
    // has to be set again before each call.
    uint32_t size = static_cast<uint32_t>(out.size());
    const int rc = writer.write(out.data(), size, input.data() + pos, static_cast<uint32_t>(piece), finish);
    EXPECT_EQ(rc, 0) << "piece at " << pos;
    // ASSERT_* needs a function returning void, so this helper records the failure and returns an
    // empty member, which then fails the size check in the caller.
    if (rc != 0) return {};
    EXPECT_LE(size, out.size());
    member.insert(member.end(), out.begin(), out.begin() + size);
    pos += piece;
    finished = finish;
  }
  return member;
}

// One member to write. `name` becomes the stem of the .gz and .bin files and a line of the
// manifest; the other fields are passed to writeMember.
struct MemberCase {
  const char* name;
  std::vector<uint8_t> input;
  std::vector<size_t> pieces;
  bool emptyFinish;
};

TEST(GzipWriter, MembersWrittenInPieces) {
  // The old list goes first and the new one is written last, so a run that stops at a failed
  // assertion leaves no manifest from an earlier run behind.
  std::remove(codec_reference::dataPath("gzip_members.txt").c_str());
  const MemberCase cases[] = {
      {"gzip_empty", {}, {0}, false},
      {"gzip_one_byte_pieces", wordyBytes(3000, 1), {1}, false},
      {"gzip_random_1mib", randomBytes(1 << 20, 2), {65536}, false},
      {"gzip_mixed_pieces", wordyBytes(200000, 3), {1, 7, 4096, 36, 65536, 3}, true},
      {"gzip_single_call", wordyBytes(100000, 4), {100000}, false},
      {"gzip_empty_pieces_between", wordyBytes(5000, 6), {0, 100, 0, 0, 999}, false},
  };
  std::string manifest;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> member = writeMember(c.input, c.pieces, c.emptyFinish);
    // Ten header bytes, eight trailer bytes and at least two bytes of deflate data, which is what
    // an empty stream takes. This must be fatal, since the lines below index from both ends of the
    // member.
    ASSERT_GE(member.size(), 18u + 2u);
    // The header is the same for all cases: with the flag and time fields zero, it depends neither
    // on the input nor on when the test runs.
    const uint8_t header[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 10};
    EXPECT_EQ(std::vector<uint8_t>(member.begin(), member.begin() + 10),
              std::vector<uint8_t>(header, header + 10));
    // The last four bytes hold the input length modulo 2^32, little-endian; the one-mebibyte case
    // expects 1048576 here.
    EXPECT_EQ(readLe32(member.data() + member.size() - 4), static_cast<uint32_t>(c.input.size()));
    ASSERT_TRUE(codec_reference::writeFile(std::string(c.name) + ".gz", member.data(), member.size()));
    // The plain input is stored beside the member, so that the unpacked result can be compared
    // with it.
    ASSERT_TRUE(codec_reference::writeFile(std::string(c.name) + ".bin", c.input.data(), c.input.size()));
    manifest += std::string(c.name) + "\n";
  }
  ASSERT_TRUE(codec_reference::writeFile("gzip_members.txt", manifest.data(), manifest.size()));
}

TEST(GzipWriter, HeaderNeedsTenBytes) {
  const std::vector<uint8_t> input = wordyBytes(100, 5);
  CAGzipWriter writer(9);
  // The 0xAA fill makes a stray write visible even when the byte written is zero.
  std::vector<uint8_t> out(9, 0xAA);
  uint32_t size = 9;
  EXPECT_EQ(writer.write(out.data(), size, input.data(), 100, false), Z_BUF_ERROR);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(out, std::vector<uint8_t>(9, 0xAA)) << "nothing is written";
  // A room of 100 would be enough for the header, so here the null output pointer alone causes the
  // error.
  size = 100;
  EXPECT_EQ(writer.write(nullptr, size, input.data(), 100, false), Z_BUF_ERROR);

  // The header is still pending for the next call.
  out.assign(256, 0);
  size = 256;
  ASSERT_EQ(writer.write(out.data(), size, input.data(), 100, true), 0);
  EXPECT_EQ(out[0], 0x1F);
  EXPECT_EQ(out[1], 0x8B);
  // The length is 100 although three calls offered 100 bytes each: the two refused calls must not
  // count their input.
  EXPECT_EQ(readLe32(out.data() + size - 4), 100u);
}

// A finishing call whose room holds the deflate data but not all 8 trailer
// bytes fails; the size of the complete member comes from a twin writer.
TEST(GzipWriter, TrailerNeedsEightBytes) {
  const std::vector<uint8_t> input = wordyBytes(5000, 6);
  uint32_t complete = 0;
  {
    // The twin has the same level, input and single finishing call as the writers below, so its
    // member size is the exact room they need.
    CAGzipWriter twin(9);
    std::vector<uint8_t> out(8192);
    complete = static_cast<uint32_t>(out.size());
    ASSERT_EQ(twin.write(out.data(), complete, input.data(), 5000, true), 0);
  }
  // 8 leaves no room for the trailer, 4 leaves room for half of it, and 1 lacks just the last
  // byte. Each round takes a fresh writer, because the stream has already advanced when a
  // finishing call fails.
  for (uint32_t shortBy : {1u, 4u, 8u}) {
    CAGzipWriter writer(9);
    std::vector<uint8_t> out(complete);
    uint32_t size = complete - shortBy;
    EXPECT_EQ(writer.write(out.data(), size, input.data(), 5000, true), Z_BUF_ERROR)
        << "short by " << shortBy;
  }
  // The counterpart to the failures above: room for exactly the complete member is enough, so the
  // writer may not demand spare bytes.
  CAGzipWriter exact(9);
  std::vector<uint8_t> out(complete);
  uint32_t size = complete;
  EXPECT_EQ(exact.write(out.data(), size, input.data(), 5000, true), 0);
  EXPECT_EQ(size, complete);
}

// Input that deflate could not take for lack of output room must not be
// reported as written.
TEST(GzipWriter, FullOutputRoomFailsInsteadOfDroppingInput) {
  const std::vector<uint8_t> input = randomBytes(4096, 7);
  struct Case {
    uint32_t room;
    bool finish;
  };
  // The rooms are written as ten header bytes plus what remains for deflate. 4000 is less than
  // 4096 random bytes need, and a room of 10 leaves nothing at all after the header.
  for (const Case c : {Case{10 + 64, false}, Case{10 + 64, true}, Case{10 + 4000, false},
                       Case{10 + 4000, true}, Case{10, false}}) {
    CAGzipWriter writer(9);
    std::vector<uint8_t> out(c.room);
    uint32_t size = c.room;
    EXPECT_EQ(writer.write(out.data(), size, input.data(), 4096, c.finish), Z_BUF_ERROR)
        << c.room << (c.finish ? " finishing" : "");
    EXPECT_LE(size, c.room);
  }
  // deflateStep writes no header, so all 64 bytes are open to deflate and the shortage must still
  // be reported.
  CAGzipWriter raw(9);
  std::vector<uint8_t> out(64);
  uint32_t size = 64;
  EXPECT_EQ(raw.deflateStep(out.data(), size, input.data(), 4096, false), Z_BUF_ERROR);
}

TEST(GzipWriter, FailedSetUpAndMissingCrcTablesAreErrors) {
  const std::vector<uint8_t> input = wordyBytes(100, 8);
  std::vector<uint8_t> out(256, 0xAA);

  CAGzipWriter badLevel(10);  // zlib accepts levels -1 to 9 only
  uint32_t size = 256;
  // A constructor returns no code, so the failed set-up shows up as the result of the later calls,
  // in write and deflateStep alike.
  EXPECT_EQ(badLevel.write(out.data(), size, input.data(), 100, true), Z_STREAM_ERROR);
  size = 256;
  EXPECT_EQ(badLevel.deflateStep(out.data(), size, input.data(), 100, true), Z_STREAM_ERROR);

  // The switch is on just while the constructor runs. The write below happens after it is off and
  // still fails, so the writer has to remember the outcome of its own set-up.
  setCrcTableFailureForTest(true);
  CAGzipWriter noTables(9);
  setCrcTableFailureForTest(false);
  size = 256;
  EXPECT_EQ(noTables.write(out.data(), size, input.data(), 100, true), Z_MEM_ERROR);
  // `out` is shared by all the calls in this test, so this also shows that the two calls on
  // badLevel wrote nothing.
  EXPECT_EQ(out, std::vector<uint8_t>(256, 0xAA)) << "no member without its checksum";
}

// The raw steps form one deflate stream that zlib's inflate reads back.
TEST(GzipWriter, DeflateStepsMakeOneRawStream) {
  const std::vector<uint8_t> input = wordyBytes(70000, 9);
  CAGzipWriter writer(9);
  std::vector<uint8_t> stream;
  // 70000 bytes make seven steps, the one at 60000 finishing. Each step passes a fixed length of
  // 10000, so the input size must stay a multiple of 10000 or the last step would read past the
  // end.
  for (size_t pos = 0; pos < input.size(); pos += 10000) {
    const bool finish = pos + 10000 >= input.size();
    std::vector<uint8_t> out(20000);
    uint32_t size = static_cast<uint32_t>(out.size());
    ASSERT_EQ(writer.deflateStep(out.data(), size, input.data() + pos, 10000, finish), 0);
    stream.insert(stream.end(), out.begin(), out.begin() + size);
  }
  ASSERT_NE(stream[0], 0x1F) << "no gzip header on the raw stream";

  z_stream inflater{};
  // Negative window bits tell inflate to expect raw deflate data, with neither a zlib header nor a
  // checksum around it.
  ASSERT_EQ(inflateInit2(&inflater, -15), Z_OK);
  // The 16 spare bytes let output that is too long show up in the comparison instead of being cut
  // off.
  std::vector<uint8_t> back(input.size() + 16);
  inflater.next_in = stream.data();
  inflater.avail_in = static_cast<uInt>(stream.size());
  inflater.next_out = back.data();
  inflater.avail_out = static_cast<uInt>(back.size());
  EXPECT_EQ(inflate(&inflater, Z_FINISH), Z_STREAM_END);
  // Together with Z_STREAM_END this shows that the steps formed a single stream with nothing left
  // behind it.
  EXPECT_EQ(inflater.avail_in, 0u);
  back.resize(back.size() - inflater.avail_out);
  inflateEnd(&inflater);
  EXPECT_EQ(back, input);
}

}  // namespace
