// Sequential reading through the stream layer: a 200 MB file read in 64 KiB
// requests with stream_read, and byte by byte with stream_read_byte, beside
// `cat file >/dev/null` on the same file in the same run.
//
//   bench_stream_read [MB]     (default 200)
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "base/ql_msg.h"
#include "stream/stream.h"

namespace {

double time_cat(const std::string& path) {
  const std::string cmd = "cat '" + path + "' >/dev/null";
  const double t = bench_wall_seconds();
  if (system(cmd.c_str()) != 0) return -1;
  return bench_wall_seconds() - t;
}

// Seconds for one pass; `bytes` gets what was read.
double time_stream(const std::string& path, bool by_byte, long long* bytes) {
  int type = 0;
  const double t = bench_wall_seconds();
  Stream* s = open_stream(path.c_str(), nullptr, &type);
  if (!s) return -1;
  long long total = 0;
  unsigned sum = 0;
  if (by_byte) {
    for (int c; (c = stream_read_byte(s)) >= 0;) sum += (unsigned)c;
    total = stream_position(s);
  } else {
    static char buf[65536];
    for (int n; (n = stream_read(s, buf, sizeof buf)) > 0;) {
      total += n;
      sum += (unsigned char)buf[0];
    }
  }
  free_stream(s);
  const double dt = bench_wall_seconds() - t;
  *bytes = total + (sum == 0xFFFFFFFFu);  // keeps the loop's work
  return dt;
}

}  // namespace

int main(int argc, char** argv) {
  const long long mb = argc > 1 ? atoll(argv[1]) : 200;
  const long long size = mb * 1000 * 1000;
  std::string dir = std::string(KESK_BUILD_DIR) + "/scratch";
  mkdir(dir.c_str(), 0755);
  std::string path = dir + "/bench-stream-read-" + std::to_string(getpid());

  {
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0) {
      perror(path.c_str());
      return 1;
    }
    std::vector<unsigned char> block(1 << 20);
    unsigned x = 12345;
    for (auto& b : block) b = (unsigned char)((x = x * 1103515245u + 12345u) >> 24);
    for (long long left = size; left > 0;) {
      const size_t n = (size_t)std::min<long long>(left, (long long)block.size());
      if (write(fd, block.data(), n) != (ssize_t)n) {
        perror("write");
        unlink(path.c_str());
        return 1;
      }
      left -= (long long)n;
    }
    close(fd);
  }

  // Warm the page cache once so that every pass reads from memory, then
  // take the best of several passes of each.
  time_cat(path);
  double cat_best = 1e9, read_best = 1e9, byte_best = 1e9;
  long long got_read = 0, got_byte = 0;
  for (int pass = 0; pass < 5; pass++) {
    cat_best = std::min(cat_best, time_cat(path));
    read_best = std::min(read_best, time_stream(path, false, &got_read));
    byte_best = std::min(byte_best, time_stream(path, true, &got_byte));
  }
  unlink(path.c_str());

  if (got_read != size || got_byte != size || cat_best <= 0) {
    fprintf(stderr, "bench_stream_read: read %lld and %lld of %lld bytes\n", got_read, got_byte, size);
    return 1;
  }
  const double cat_rate = size / 1e6 / cat_best;
  const double read_rate = size / 1e6 / read_best;
  const double byte_rate = size / 1e6 / byte_best;
  printf("file: %lld MB (page cache), best of 5 passes\n", mb);
  printf("cat >/dev/null           %8.1f MB/s\n", cat_rate);
  printf("stream_read (64 KiB)     %8.1f MB/s   %.2f x cat\n", read_rate, read_rate / cat_rate);
  printf("stream_read_byte         %8.1f MB/s   %.2f x cat\n", byte_rate, byte_rate / cat_rate);
  return 0;
}
