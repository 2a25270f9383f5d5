// Which subtitle belongs to the picture being shown.
#include <stdio.h>

#include "subtitles/subreader.h"

Subtitle* vo_sub;
int subtitle_changed;
float sub_delay;

namespace {

int current_sub = -1;
// A key strictly inside (start, end) has no subtitle.
int nosub_range_start = -1, nosub_range_end = -1;

void set_current(SubtitleData* data, int index) {
  current_sub = index;
  vo_sub = &data->subtitles[index];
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
  vo_sub = nullptr;
  return true;
}

bool within(const Subtitle* s, unsigned key) { return s->start <= key && key <= s->end; }

}  // namespace

void find_sub(SubtitleData* data, int key) {
  if (!data || data->count <= 0) return;
  const unsigned ukey = unsigned(key);
  if (vo_sub && within(vo_sub, ukey)) return;
  if (!vo_sub && nosub_range_start < key && key < nosub_range_end) return;

  subtitle_changed = 1;
  if (key <= 0) {
    vo_sub = nullptr;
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
      vo_sub = nullptr;
      return;
    }
    --current_sub;
    if (in_gap(data, current_sub, ukey)) return;
  } else if (ukey > vo_sub->end) {
    if (current_sub == data->count - 1) {
      nosub_range_start = int(vo_sub->end);
      nosub_range_end = 2147483647;
      vo_sub = nullptr;
      return;
    }
    if (in_gap(data, current_sub, ukey)) return;
  }
  printf("SUB ERROR:  %d  ?  %d --- %d  [%d]  \n", key, int(vo_sub->start), int(vo_sub->end), current_sub);
  vo_sub = nullptr;
}
