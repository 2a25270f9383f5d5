// The video and the audio thread read one demuxer at the same time, each
// through its own queue, while whichever finds its queue empty fills both.
#include <stdlib.h>
#include <string.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "demux/demuxer.h"
#include "base/ql_msg.h"
#include "tests/demux/kit/fake_reader.h"

namespace {

// Fewer video packets than the queue limit, so that however the threads
// run, neither stream is ended by a full queue.
enum { kGenerated = 41, kPackets = 6000, kRounds = 8 };

// A reader without a file: packet n goes to audio when n % 3 == 0, to video
// otherwise; its payload is n as 4 little-endian bytes followed by n % 7
// more bytes, and its time is n / 100 seconds.
struct Generator {
  int next;
};

int fill_generated(Demuxer* d, DemuxStream* ds) {
  Generator* g = (Generator*)d->priv;
  if (g->next >= kPackets) return 0;
  const int n = g->next++;
  DemuxPacket* p = new_demux_packet(4 + n % 7);
  memcpy(p->buffer, &n, 4);
  memset(p->buffer + 4, n & 0xFF, (size_t)(n % 7));
  p->pts = (float)n / 100;
  ds_add_packet(n % 3 == 0 ? d->audio : d->video, p);
  return 1;
}

void close_generated(Demuxer* d) { free(d->priv); }

const DemuxerDesc kGenerator = {kGenerated, "generated", nullptr, nullptr, fill_generated, nullptr,
                                close_generated, nullptr};

void read_both_queues() {
  const unsigned char none = 0;
  Stream* s = new_memory_stream(&none, 0);
  Demuxer* d = new_demuxer(s, kGenerated, -1, -1, -2, nullptr);
  d->priv = calloc(1, sizeof(Generator));

  // Video: whole packets, peeking at the next time now and then.
  std::vector<int> video_seen;
  int video_bad = 0;
  std::thread video([&] {
    unsigned char* p;
    for (int len; (len = ds_get_packet(d->video, &p)) >= 0;) {
      int n;
      memcpy(&n, p, 4);
      if (len != 4 + n % 7) video_bad++;
      video_seen.push_back(n);
      if (n % 10 == 1) {
        const float next = ds_get_next_pts(d->video);
        if (next >= 0 && next * 100 < n) video_bad++;
      }
    }
  });

  // Audio: a byte stream read in odd-sized pieces across packets.
  std::vector<unsigned char> audio_bytes;
  std::thread audio([&] {
    unsigned char buf[13];
    for (int got; (got = demux_read_data(d->audio, buf, sizeof buf)) > 0;)
      audio_bytes.insert(audio_bytes.end(), buf, buf + got);
  });
  video.join();
  audio.join();

  // Every video packet once, in order.
  ASSERT_EQ(video_seen.size(), (size_t)(kPackets - (kPackets + 2) / 3));
  int expect = 1;
  for (int n : video_seen) {
    ASSERT_EQ(n, expect);
    expect += expect % 3 == 2 ? 2 : 1;
  }
  EXPECT_EQ(video_bad, 0);
  // The audio bytes are the audio packets' payloads, back to back.
  std::vector<unsigned char> want;
  for (int n = 0; n < kPackets; n += 3) {
    const unsigned char* b = (const unsigned char*)&n;
    want.insert(want.end(), b, b + 4);
    want.insert(want.end(), (size_t)(n % 7), (unsigned char)(n & 0xFF));
  }
  EXPECT_EQ(audio_bytes, want);
  EXPECT_TRUE(d->audio->eof);
  EXPECT_TRUE(d->video->eof);

  free_demuxer(d);
  free_stream(s);
}

TEST(DemuxerThreads, BothQueuesReadWhileTheyFill) {
  fake::ReaderList readers({&kGenerator});
  ql_msg_set_level(MSGL_ERR);
  for (int round = 0; round < kRounds && !testing::Test::HasFailure(); round++) read_both_queues();
}

}  // namespace
