// Packet queues, headers, seeking, queries and the info list of a demuxer
// made over the tests' own "records" reader.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demux/demuxer.h"
#include "base/ql_msg.h"
#include "tests/demux/kit/fake_reader.h"

namespace {

// Type number under which kRecordsReader is listed. make() asks new_demuxer for it and sets
// file_format to it. kRecords + 1 is used below as a type that no listed reader serves.
enum { kRecords = 40 };  // the demuxer type the tests' reader serves

// One call that reached seek_records. SetUp clears seeks, so each test sees only the calls it
// caused itself.
struct SeekCall {
  float secs;
  int flags;
};
std::vector<SeekCall> seeks;
// What control_records answers to the time-length query. DurationFromTheControlStep sets both
// before each call.
int control_reply = DEMUXER_CTRL_NOTIMPL;
double control_length = 0;

// Only records the call and moves no data. Any emptying of queues or clearing of clocks a test
// sees is therefore done by demux_seek itself.
void seek_records(Demuxer* d, float secs, int flags) { seeks.push_back({secs, flags}); }

// Answers the time-length query alone: it writes control_length through arg as a double and
// returns control_reply. Any other command gets DEMUXER_CTRL_NOTIMPL and arg is left untouched.
int control_records(Demuxer* d, int cmd, void* arg) {
  if (cmd != DEMUXER_CTRL_GET_TIME_LENGTH) return DEMUXER_CTRL_NOTIMPL;
  *(double*)arg = control_length;
  return control_reply;
}

// The descriptor gets its fill step from fake::fill_records and its seek and control steps from
// the two functions above.
const DemuxerDesc kRecordsReader = {kRecords, "records", nullptr, nullptr, fake::fill_records,
                                    seek_records, nullptr, control_records};

// Raises the level to MSGL_DBG3 so every message is printed, runs f, and returns stdout followed
// by stderr. Tests can then search for a text whichever of the two it went to. The level stays
// raised until SetUp or a test lowers it again.
template <typename F>
std::string messages(F&& f) {
  ql_msg_set_level(MSGL_DBG3);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  f();
  std::string out = testing::internal::GetCapturedStdout();
  return out + testing::internal::GetCapturedStderr();
}

// Gives n bytes counting up from first, e.g. bytes(5, 10) is 10 11 12 13 14. A payload's values
// therefore show which record and offset a byte came from.
std::vector<unsigned char> bytes(int n, int first) {
  std::vector<unsigned char> v((size_t)n);
  for (int i = 0; i < n; i++) v[(size_t)i] = (unsigned char)(first + i);
  return v;
}

class Queues : public ::testing::Test {
 protected:
  // Errors only, so captured output in one test is not flooded by debug lines left from another.
  void SetUp() override {
    ql_msg_set_level(MSGL_ERR);
    seeks.clear();
  }
  void TearDown() override { reset(); }
  // The demuxer is freed before the stream it was made over. Nulling both lets a test call reset()
  // before make() in a loop, and lets TearDown run after such a reset.
  void reset() {
    free_demuxer(d_);
    free_stream(s_);
    d_ = nullptr;
    s_ = nullptr;
  }
  // Encodes the records into a memory stream and opens a kRecords demuxer over it. a_id and v_id
  // are passed on as given. file_format is set by hand because demux_seek chooses its seek step by
  // it.
  void make(const std::vector<fake::Record>& records, int a_id = -1, int v_id = -1) {
    auto data = fake::encode(records);
    s_ = new_memory_stream(data.data(), (int)data.size());
    d_ = new_demuxer(s_, kRecords, a_id, v_id, -2, nullptr);
    d_->file_format = kRecords;
  }

