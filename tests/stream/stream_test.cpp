// The stream layer: opening by name, the file and null drivers, reads,
// seeks and skips at and across buffer edges, the end of data.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/ql_msg.h"
#include "stream/stream.h"
#include "tests/support/media.h"

namespace {

// Truncated to a byte, i*7 alone would repeat every 256 bytes. The i/251 term shifts each run of
// 251, so equal offsets in different blocks hold different bytes: pattern(0) is 3, but
// pattern(256) is (1792+1+3)&0xFF = 4.
unsigned char pattern(int i) { return (unsigned char)(i * 7 + i / 251 + 3); }

// n of zero gives an empty vector. Byte k always equals pattern(k), so a test can check any offset
// it lands on against pattern().
std::vector<unsigned char> pattern_bytes(int n) {
  std::vector<unsigned char> v((size_t)n);
  for (int i = 0; i < n; i++) v[(size_t)i] = pattern(i);
  return v;
}

// Each test gets its own temporary folder. Streams recorded by open() are freed at teardown,
// before that folder is removed.
class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Messages up to the DBG3 level are printed, so messages() can find debug and verbose lines as
    // well as warnings.
    ql_msg_set_level(MSGL_DBG3);
    dir_ = test_temp_dir("stream");
  }
  void TearDown() override {
    // Only streams in open_ are freed here. A stream pushed into open_ must not also be freed by
    // its test, and one freed by its test must not be pushed.
    for (Stream* s : open_) free_stream(s);
    test_run("rm -rf '" + dir_ + "'");
  }

  // Writes `size` bytes of the pattern. A size of zero skips the write and leaves an empty file.
  // An existing file of the same name is truncated and rewritten.
  std::string make_file(const std::string& name, int size) {
    std::string path = dir_ + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    auto bytes = pattern_bytes(size);
    if (size) fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
  }

  // open_stream always gets a demuxer-type slot, either the caller's or the local t. Only a
  // successful open is recorded for teardown.
  Stream* open(const std::string& name, int* type = nullptr) {
    int t = 0;
    Stream* s = open_stream(name.c_str(), nullptr, type ? type : &t);
    if (s) open_.push_back(s);
    return s;
  }

  // The name depends only on the size, so two calls with the same size share one file.
  Stream* open_file(int size) { return open(make_file("f" + std::to_string(size), size)); }

  std::string dir_;
  std::vector<Stream*> open_;
};

// Everything a call prints on both outputs.
template <typename F>
std::string messages(F&& f) {
  // Both outputs are captured before f runs. The result is all of stdout followed by all of
  // stderr, so the order between the two is lost.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  f();
  std::string out = testing::internal::GetCapturedStdout();
  return out + testing::internal::GetCapturedStderr();
}

TEST_F(StreamTest, PlainPathOpensAsSeekableFile) {
  std::string path = make_file("a.avi", 5000);
  // Starts at 7 to show that opening a plain file writes 0 into the demuxer type.
  int type = 7;
  Stream* s = open(path, &type);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->type, STREAM_TYPE_FILE);
  EXPECT_EQ(s->end_pos, 5000);
  EXPECT_EQ(s->start_pos, 0);
  EXPECT_EQ(s->flags & STREAM_FLAG_SEEK, STREAM_FLAG_SEEK);
  EXPECT_STREQ(s->url, path.c_str());
  EXPECT_EQ(type, 0);
  // Above 2, so the descriptor is none of the three standard ones.
  EXPECT_GT(s->fd, 2);
}

TEST_F(StreamTest, FileUrlOpensItsPath) {
  std::string path = make_file("b", 10);
  Stream* s = open("file://" + path);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->end_pos, 10);
  // pattern(0) is 3, the first byte written by make_file.
  EXPECT_EQ(stream_read_byte(s), pattern(0));
  // Escapes in the path are undone; a plain name keeps them as they are.
  make_file("two words", 12);
  Stream* escaped = open("file://" + dir_ + "/two%20words");
  ASSERT_NE(escaped, nullptr);
  EXPECT_EQ(escaped->end_pos, 12);
  make_file("100%25", 3);
  Stream* plain = open(dir_ + "/100%25");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->end_pos, 3);
}

