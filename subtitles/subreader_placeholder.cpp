// Stand-in for the subtitle file reader until it is filled in: no
// candidate files are found and nothing is read.
#include <stdlib.h>

#include "subtitles/subreader.h"

SubtitleData* sub_read_file(const char*, float) { return nullptr; }

char** sub_filenames(const char*, const char*) { return static_cast<char**>(calloc(1, sizeof(char*))); }

void sub_free(SubtitleData* data) {
  if (!data) return;
  for (int i = 0; i < data->count; ++i)
    for (int l = 0; l < data->subtitles[i].lines; ++l) free(data->subtitles[i].text[l]);
  free(data->subtitles);
  free(data);
}
