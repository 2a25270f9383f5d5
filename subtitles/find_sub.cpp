// Which subtitle belongs to the picture being shown, and stepping the
// subtitle delay from one entry to the next.
#include <stdio.h>

#include <algorithm>
#include <atomic>

#include "subtitles/subreader.h"

Subtitle* vo_sub;
int subtitle_changed;
float sub_delay;

// Carried over from one movie to the next: the fast path then fails and
// the search takes over.
int current_sub = 0;
int nosub_range_start = -1, nosub_range_end = -1;

namespace {

// vo_sub and subtitle_changed are read and cleared by the event loop while
// the video thread looks up: each store is one atomic step. Only the video
// thread writes vo_sub while a movie plays, so its own reads need none.
void show(Subtitle* s) { std::atomic_ref<Subtitle*>(vo_sub).store(s, std::memory_order_release); }
void mark_changed() { std::atomic_ref<int>(subtitle_changed).store(1, std::memory_order_release); }

void set_current(SubtitleData* data, int index) {
  current_sub = index;
  show(&data->subtitles[index]);
}

// True, with the gap stored and nothing shown, when key falls strictly
// between entry i's end and entry i + 1's start.
bool in_gap(SubtitleData* data, int i, unsigned key) {
  if (i < 0 || i + 1 >= data->count) return false;
  const Subtitle& a = data->subtitles[i];
  const Subtitle& b = data->subtitles[i + 1];
  if (!(key > a.end && key < b.start)) return false;
  nosub_range_start = int(a.end);
  nosub_range_end = int(b.start);
  show(nullptr);
  return true;
}

bool within(const Subtitle* s, unsigned key) { return s->start <= key && key <= s->end; }

}  // namespace

void find_sub(SubtitleData* data, int key) {
  if (!data || data->count <= 0) return;
  const unsigned ukey = unsigned(key);
  if (vo_sub && within(vo_sub, ukey)) return;
  if (!vo_sub && nosub_range_start < key && key < nosub_range_end) return;

  mark_changed();
  if (key <= 0) {
    show(nullptr);
    return;
  }
  // The next entry is the usual answer while a movie plays on.
  if (current_sub >= 0 && current_sub + 1 < data->count) {
    if (in_gap(data, current_sub, ukey)) return;
    set_current(data, current_sub + 1);
    if (within(vo_sub, ukey)) return;
  }
  int low = 0, high = data->count - 1, mid = 0;
  while (low <= high) {
    mid = (low + high + 1) / 2;
    if (ukey < data->subtitles[mid].start) {
      high = mid - 1;
    } else {
      low = mid + 1;
      if (ukey <= data->subtitles[mid].end) {
        set_current(data, mid);
        return;
      }
    }
  }
  set_current(data, mid);

  if (ukey < vo_sub->start) {
    if (current_sub <= 0) {
      nosub_range_start = key - 1;
      nosub_range_end = int(vo_sub->start);
      show(nullptr);
      return;
    }
    --current_sub;
    if (in_gap(data, current_sub, ukey)) return;
  } else if (ukey > vo_sub->end) {
    if (current_sub == data->count - 1) {
      nosub_range_start = int(vo_sub->end);
      nosub_range_end = 2147483647;
      show(nullptr);
      return;
    }
    if (in_gap(data, current_sub, ukey)) return;
  }
  printf("SUB ERROR:  %d  ?  %d --- %d  [%d]  \n", key, int(vo_sub->start), int(vo_sub->end), current_sub);
  show(nullptr);
}

void step_sub(SubtitleData* data, float pts, int movement) {
  if (!data || data->count <= 0) return;
  const bool centiseconds = data->uses_time != 0;
  // Frames cannot be turned into seconds without a frame rate.
  if (!centiseconds && !(sub_fps > 0)) return;
  const double scale = centiseconds ? 100.0 : double(sub_fps);
  const int64_t key = int64_t(std::clamp((double(pts) + sub_delay) * scale, -2147483648.0, 2147483647.0));
  mark_changed();
  // current_sub may be left from a movie with more entries.
  const int current = std::clamp(current_sub, 0, data->count - 1);
  const Subtitle& now = data->subtitles[current];
  if (movement > 0 && key < int64_t(now.start)) --movement;
  if (movement < 0 && key >= int64_t(now.end)) ++movement;
  const int index = int(std::clamp<int64_t>(int64_t(current) + movement, 0, data->count - 1));
  current_sub = index;
  const uint32_t start = data->subtitles[index].start;
  sub_delay = (centiseconds ? float(start) * 0.01f : float(start) / sub_fps) - pts;
}