TEST_F(StreamTest, NamesThatAreNotFilesFailWithTheirMessage) {
  // A file of that name exists in the working folder for each protocol
  // name, so that a name that fell through to the file driver would open.
  const struct {
    const char* name;
    const char* message;
  } cases[] = {
      {"cue://disc.cue:2", "[bincue] cannot open the cue sheet disc.cue"},
      {"vcd://1", "CD-ROM Device '/dev/cdrom' not found."},  // no disc image in the drive
      {"http://example.invalid/movie.avi", "Unable to open URL: http://example.invalid/movie.avi"},
      {"ftp://user:pw@host/movie.avi", "Unable to open URL"},
      {"smb://server/share/movie.avi", "not compiled with SMB reading support"},
      {"tv://1", "No stream found to handle url tv://1"},
      {"mpst://host/file", "No stream found to handle url mpst://host/file"},
  };
  // The working folder is saved so it can be restored after the cases. The cases use EXPECT rather
  // than ASSERT, so that restore is reached.
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  // Relative names now resolve inside the temporary folder, where the three files below are made.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  // "1", "file" and "movie.avi" are the last parts of the names in the cases.
  make_file("1", 4);
  make_file("file", 4);
  make_file("movie.avi", 4);
  for (const auto& c : cases) {
    Stream* s = nullptr;
    // s is set through the reference capture. open() records it only if it is non-null.
    std::string out = messages([&] { s = open(c.name); });
    EXPECT_EQ(s, nullptr) << c.name;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.name << " printed: " << out;
  }
  ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(StreamTest, NullNameAndMissingFile) {
  int type = 0;
  // Calls open_stream directly, since open() would build a std::string from a null pointer.
  std::string out = messages([&] { EXPECT_EQ(open_stream(nullptr, nullptr, &type), nullptr); });
  EXPECT_NE(out.find("NULL filename, report this bug"), std::string::npos);

  std::string missing = dir_ + "/missing.avi";
  out = messages([&] { EXPECT_EQ(open(missing), nullptr); });
  // A missing file gives two messages, and both are checked.
  EXPECT_NE(out.find("File not found: '" + missing + "'"), std::string::npos) << out;
  EXPECT_NE(out.find("Failed to open " + missing), std::string::npos) << out;
}

TEST_F(StreamTest, NullDriverDeliversNothing) {
  const struct {
    const char* name;
    int demuxer_type;
  } cases[] = {{"null://", 0}, {"null://anything", 0}, {"mf://*.png", 16}};
  for (const auto& c : cases) {
    int type = 5;
    Stream* s = open(c.name, &type);
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_EQ(s->type, STREAM_TYPE_NULL);
    EXPECT_EQ(type, c.demuxer_type) << c.name;
    // -256 is the value stream_read_byte gives when no byte is left.
    EXPECT_EQ(stream_read_byte(s), -256);
    EXPECT_TRUE(stream_at_end(s));
    EXPECT_EQ(s->flags & STREAM_FLAG_SEEK, 0);
    // Without STREAM_FLAG_SEEK the seek fails and returns 0.
    EXPECT_EQ(stream_seek(s, 100), 0);
  }
}

TEST_F(StreamTest, KeepTypePassesThroughOpen) {
  std::string path = make_file("k", 4);
  int type = STREAM_DEMUXER_TYPE_KEEP;
  // The flag survives the name checks and is reset only when a driver takes
  // the name.
  EXPECT_EQ(open_stream("cue://x", nullptr, &type), nullptr);
  EXPECT_EQ(type, STREAM_DEMUXER_TYPE_KEEP);
  // A value other than STREAM_DEMUXER_TYPE_KEEP comes back as 0, even though this open fails as
  // well.
  type = 3;
  EXPECT_EQ(open_stream("cue://x", nullptr, &type), nullptr);
  EXPECT_EQ(type, 0);
}

// Reads at many starts and lengths across the 2048-byte buffer edges, the
// end of the file and past it.
TEST_F(StreamTest, ReadsMatchTheFileAcrossBufferEdges) {
  const int size = 5000;
  Stream* s = open_file(size);
  ASSERT_NE(s, nullptr);
  auto want = pattern_bytes(size);
  // The starts sit on and beside each 2048-byte edge, the last byte and the end itself. The
  // lengths run from nothing to past the whole file.
  const int starts[] = {0, 1, 2047, 2048, 2049, 4095, 4096, 4999, 5000};
  const int lengths[] = {0, 1, 2, 2047, 2048, 2049, 4097, 6000};
  for (int start : starts) {
    for (int len : lengths) {
      // Every start up to the end itself can be reached (after an earlier
      // read past the end, too).
      ASSERT_EQ(stream_seek(s, start), 1) << start;
      // One byte longer than len, so a length of 0 still has a valid buffer.
      std::vector<char> got((size_t)len + 1, 'x');
      // For example, start 4999 with len 2 gives min(2, 1) = 1 byte, and the stream is at its end
      // because 2 > 1. Start 5000 with len 0 gives 0 bytes and is not at its end.
      const int expect = std::min(len, size - start);
      ASSERT_EQ(stream_read(s, got.data(), len), expect) << start << "+" << len;
      ASSERT_EQ(memcmp(got.data(), want.data() + start, (size_t)expect), 0) << start << "+" << len;
      EXPECT_EQ(stream_position(s), start + expect);
      EXPECT_EQ(stream_at_end(s), len > expect) << start << "+" << len;
    }
  }
}

TEST_F(StreamTest, SeekLongLandsOnAlignedBlocks) {
  Stream* s = open_file(5000);
  ASSERT_NE(s, nullptr);
  // The block is aligned down to 4096, and 5000-4096 = 904 bytes are read, so pos is 5000. buf_pos
  // is 4500-4096 = 404.
  ASSERT_EQ(stream_seek_long(s, 4500), 1);
  EXPECT_EQ(s->pos, 5000);
  EXPECT_EQ(s->buf_len, 904u);
  EXPECT_EQ(s->buf_pos, 404u);
  // Consistent with the position being pos - buf_len + buf_pos: 5000-904+404 = 4500.
  EXPECT_EQ(stream_position(s), 4500);
  EXPECT_EQ(stream_read_byte(s), pattern(4500));

  // 6000 is 0x1770, past the end of 5000. The warning prints the target in hex.
  std::string out = messages([&] { EXPECT_EQ(stream_seek_long(s, 6000), 0); });
  EXPECT_NE(out.find("stream_seek: WARNING! Can't seek to 0x1770 !"), std::string::npos) << out;
  EXPECT_EQ(s->buf_pos, 0u);
  EXPECT_EQ(s->buf_len, 904u);
  // After the failed seek, buf_pos is 0 while buf_len stays 904, so the position is 5000-904+0 =
  // 4096, the start of the last block.
  EXPECT_EQ(stream_position(s), 4096);
}

TEST_F(StreamTest, SeekInsideTheBufferMovesOnlyTheReadIndex) {
  Stream* s = open_file(5000);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(stream_read_byte(s), pattern(0));
  // One byte read fills a whole 2048-byte block, so pos already points past it.
  ASSERT_EQ(s->pos, 2048);
  // Inside the buffer: nothing is read.
  ASSERT_EQ(stream_seek(s, 2000), 1);
  EXPECT_EQ(s->buf_pos, 2000u);
  EXPECT_EQ(s->buf_len, 2048u);
  EXPECT_EQ(s->pos, 2048);
  EXPECT_EQ(stream_read_byte(s), pattern(2000));
  // Exactly `pos` is outside the buffer: the next block is read.
  ASSERT_EQ(stream_seek(s, 2048), 1);
  // The block from 2048 to 4096 is loaded, and buf_pos restarts at 0.
  EXPECT_EQ(s->pos, 4096);
  EXPECT_EQ(s->buf_pos, 0u);
  EXPECT_EQ(stream_read_byte(s), pattern(2048));
  // Backwards past the buffer goes back to the source.
  ASSERT_EQ(stream_seek(s, 3), 1);
  // Block 0 is read again, and buf_pos of 3 selects byte 3.
  EXPECT_EQ(s->pos, 2048);
  EXPECT_EQ(stream_read_byte(s), pattern(3));
}

TEST_F(StreamTest, EmptyAndOneByteFiles) {
  Stream* e = open_file(0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->end_pos, 0);
  EXPECT_EQ(stream_read_byte(e), -256);
  EXPECT_TRUE(stream_at_end(e));
  char buf[4];
  EXPECT_EQ(stream_read(e, buf, 4), 0);
  // Skipping on an empty file fails with 0 rather than 1.
  EXPECT_EQ(stream_skip(e, 1), 0);

  Stream* one = open_file(1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(stream_read_byte(one), pattern(0));
  // Reading the only byte does not set the end. The end is set only by the read that finds
  // nothing.
  EXPECT_FALSE(stream_at_end(one));
  EXPECT_EQ(stream_read_byte(one), -256);
  EXPECT_TRUE(stream_at_end(one));
}

TEST_F(StreamTest, EndOfDataHoldsUntilSeekOrReset) {
  Stream* s = open_file(3000);
  ASSERT_NE(s, nullptr);
  // A skip that lands exactly on the end succeeds.
  ASSERT_EQ(stream_skip(s, 3000), 1);
  for (int i = 0; i < 3; i++) EXPECT_EQ(stream_read_byte(s), -256);
  EXPECT_TRUE(stream_at_end(s));
  // The integer readers give garbage with high bits set; eof tells.
  EXPECT_NE(stream_read_dword_le(s) & 0xFFFF0000u, 0u);
  EXPECT_NE(stream_read_be16(s) & 0xFFFF0000u, 0u);

  // A seek clears the end flag set by the failed reads.
  ASSERT_EQ(stream_seek(s, 10), 1);
  EXPECT_FALSE(stream_at_end(s));
  EXPECT_EQ(stream_read_byte(s), pattern(10));

  // From position 11, a skip of 5000 would reach past 3000, so it returns 0 and sets the end.
  ASSERT_EQ(stream_skip(s, 5000), 0);
  EXPECT_TRUE(stream_at_end(s));
  // The reset clears the end and puts pos back to 0. The later seek then works from the start.
  stream_reset(s);
  EXPECT_FALSE(stream_at_end(s));
  EXPECT_EQ(s->pos, 0);
  ASSERT_EQ(stream_seek(s, 2999), 1);
  EXPECT_EQ(stream_read_byte(s), pattern(2999));
}

TEST_F(StreamTest, IntegerReaders) {
  // The readers below take 2+2+4+4 = 12 bytes, exactly the whole array, in big-endian,
  // little-endian, big-endian, then little-endian order.
  const unsigned char bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x01, 0x02, 0x03, 0x04};
  Stream* s = new_memory_stream(bytes, sizeof bytes);
  ASSERT_NE(s, nullptr);
  open_.push_back(s);
  EXPECT_EQ(stream_read_be16(s), 0x1234u);
  EXPECT_EQ(stream_read_le16(s), 0x7856u);
  EXPECT_EQ(stream_read_dword(s), 0x9ABCDEF0u);
  EXPECT_EQ(stream_read_le32(s), 0x04030201u);
  // All 12 bytes are used, yet the end shows only after the next read fails.
  EXPECT_FALSE(stream_at_end(s));
  EXPECT_EQ(stream_read_byte(s), -256);
  EXPECT_TRUE(stream_at_end(s));
}

// A source that counts what the layer asks of it.
struct CountingSource {
  // data holds the whole source. reads and seeks count calls to the two callbacks, and
  // seek_targets keeps each position asked of seek.
  std::vector<unsigned char> data;
  int reads = 0;
  int seeks = 0;
  std::vector<int> seek_targets;
};

CountingSource* source_of(Stream* s) { return (CountingSource*)s->priv; }

// Serves bytes from s->pos. At or past the end of data it returns -1 rather than 0. It never moves
// pos itself.
int counting_fill(Stream* s, unsigned char* buf, int max) {
  CountingSource* src = source_of(s);
  src->reads++;
  int32_t at = s->pos;
  if (at >= (int32_t)src->data.size()) return -1;
  int n = std::min<int>(max, (int)src->data.size() - at);
  memcpy(buf, src->data.data() + at, (size_t)n);
  return n;
}

// Records the target, moves pos there and clears the end flag. Any non-negative position succeeds,
// even one past the data.
int counting_seek(Stream* s, int32_t pos) {
  CountingSource* src = source_of(s);
  src->seeks++;
  src->seek_targets.push_back(pos);
  s->pos = pos;
  s->eof = 0;
  return pos >= 0;
}

// Has no real descriptor (-1). end_pos is the data size, and the stream is seekable through the
// two callbacks above.
Stream* counting_stream(CountingSource* src, int type = STREAM_TYPE_FILE) {
  Stream* s = new_stream(-1, type);
  s->priv = src;
  s->fill_buffer = counting_fill;
  s->seek = counting_seek;
  s->flags = STREAM_FLAG_SEEK;
  s->end_pos = (int32_t)src->data.size();
  return s;
}

TEST(StreamSkip, ShortSkipsReadLongOnesSeek) {
  const struct {
    int32_t length;
    int seeks;
    int32_t landing;
  } cases[] = {
      {4096, 0, 4096 + 100},
      {4097, 1, 4097 + 100},
      {20000, 1, 20000 + 100},
      {-50, 0, 50},   // inside the buffer
      {-100, 0, 0},   // to its first byte
  };
  for (const auto& c : cases) {
    CountingSource src;
    src.data = pattern_bytes(30000);
    Stream* s = counting_stream(&src);
    char buf[100];
    ASSERT_EQ(stream_read(s, buf, 100), 100);
    // Each skip starts at position 100. 4096 forward still reads through, landing at 4196 with no
    // seek, while 4097 calls seek. Backward skips of 50 and 100 stay inside the buffered first
    // block.
    ASSERT_EQ(stream_skip(s, c.length), 1) << c.length;
    EXPECT_EQ(src.seeks, c.seeks) << c.length;
    EXPECT_EQ(stream_position(s), c.landing) << c.length;
    EXPECT_EQ(stream_read_byte(s), pattern(c.landing)) << c.length;
    free_stream(s);
  }
}

TEST(StreamSkip, BackwardsWithoutSeekingSkipsNothing) {
  CountingSource src;
  src.data = pattern_bytes(10000);
  Stream* s = counting_stream(&src, STREAM_TYPE_SEQUENTIAL);
  // Only forward seeking is allowed, as on a pipe.
  s->flags = STREAM_FLAG_SEEK_FWD;
  char buf[3000];
  ASSERT_EQ(stream_read(s, buf, 3000), 3000);
  // The backward skip reports success but moves nothing, and seek is never called.
  EXPECT_EQ(stream_skip(s, -10), 1);
  EXPECT_EQ(stream_position(s), 3000);
  EXPECT_EQ(src.seeks, 0);
  free_stream(s);
}

TEST(StreamSeek, AlignmentFollowsTheKind) {
  const struct {
    int type;
    int sector_size;
    int32_t target;
    int32_t source_at;
  } cases[] = {
      {STREAM_TYPE_FILE, 0, 5000, 4096},
      {STREAM_TYPE_FILE, 0, 2047, 0},
      {STREAM_TYPE_VCD, 2324, 5000, 4648},
      {STREAM_TYPE_SEQUENTIAL, 2324, 5000, 4096},  // sector size ignored
      {STREAM_TYPE_FILE, 100, 5050, 5000},
  };
  for (const auto& c : cases) {
    CountingSource src;
    src.data = pattern_bytes(20000);
    Stream* s = counting_stream(&src, c.type);
    s->sector_size = c.sector_size;
    ASSERT_EQ(stream_seek_long(s, c.target), 1);
    ASSERT_EQ(src.seek_targets.size(), 1u);
    EXPECT_EQ(src.seek_targets[0], c.source_at) << c.type << " " << c.target;
    // Reading pattern(target) shows that the bytes between the aligned start and the target were
    // skipped inside the buffer.
    EXPECT_EQ(stream_read_byte(s), pattern(c.target));
    free_stream(s);
  }
}

TEST(StreamSeek, SourceAlreadyThereIsNotPositioned) {
  CountingSource src;
  src.data = pattern_bytes(10000);
  Stream* s = counting_stream(&src);
  char buf[2048];
  // After one full block, the source sits at 2048, the start of the block holding 2053.
  ASSERT_EQ(stream_read(s, buf, 2048), 2048);
  ASSERT_EQ(stream_seek(s, 2048 + 5), 1);
  // The fill just continues from 2048, so seek is never called.
  EXPECT_EQ(src.seeks, 0);
  EXPECT_EQ(stream_read_byte(s), pattern(2053));
  free_stream(s);
}

TEST(StreamSeek, WithoutASeekOperationFails) {
  CountingSource src;
  src.data = pattern_bytes(10000);
  Stream* s = counting_stream(&src);
  s->seek = nullptr;
  EXPECT_EQ(stream_seek(s, 5000), 0);
  // The failed seek empties the buffer and reads nothing.
  EXPECT_EQ(s->buf_len, 0u);
  EXPECT_EQ(src.reads, 0);
  free_stream(s);
}

// Positions are 32-bit: a source that runs on past 2 GiB ends there rather
// than wrapping.
TEST(StreamLimits, SequentialSourceEndsAt2GiB) {
  CountingSource src;
  Stream* s = new_stream(-1, STREAM_TYPE_SEQUENTIAL);
  s->priv = &src;
  // Always gives a full buffer of 0xAB, so only the 32-bit position limit can end the stream.
  s->fill_buffer = [](Stream* st, unsigned char* buf, int max) {
    memset(buf, 0xAB, (size_t)max);
    return max;
  };
  s->pos = STREAM_POS_MAX - 100;
  char buf[300];
  // Set here because TEST, unlike TEST_F, runs no SetUp. The "2 GiB" message is only seen at this
  // level.
  ql_msg_set_level(MSGL_DBG3);
  testing::internal::CaptureStderr();
  // Only the 100 bytes below STREAM_POS_MAX are delivered out of 300.
  EXPECT_EQ(stream_read(s, buf, 300), 100);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(s->pos, STREAM_POS_MAX);
  EXPECT_TRUE(stream_at_end(s));
  EXPECT_NE(err.find("2 GiB"), std::string::npos) << err;
  free_stream(s);
}

TEST_F(StreamTest, FilesOf2GiBAreRefusedAndSmallerOnesReadToTheEnd) {
  // Sparse files: no disk space is used for the holes.
  std::string big = dir_ + "/big";
  std::string edge = dir_ + "/edge";
  // 0x80000000 is exactly 2 GiB. 0x7FFFFFFF is one byte less, the largest size a 32-bit position
  // holds. ftruncate makes each file sparse, and pwrite puts one byte at its very end.
  for (auto [path, size] : {std::pair{big, 0x80000000LL}, std::pair{edge, 0x7FFFFFFFLL}}) {
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (off_t)size), 0);
    ASSERT_EQ(pwrite(fd, "Z", 1, (off_t)size - 1), 1);
    close(fd);
  }
  std::string out = messages([&] { EXPECT_EQ(open(big), nullptr); });
  EXPECT_NE(out.find("files of 2 GiB or more are not supported"), std::string::npos) << out;

  Stream* s = open(edge);
  ASSERT_NE(s, nullptr);
  // end_pos equals STREAM_POS_MAX for the file of 0x7FFFFFFF bytes.
  EXPECT_EQ(s->end_pos, STREAM_POS_MAX);
  ASSERT_EQ(stream_seek(s, STREAM_POS_MAX - 1), 1);
  EXPECT_EQ(stream_read_byte(s), 'Z');
  EXPECT_EQ(stream_read_byte(s), -256);
  // At the end, a skip fails and the position stays at STREAM_POS_MAX.
  EXPECT_EQ(stream_skip(s, 10000), 0);
  EXPECT_EQ(stream_position(s), STREAM_POS_MAX);
}

