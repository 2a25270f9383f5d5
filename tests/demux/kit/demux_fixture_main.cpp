// demux_fixture NAME: writes the fixture NAME (tests/demux/kit/
// fixtures.h) beside the test media and prints its path, as
// tests/media/make_media.sh does for a medium (tools/fuzz.sh seeds with it).
#include <stdio.h>

#include "tests/demux/kit/fixtures.h"

int main(int argc, char** argv) {
  if (argc != 2 || !is_demux_fixture(argv[1])) {
    fprintf(stderr, "usage: demux_fixture fixture-<reader>.<ext> (a name of tests/demux/kit/fixtures.cpp)\n");
    return 2;
  }
  const std::string path = demux_fixture(argv[1]);
  if (path.empty()) return 1;
  printf("%s\n", path.c_str());
  return 0;
}
