// Writes RealAudio files from the published header layouts (versions 3 and 4);
// shared by the reader's tests and the robustness suite.
#pragma once

#include <algorithm>
#include <set>
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

#include "tests/demux/kit/bytes.h"

namespace ra_fixture {

// A length byte followed by the characters, with no terminator.
inline void str8(Bytes* b, const std::string& s) {
  b->push_back((unsigned char)s.size());
  b->insert(b->end(), s.begin(), s.end());
}

struct Tags {
  std::string title, author, copyright, comment;
};

// Version 3: magic, version, then the body's size, so the data starts right after the body; the
// body holds ten zero bytes, the data size, four tags, a zero byte and the codec, always "lpcJ".
inline Bytes ra_v3(const Bytes& data, const Tags& t) {
  Bytes body(10, 0);
  be32(&body, (uint32_t)data.size());
  str8(&body, t.title);
  str8(&body, t.author);
  str8(&body, t.copyright);
  str8(&body, t.comment);
  body.push_back(0);
  str8(&body, "lpcJ");
  Bytes out = {'.', 'r', 'a', 0xFD};
  be16(&out, 3);
  be16(&out, (unsigned)body.size());
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Version 4 writes its header size as 0 and puts `frame` both in a 32-bit field and in the 16-bit
// list with rate and channels; the data follows the tags directly.
inline Bytes ra_v4(const Bytes& data, const Tags& t, const std::string& codec, int rate, int channels, int frame) {
  Bytes out = {'.', 'r', 'a', 0xFD};
  be16(&out, 4);
  be16(&out, 0);
  out.insert(out.end(), {'.', 'r', 'a', '4'});
  be32(&out, (uint32_t)data.size());
  be16(&out, 4);
  be32(&out, 0);  // header size
  be16(&out, 0);  // flavour
  be32(&out, (uint32_t)frame);
  out.resize(out.size() + 12, 0);
  for (unsigned v : {1u, (unsigned)frame, 0u, 0u, (unsigned)rate, 0u, 16u, (unsigned)channels}) be16(&out, v);
  str8(&out, "Int0");
  str8(&out, codec);
  out.insert(out.end(), {1, 7, 0});
  str8(&out, t.title);
  str8(&out, t.author);
  str8(&out, t.copyright);
  str8(&out, t.comment);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// n frames of 20 bytes whose contents depend only on the index, so files written with the same n
// are identical.
inline Bytes frames_144(int n) {
  Bytes d((size_t)(20 * n));
  for (size_t i = 0; i < d.size(); i++) d[i] = (unsigned char)(i * 131 + i / 20);
  return d;
}

}  // namespace ra_fixture