// A name that is no regular file is refused at once with what it is: a
// FIFO without a writer would hold the open for good, a folder claimed to be
// a file of eight exabytes. Links are judged by what they lead to.
TEST_F(StreamTest, WhatIsNoRegularFileIsRefusedAtOnceSayingWhatItIs) {
  const std::string fifo = dir_ + "/x.avi", folder = dir_ + "/y.avi", sock_path = dir_ + "/s.avi";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  // Binding the socket creates a socket entry at sock_path for open to meet.
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // Checked first so the strcpy below fits sun_path with its terminator.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  strcpy(addr.sun_path, sock_path.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  for (auto [link, target] : {std::pair{"/to-fifo.avi", fifo}, std::pair{"/to-folder.avi", folder},
                              std::pair{"/null.avi", std::string("/dev/null")}})
    ASSERT_EQ(symlink(target.c_str(), (dir_ + link).c_str()), 0);
  make_file("film.avi", 100);
  // A link to a regular file must still open; it is the last case.
  ASSERT_EQ(symlink((dir_ + "/film.avi").c_str(), (dir_ + "/to-film.avi").c_str()), 0);

  const struct {
    std::string name;
    const char* what;  // null: it opens
  } cases[] = {
      {fifo, "a FIFO"},
      {"file://" + fifo, "a FIFO"},
      {dir_ + "/to-fifo.avi", "a FIFO"},
      {sock_path, "a socket"},
      {folder, "a folder"},
      {dir_ + "/to-folder.avi", "a folder"},
      {dir_ + "/null.avi", "a character device"},
      {"/dev/dsp", "a character device"},  // a device of the console
      {dir_ + "/to-film.avi", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The open runs on its own thread. An open of a FIFO with no writer would otherwise hang the
    // test itself.
    auto opening = std::async(std::launch::async, [&] {
      Stream* s = nullptr;
      std::string out = messages([&] {
        int type = 0;
        s = open_stream(c.name.c_str(), nullptr, &type);
      });
      return std::make_pair(s, out);
    });
    if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the open waits";
      // A writer lets a waiting FIFO open go on.
      const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      opening.wait();
      if (w >= 0) close(w);
    }
    // get() comes after wait, so the reference-captured c is still the current case.
    auto [s, out] = opening.get();
    if (!c.what) {
      ASSERT_NE(s, nullptr) << out;
      EXPECT_EQ(s->end_pos, 100);
      EXPECT_EQ(stream_read_byte(s), pattern(0));
      free_stream(s);
      continue;
    }
    EXPECT_EQ(s, nullptr);
    if (s) free_stream(s);
    const std::string path = c.name.compare(0, 7, "file://") == 0 ? c.name.substr(7) : c.name;
    EXPECT_NE(out.find("[file] '" + path + "' is " + c.what + ", not a movie file."), std::string::npos) << out;
    // The refusal must come from the kind of file, not from a size check or a lookup failure.
    EXPECT_EQ(out.find("too large"), std::string::npos) << out;
    EXPECT_EQ(out.find("File not found"), std::string::npos) << out;
  }
  close(sock);
}