  // A member, so the list holding kRecordsReader lasts as long as each test's demuxer.
  fake::ReaderList readers_{{&kRecordsReader}};
  Stream* s_ = nullptr;
  Demuxer* d_ = nullptr;
};

TEST_F(Queues, PacketsComeOutWholeAndInOrder) {
  // Record fields as used here: kind ('V' video, 'A' audio), payload, time in milliseconds with 0
  // meaning none, and flags. So 40 comes out as pts 0.04 and 80 as 0.08.
  make({{'V', bytes(5, 10), 40, 1}, {'A', bytes(3, 20), 0}, {'V', {}, 0}, {'V', bytes(2, 30), 80}});
  unsigned char* p = nullptr;
  ASSERT_EQ(ds_get_packet(d_->video, &p), 5);
  EXPECT_EQ(memcmp(p, bytes(5, 10).data(), 5), 0);
  EXPECT_EQ(memcmp(p + 5, "\0\0\0\0\0\0\0\0", 8), 0) << "padding";
  // The flags come from the record's fourth field.
  EXPECT_EQ(d_->video->flags, 1);
  EXPECT_FLOAT_EQ(d_->video->pts, 0.04f);
  // Getting the first video packet read only the first record, so the audio record is still in the
  // stream.
  EXPECT_EQ(d_->audio->packs, 0);
  // A zero-length packet gives 0 and a usable pointer.
  ASSERT_EQ(ds_get_packet(d_->video, &p), 0);
  EXPECT_NE(p, nullptr);
  // The audio record met on the way waits in its own queue.
  EXPECT_EQ(d_->audio->packs, 1);
  EXPECT_EQ(d_->audio->bytes, 3);
  EXPECT_FLOAT_EQ(d_->video->pts, 0.04f) << "an unknown time keeps the last one";
  ASSERT_EQ(ds_get_packet(d_->video, &p), 2);
  EXPECT_EQ(p[0], 30);
  EXPECT_FLOAT_EQ(d_->video->pts, 0.08f);
  // Three video packets taken, carrying 5 + 0 + 2 = 7 bytes in all.
  EXPECT_EQ(d_->video->pack_no, 3);
  EXPECT_EQ(d_->video->dpos, 7);
  // Once the records are used up, the call gives -1 and a null pointer. Only the stream that asked
  // is marked as ended: audio still has its queued packet.
  EXPECT_EQ(ds_get_packet(d_->video, &p), -1);
  EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(d_->video->eof);
  EXPECT_FALSE(d_->audio->eof);
  ASSERT_EQ(ds_get_packet(d_->audio, &p), 3);
  EXPECT_EQ(p[2], 22);
}

TEST_F(Queues, PtsBytesCountSinceTheLastTimedPacket) {
  make({{'A', bytes(4, 0), 1000}, {'A', bytes(6, 0), 0}, {'A', bytes(3, 0), 0}, {'A', bytes(2, 0), 2000}});
  // pts_bytes adds up the bytes since the last packet with a time: 4, 4 + 6 = 10, 10 + 3 = 13. The
  // timed fourth packet restarts it at 2, and pts stays 1.0 until then.
  const int expect_bytes[] = {4, 10, 13, 2};
  const float expect_pts[] = {1.0f, 1.0f, 1.0f, 2.0f};
  for (int i = 0; i < 4; i++) {
    ASSERT_EQ(ds_fill_buffer(d_->audio), 1);
    EXPECT_EQ(d_->audio->pts_bytes, expect_bytes[i]) << i;
    EXPECT_FLOAT_EQ(d_->audio->pts, expect_pts[i]) << i;
  }
}

// A decoder that reads ahead holds bytes of several packets; the time of
// the first one it holds comes from the packet it belongs to, whatever the
// byte rate (packets of one VBR stream differ tenfold in size): only the
// offset inside a packet, and the packets without a time, go by the rate.
TEST_F(Queues, TimeOfAHeldByteComesFromItsOwnPacket) {
  // Times 1.000, 1.026 and 1.052 s, an untimed 50-byte packet, then 1.104 s. The byte offsets are
  // 0, 100, 1100, 1200, 1250 and 1350.
  make({{'A', bytes(100, 0), 1000},
        {'A', bytes(1000, 0), 1026},
        {'A', bytes(100, 0), 1052},
        {'A', bytes(50, 0), 0},
        {'A', bytes(100, 0), 1104}});
  unsigned char buf[2000];
  ASSERT_EQ(demux_read_data(d_->audio, buf, 1250), 1250);  // to the end of the fourth packet
  // held counts bytes back from the read position 1250, and 2000 is the byte rate. For example,
  // held 250 lands on offset 1000, which is 900 bytes into the second packet, giving 1.026 + 0.45.
  const struct {
    int held;
    float time;
  } cases[] = {
      {0, 1.052f + 150 / 2000.0f},    // the fourth has no time: the third's, on by the bytes since
      {150, 1.052f},                  // the third's first byte
      {250, 1.026f + 900 / 2000.0f},  // within the second, 1000 bytes long
      {1150, 1.026f},                 // the second's first byte
      {1250, 1.000f},                 // the first's
      {1300, 1.000f - 50 / 2000.0f},  // before every kept time: counted back from the oldest
  };
  for (const auto& c : cases) EXPECT_NEAR(ds_time_of(d_->audio, c.held, 2000), c.time, 1e-5) << c.held;
  // Takes the whole fifth packet. Held 0 is then 100 bytes past its start, 1.104 + 0.05.
  ASSERT_EQ(demux_read_data(d_->audio, buf, 100), 100);
  EXPECT_NEAR(ds_time_of(d_->audio, 0, 2000), 1.104f + 100 / 2000.0f, 1e-5);
  // A seek forgets the times of the packets before it.
  ds_free_packs(d_->audio);
  EXPECT_EQ(ds_time_of(d_->audio, 0, 2000), 0.0f);
}

TEST_F(Queues, ReadDataCrossesPacketsAndSkipsWithoutDestination) {
  // The three nonempty payloads run 0 to 14, so each byte's value is its offset in the whole
  // stream. The empty third record lies between bytes 9 and 10 and has to be passed over.
  make({{'A', bytes(5, 0)}, {'A', bytes(5, 5)}, {'A', {}}, {'A', bytes(5, 10)}});
  unsigned char buf[16] = {};
  EXPECT_EQ(demux_read_data(d_->audio, buf, 3), 3);
  EXPECT_EQ(demux_read_data(d_->audio, nullptr, 4), 4);  // skips 3..6
  EXPECT_EQ(demux_read_data(d_->audio, buf, 16), 8);     // 7..14, then the end
  EXPECT_EQ(memcmp(buf, bytes(8, 7).data(), 8), 0);
  // The end is met inside the last read, so eof is set and a further read gives 0 rather than -1.
  EXPECT_TRUE(d_->audio->eof);
  EXPECT_EQ(demux_read_data(d_->audio, buf, 1), 0);
}

TEST_F(Queues, GetcAndMixedReads) {
  make({{'V', {7, 8}}, {'V', {9}}});
  EXPECT_EQ(demux_getc(d_->video), 7);
  unsigned char* p;
  // The rest of the current packet first, then whole packets.
  ASSERT_EQ(ds_get_packet(d_->video, &p), 1);
  EXPECT_EQ(*p, 8);
  EXPECT_EQ(demux_getc(d_->video), 9);
  // At the end demux_getc gives -1, which no byte value can be.
  EXPECT_EQ(demux_getc(d_->video), -1);
}

TEST_F(Queues, NextPtsPeeksWithoutTaking) {
  make({{'A', bytes(1, 0), 500}, {'V', bytes(1, 0), 250}, {'V', bytes(1, 0), 750}});
  EXPECT_FLOAT_EQ(ds_get_next_pts(d_->video), 0.25f);
  // Finding the first video packet read the audio record ahead of it, which now waits in the audio
  // queue.
  EXPECT_EQ(d_->audio->packs, 1);
  // A second peek gives the same time because the first took nothing.
  EXPECT_FLOAT_EQ(ds_get_next_pts(d_->video), 0.25f);
  ASSERT_EQ(ds_fill_buffer(d_->video), 1);
  EXPECT_FLOAT_EQ(ds_get_next_pts(d_->video), 0.75f);
  ASSERT_EQ(ds_fill_buffer(d_->video), 1);
  // At the end: -1 and the stream is not marked as ended.
  EXPECT_FLOAT_EQ(ds_get_next_pts(d_->video), -1.0f);
  EXPECT_FALSE(d_->video->eof);
}

TEST_F(Queues, FreeingPacksConsumesTheCurrentPacket) {
  make({{'V', bytes(4, 1)}, {'V', bytes(4, 5)}, {'V', bytes(4, 9)}});
  ASSERT_EQ(demux_getc(d_->video), 1);
  // The second packet becomes current, so ds_free_packs below must drop it as well as anything
  // queued.
  ASSERT_EQ(ds_fill_buffer(d_->video), 1);
  ds_free_packs(d_->video);
  EXPECT_EQ(d_->video->buffer_pos, d_->video->buffer_size);
  EXPECT_EQ(d_->video->current, nullptr);
  EXPECT_EQ(d_->video->packs, 0);
  EXPECT_EQ(d_->video->bytes, 0);
  EXPECT_FLOAT_EQ(d_->video->pts, 0.0f);
  unsigned char* p;
  // The third record was still in the stream, not in the queue, so it comes next.
  ASSERT_EQ(ds_get_packet(d_->video, &p), 4);
  EXPECT_EQ(*p, 9);
}

TEST_F(Queues, ShortReadQueuesTheShortenedPacket) {
  const unsigned char data[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  s_ = new_memory_stream(data, 10);
  d_ = new_demuxer(s_, kRecords, -1, -1, -2, nullptr);
  // Asks for 25 bytes where the stream holds 10. The packet is queued with the 10 that were read,
  // and its padding still follows them.
  ds_read_packet(d_->video, s_, 25, 1.5f, 0, 1);
  ds_read_packet(d_->video, s_, 4, 0, 10, 0);  // nothing left
  ASSERT_EQ(d_->video->packs, 2);
  EXPECT_EQ(d_->video->bytes, 10);
  DemuxPacket* p = d_->video->first;
  EXPECT_EQ(p->len, 10);
  EXPECT_EQ(memcmp(p->buffer + 10, "\0\0\0\0\0\0\0\0", 8), 0);
  // A read that gets nothing still queues a packet, empty and without a buffer.
  EXPECT_EQ(p->next->len, 0);
  EXPECT_EQ(p->next->buffer, nullptr);
}

TEST_F(Queues, ClonedPacketsShareTheirBuffer) {
  make({});
  DemuxPacket* a = new_demux_packet(16);
  memset(a->buffer, 0x5A, 16);
  DemuxPacket* b = clone_demux_packet(a);
  // Cloning a clone still names the first packet as master, so its count covers all three.
  DemuxPacket* c = clone_demux_packet(b);
  EXPECT_EQ(b->buffer, a->buffer);
  EXPECT_EQ(c->master, a);
  EXPECT_EQ(a->refcount, 3);
  // Freeing the master while clones remain keeps the buffer alive for them.
  free_demux_packet(a);
  EXPECT_EQ(b->buffer[15], 0x5A);  // still alive (address sanitizer checks)
  free_demux_packet(b);
  // Handing c to a queue makes TearDown's free_demuxer release the last reference.
  ds_add_packet(d_->video, c);  // freed with the queue
}

// A badly interleaved file: the queue that keeps filling stops the search
// of the other one instead of exhausting memory.
TEST_F(Queues, QueueLimitsEndTheAskingStream) {
  // The two points where the video queue stops growing: 4096 one-byte packets, or 1024 packets of
  // 8192 bytes, which is 1024 × 8192 = 8388608 bytes.
  const struct {
    int payload;
    size_t records;
    const char* message;
  } cases[] = {
      {1, 4200, "Too many video packets in the buffer: (4096 in 4096 bytes)."},
      {8192, 1100, "Too many video packets in the buffer: (1024 in 8388608 bytes)."},
  };
  for (const auto& c : cases) {
    // More video records than either limit allows come before the single audio record, so the
    // audio search cannot reach it.
    std::vector<fake::Record> records(c.records, fake::Record{'V', bytes(c.payload, 0)});
    records.push_back({'A', bytes(1, 0)});
    reset();
    make(records);
    std::string out = messages([&] { EXPECT_EQ(ds_fill_buffer(d_->audio), 0); });
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_NE(out.find("Maybe you are playing a non-interleaved stream/file"), std::string::npos);
    EXPECT_TRUE(d_->audio->eof);
    // The video queue keeps what it has.
    EXPECT_EQ(d_->video->packs, c.payload == 1 ? 4096 : 1024);
    unsigned char* p;
    // The first queued video packet still comes out whole.
    EXPECT_EQ(ds_get_packet(d_->video, &p), c.payload);
  }
}

TEST_F(Queues, HeadersByStreamId) {
  make({});
  const struct {
    int id;
    bool made;
  } cases[] = {{0, true}, {255, true}, {256, false}, {-1, false}, {1000, false}};
  for (const auto& c : cases) {
    AudioHeader* a = nullptr;
    std::string out = messages([&] { a = new_sh_audio(d_, c.id); });
    EXPECT_EQ(a != nullptr, c.made) << c.id;
    if (!c.made) {
      EXPECT_NE(out.find("Requested audio stream id overflow (" + std::to_string(c.id) + " > 256)"),
                std::string::npos)
          << out;
    }
    VideoHeader* v = nullptr;
    out = messages([&] { v = new_sh_video(d_, c.id); });
    EXPECT_EQ(v != nullptr, c.made) << c.id;
    if (!c.made) {
      EXPECT_NE(out.find("Requested video stream id overflow (" + std::to_string(c.id) + " > 256)"),
                std::string::npos)
          << out;
    }
  }
  // Defaults new_sh_audio fills into a fresh audio header.
  AudioHeader* a = d_->a_streams[0];
  EXPECT_EQ(a->out_min_size, 8192);
  EXPECT_EQ(a->sample_size, 2);
  EXPECT_EQ(a->sample_format, 16);

  // Asking again for an id that has a header returns that same header and warns, for audio and
  // video alike.
  AudioHeader* first = new_sh_audio(d_, 3);
  AudioHeader* again = nullptr;
  std::string out = messages([&] { again = new_sh_audio(d_, 3); });
  EXPECT_EQ(again, first);
  EXPECT_NE(out.find("WARNING: Audio stream header 3 redefined."), std::string::npos) << out;
  VideoHeader* vfirst = new_sh_video(d_, 3);
  out = messages([&] { EXPECT_EQ(new_sh_video(d_, 3), vfirst); });
  EXPECT_NE(out.find("WARNING: Video stream header 3 redefined."), std::string::npos) << out;

  // Owned headers go with the demuxer.
  first->wave_format = (WAVEFORMATEX*)calloc(1, 30);
  vfirst->bih = (BITMAPINFOHEADER*)calloc(1, 48);
}

TEST_F(Queues, IdentifyLines) {
  make({});
  identify = 1;
  std::string out = messages([&] {
    new_sh_audio(d_, 2);
    new_sh_video(d_, 1);
  });
  // Put back so the ID_ lines are not printed in other tests.
  identify = 0;
  EXPECT_NE(out.find("ID_AUDIO_ID=2"), std::string::npos) << out;
  EXPECT_NE(out.find("ID_VIDEO_ID=1"), std::string::npos) << out;
}

TEST_F(Queues, SeekEmptiesQueuesAndClearsClocks) {
  make({{'A', bytes(2, 0)}, {'V', bytes(2, 0)}, {'V', bytes(2, 0)}});
  AudioHeader* a = new_sh_audio(d_, 0);
  VideoHeader* v = new_sh_video(d_, 0);
  // The headers are attached to the streams so the seek has a delay, a timer and a buffer length
  // to clear.
  d_->audio->sh = a;
  d_->video->sh = v;
  a->delay = 1.5f;
  a->decode_buffer_len = 100;
  v->timer = 2.5f;
  unsigned char* p;
  ASSERT_EQ(ds_get_packet(d_->video, &p), 2);
  // Drains video to its end so that its eof is set before the seek.
  while (ds_fill_buffer(d_->video)) {
  }
  ASSERT_TRUE(d_->video->eof);
  ASSERT_EQ(d_->audio->packs, 1);
  // Set by hand so the test can see the seek clear the stream's end flag too.
  s_->eof = 1;

  // The seek step is chosen by file_format, not by the AVI variant in type.
  d_->type = kRecords + 1;
  // Returns 1 after calling seek_records once with the same seconds and flags. Both queues are
  // emptied, both ends are cleared and both clocks are zeroed.
  EXPECT_EQ(demux_seek(d_, 12.5f, DEMUX_SEEK_ABSOLUTE), 1);
  ASSERT_EQ(seeks.size(), 1u);
  EXPECT_FLOAT_EQ(seeks[0].secs, 12.5f);
  EXPECT_EQ(seeks[0].flags, DEMUX_SEEK_ABSOLUTE);
  EXPECT_EQ(d_->audio->packs, 0);
  EXPECT_EQ(d_->video->packs, 0);
  EXPECT_FALSE(d_->video->eof);
  EXPECT_FALSE(d_->audio->eof);
  EXPECT_FALSE(s_->eof);
  EXPECT_FLOAT_EQ(a->delay, 0.0f);
  EXPECT_FLOAT_EQ(v->timer, 0.0f);
  EXPECT_EQ(a->decode_buffer_len, 0);
}

TEST_F(Queues, UnseekableDemuxerRefusesAndKeepsEverything) {
  const struct {
    int file_format;
    const char* message;
  } cases[] = {
      {DEMUXER_TYPE_AVI, "Cannot seek in raw AVI streams. (Index required, try with the -idx switch.)"},
      {kRecords, "Cannot seek in this file."},
  };
  for (const auto& c : cases) {
    reset();
    make({{'A', bytes(2, 0)}, {'V', bytes(2, 0)}});
    s_->eof = 0;
    // Reading video queues the audio record ahead of it and makes a video packet current. The
    // refused seek must leave both in place.
    ASSERT_EQ(ds_fill_buffer(d_->video), 1);
    d_->seekable = 0;
    // Only the message depends on file_format: AVI gets the index hint, any other type the plain
    // refusal.
    d_->file_format = c.file_format;
    std::string out = messages([&] { EXPECT_EQ(demux_seek(d_, 1, 0), 0); });
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(d_->audio->packs, 1);
    EXPECT_NE(d_->video->current, nullptr);
    EXPECT_TRUE(seeks.empty());
  }
}

TEST_F(Queues, DurationFromTheControlStep) {
  make({});
  // OK and GUESS are both taken, and the length is cut to whole seconds (125.7 gives 125).
  // DONTKNOW, NOTIMPL and a negative length give 0. 1e12 is held to the int maximum.
  const struct {
    int reply;
    double length;
    int seconds;
  } cases[] = {
      {DEMUXER_CTRL_OK, 125.7, 125}, {DEMUXER_CTRL_GUESS, 60, 60},     {DEMUXER_CTRL_DONTKNOW, 99, 0},
      {DEMUXER_CTRL_NOTIMPL, 99, 0}, {DEMUXER_CTRL_OK, -5, 0},         {DEMUXER_CTRL_OK, 1e12, 2147483647},
  };
  for (const auto& c : cases) {
    control_reply = c.reply;
    control_length = c.length;
    EXPECT_EQ(demuxer_get_time_length(d_), c.seconds) << c.reply << " " << c.length;
  }
  d_->type = kRecords + 1;  // no reader: no answer
  control_reply = DEMUXER_CTRL_OK;
  EXPECT_EQ(demuxer_get_time_length(d_), 0);
}

TEST_F(Queues, InfoList) {
  make({});
  std::string out = messages([&] { demux_info_print(d_); });
  EXPECT_EQ(out.find("Clip info"), std::string::npos);
  EXPECT_EQ(demux_info_add(d_, "Title", "A movie"), 1);
  EXPECT_EQ(demux_info_add(d_, "Artist", "Someone"), 1);
  // Keys are matched without regard to case, so TITLE is a duplicate of Title and is refused with
  // 0. The lookup of "title" below works the same way.
  out = messages([&] { EXPECT_EQ(demux_info_add(d_, "TITLE", "Other"), 0); });
  EXPECT_NE(out.find("Demuxer info TITLE already present!"), std::string::npos) << out;
  EXPECT_STREQ(demux_info_get(d_, "title"), "A movie");
  EXPECT_EQ(demux_info_get(d_, "Album"), nullptr);
  ASSERT_NE(d_->info, nullptr);
  // Two entries take slots 0 to 3, two slots each, and a null at 4 ends the list.
  EXPECT_EQ(d_->info[4], nullptr);
  // Lowered from the MSGL_DBG3 that messages() left, so that stdout holds only the info lines, in
  // the order they were added.
  ql_msg_set_level(MSGL_INFO);
  testing::internal::CaptureStdout();
  demux_info_print(d_);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Clip info:\n Title: A movie\n Artist: Someone\n");
}

// A Stream over an elementary stream reads its payload across packets
// (the nested-container case).
TEST_F(Queues, StreamOverAQueue) {
  // The video record in between goes to the video queue. The inner stream sees only the 3000 +
  // 2000 audio bytes.
  make({{'A', bytes(3000, 0)}, {'V', bytes(1, 0)}, {'A', bytes(2000, 0)}});
  Stream* inner = new_ds_stream(d_->audio);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->type, STREAM_TYPE_DEMUX);
  EXPECT_EQ(inner->fd, -1);
  std::vector<char> buf(6000);
  // Asks for 6000 and gets the 5000 there are, joined across both audio packets.
  EXPECT_EQ(stream_read(inner, buf.data(), 6000), 5000);
  for (int i = 0; i < 3000; i++) ASSERT_EQ((unsigned char)buf[(size_t)i], (unsigned char)i) << i;
  for (int i = 0; i < 2000; i++) ASSERT_EQ((unsigned char)buf[(size_t)(3000 + i)], (unsigned char)i) << i;
  EXPECT_TRUE(stream_at_end(inner));
  // The inner stream is freed here, before TearDown frees the demuxer whose queue it reads.
  free_stream(inner);
}

}  // namespace
