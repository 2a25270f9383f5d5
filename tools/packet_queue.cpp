/*
 * Serves the demuxer's DemuxStream reading calls from packets held in memory, with one Queue per
 * stream in a file-wide map keyed by the stream pointer. packet_queue_feed loads a queue.
 * ds_fill_buffer moves the next packet into Queue::current and points ds->buffer at its bytes.
 * demux_read_data and ds_get_packet consume that buffer and refill it as it runs out.
 */
#include "tools/packet_queue.h"

#include <string.h>

#include <deque>
#include <map>

#include "demux/demuxer.h"

namespace {

struct Queue {
  std::deque<std::string> packets;
  std::string current;  // the packet ds->buffer points into
};

std::map<const DemuxStream*, Queue> queues;

}  // namespace

void packet_queue_feed(DemuxStream* ds, std::vector<std::string> packets) {
  Queue& q = queues[ds];
  q.packets.assign(std::make_move_iterator(packets.begin()), std::make_move_iterator(packets.end()));
  q.current.clear();
  // current was just cleared, so the pointer into it must go too; with buffer_pos equal to
  // buffer_size, the next read fetches a packet.
  ds->buffer = nullptr;
  ds->buffer_pos = ds->buffer_size = 0;
  ds->eof = 0;
}

int packet_queue_left(const DemuxStream* ds) {
  auto it = queues.find(ds);
  return it == queues.end() ? 0 : int(it->second.packets.size());
}

void packet_queue_drop(DemuxStream* ds) { queues.erase(ds); }

int ds_fill_buffer(DemuxStream* ds) {
  // operator[] makes an empty queue for a stream that was never fed, so that stream reads as
  // ended.
  Queue& q = queues[ds];
  if (q.packets.empty()) {
    ds->buffer = nullptr;
    ds->buffer_pos = ds->buffer_size = 0;
    ds->eof = 1;
    return 0;
  }
  q.current = std::move(q.packets.front());
  q.packets.pop_front();
  // ds->buffer stays valid until the next fill, feed or drop replaces current.
  ds->buffer = reinterpret_cast<unsigned char*>(q.current.data());
  ds->buffer_size = int(q.current.size());
  ds->buffer_pos = 0;
  ds->pack_no++;
  return 1;
}

int demux_read_data(DemuxStream* ds, unsigned char* mem, int len) {
  int done = 0;
  while (done < len) {
    // When the queue runs dry, the count copied so far is returned, which may be short of len.
    if (ds->buffer_pos >= ds->buffer_size && !ds_fill_buffer(ds)) break;
    int n = ds->buffer_size - ds->buffer_pos;
    if (n > len - done) n = len - done;
    memcpy(mem + done, ds->buffer + ds->buffer_pos, n);
    ds->buffer_pos += n;
    done += n;
  }
  return done;
}

int ds_get_packet(DemuxStream* ds, unsigned char** start) {
  while (ds->buffer_pos >= ds->buffer_size)
    if (!ds_fill_buffer(ds)) {
      *start = nullptr;
      return -1;
    }
  *start = ds->buffer + ds->buffer_pos;
  const int len = ds->buffer_size - ds->buffer_pos;
  // The rest of the packet is handed out whole; -1 comes only when no packet has bytes left.
  ds->buffer_pos = ds->buffer_size;
  return len;
}