TEST_F(StreamTest, StandardInputIsSequentialAndStaysOpen) {
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  auto bytes = pattern_bytes(10000);
  // All 10000 bytes are written and the write end is closed before the open, so reading ends at
  // byte 10000 rather than waiting.
  ASSERT_EQ(write(pipefd[1], bytes.data(), bytes.size()), (ssize_t)bytes.size());
  close(pipefd[1]);
  // Standard input is saved so it can be restored after the pipe takes its place.
  const int saved = dup(0);
  ASSERT_EQ(dup2(pipefd[0], 0), 0);
  close(pipefd[0]);

  int type = 0;
  Stream* s = open_stream("-", nullptr, &type);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->type, STREAM_TYPE_SEQUENTIAL);
  // Of the seek bits, only the forward one is set.
  EXPECT_EQ(s->flags & STREAM_FLAG_SEEK, STREAM_FLAG_SEEK_FWD);
  EXPECT_EQ(stream_read_byte(s), pattern(0));
  // Forwards by reading, past the buffer.
  ASSERT_EQ(stream_seek(s, 7000), 1);
  EXPECT_EQ(stream_read_byte(s), pattern(7000));
  std::string out = messages([&] { EXPECT_EQ(stream_seek(s, 10), 0); });
  EXPECT_NE(out.find("Cannot seek backward in linear streams!"), std::string::npos) << out;
  free_stream(s);
  // Freeing a stream on "-" leaves descriptor 0 open.
  EXPECT_NE(fcntl(0, F_GETFD), -1) << "standard input was closed";

  dup2(saved, 0);
  close(saved);
}

