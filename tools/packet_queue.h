// The demuxer core's queue readers (ds_fill_buffer, demux_read_data,
// ds_get_packet) over packets held in memory, one queue per DemuxStream: the
// audio decoders read through them in their tests, their fuzz target and
// their benchmark, with no file and no container reader behind. Link it in
// place of the demuxer library.
#pragma once

#include <string>
#include <vector>

struct DemuxStream;

// Replaces whatever is queued for ds, the packet under way included; the
// packets are then read in order, and the end of the last one is the end of
// the stream (eof set).
void packet_queue_feed(DemuxStream* ds, std::vector<std::string> packets);
// Packets still queued for ds, not counting the one being read.
int packet_queue_left(const DemuxStream* ds);
// Forgets ds and its packets.
void packet_queue_drop(DemuxStream* ds);