TEST_F(StreamTest, WriteModeNeedsAnExistingFile) {
  std::string path = make_file("w", 8);
  int type = 0;
  // The second argument, 1, asks for write mode.
  Stream* s = open_stream_full(path.c_str(), 1, nullptr, &type);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->flags & STREAM_FLAG_WRITE);
  EXPECT_EQ(s->write_buffer(s, (const unsigned char*)"hey", 3), 3);
  free_stream(s);
  FILE* f = fopen(path.c_str(), "rb");
  char back[8];
  ASSERT_EQ(fread(back, 1, 8, f), 8u);
  fclose(f);
  EXPECT_EQ(memcmp(back, "hey", 3), 0);
  // Byte 3 keeps its pattern value, so the file was written in place and not truncated.
  EXPECT_EQ((unsigned char)back[3], pattern(3));  // not truncated

  std::string missing = dir_ + "/not-there";
  EXPECT_EQ(open_stream_full(missing.c_str(), 1, nullptr, &type), nullptr);
  // A failed write-mode open leaves no new file behind.
  EXPECT_NE(access(missing.c_str(), F_OK), 0) << "write mode created the file";
}

TEST_F(StreamTest, DriverOptionsAreSetByName) {
  std::string a = make_file("a", 10);
  std::string b = make_file("b", 20);
  char opt_filename[] = "filename", opt_bogus[] = "bogus", val_x[] = "x";
  std::vector<char> val_b(b.begin(), b.end());
  val_b.push_back(0);
  // Name and value pairs, ended by a null pointer. The strings are copied into writable arrays
  // because the entries are char*.
  char* options[] = {opt_bogus, val_x, opt_filename, val_b.data(), nullptr};
  int type = 0;
  Stream* s = nullptr;
  std::string out = messages([&] { s = open_stream(a.c_str(), options, &type); });
  ASSERT_NE(s, nullptr);
  open_.push_back(s);
  // The filename option replaces the named file a (10 bytes) with b (20 bytes).
  EXPECT_EQ(s->end_pos, 20);
  // The unknown option is reported, and the open still succeeds.
  EXPECT_NE(out.find("Failed to set stream option bogus=x"), std::string::npos) << out;
}

TEST(MemoryStream, KeepsItsBytesAcrossTheEnd) {
  const unsigned char bytes[] = "0123456789";
  // The literal holds 11 bytes with its terminator, but only 10 are given.
  Stream* s = new_memory_stream(bytes, 10);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->type, STREAM_TYPE_MEMORY);
  EXPECT_EQ(s->end_pos, 10);
  char buf[16];
  EXPECT_EQ(stream_read(s, buf, 16), 10);
  EXPECT_TRUE(stream_at_end(s));
  // Back inside after the end (the probe does this for every reader).
  stream_reset(s);
  ASSERT_EQ(stream_seek(s, 0), 1);
  EXPECT_EQ(stream_read_byte(s), '0');
  // Seeking to the end itself succeeds, though no byte is there to read.
  ASSERT_EQ(stream_seek(s, 10), 1);
  EXPECT_EQ(stream_read_byte(s), -256);
  ASSERT_EQ(stream_seek(s, 9), 1);
  EXPECT_EQ(stream_read_byte(s), '9');
  // One past the end and negative positions both fail with 0.
  EXPECT_EQ(stream_seek(s, 11), 0);
  EXPECT_EQ(stream_seek(s, -1), 0);
  ASSERT_EQ(stream_seek(s, 4), 1);
  EXPECT_EQ(stream_read_byte(s), '4');
  free_stream(s);
}

TEST(MemoryStream, LongerThanTheReadBuffer) {
  auto bytes = pattern_bytes(10000);
  Stream* s = new_memory_stream(bytes.data(), (int)bytes.size());
  std::vector<char> back(10000);
  // 10000 bytes come back in one call, more than one 2048-byte block.
  EXPECT_EQ(stream_read(s, back.data(), 10000), 10000);
  EXPECT_EQ(memcmp(back.data(), bytes.data(), 10000), 0);
  ASSERT_EQ(stream_seek(s, 9999), 1);
  EXPECT_EQ(stream_read_byte(s), pattern(9999));
  free_stream(s);
}

}  // namespace
