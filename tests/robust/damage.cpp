#include "tests/robust/damage.h"

#include <string.h>

#include <algorithm>
#include <random>

namespace {

uint32_t le32(const std::string& b, size_t at) {
  return uint8_t(b[at]) | uint8_t(b[at + 1]) << 8 | uint8_t(b[at + 2]) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

bool tag_is(const std::string& b, size_t at, const char* tag) { return at + 4 <= b.size() && !b.compare(at, 4, tag); }

// Fields inside the AVI headers that declare sizes, counts, rates and
// dimensions, as (offset in the chunk's data, width).
const DeclaredField kMainHeader[] = {{0, 4}, {4, 4}, {16, 4}, {20, 4}, {24, 4}, {28, 4}, {32, 4}, {36, 4}};
const DeclaredField kStreamHeader[] = {{16, 4}, {20, 4}, {24, 4}, {28, 4}, {32, 4}, {36, 4}, {44, 4}};
const DeclaredField kWaveFormat[] = {{2, 2}, {4, 4}, {8, 4}, {12, 2}, {14, 2}, {16, 2}};
const DeclaredField kBitmapInfo[] = {{0, 4}, {4, 4}, {8, 4}, {14, 2}, {20, 4}};
const DeclaredField kSuperIndex[] = {{0, 2}, {4, 4}, {24, 4}, {28, 4}};

template <size_t N>
void add_fields(ContainerLayout* out, size_t data, uint32_t size, const DeclaredField (&fields)[N]) {
  for (const DeclaredField& f : fields)
    if (f.offset + f.width <= size) out->fields.push_back({data + f.offset, f.width});
}

// RIFF: every chunk's size, and inside the headers the fields above; of the
// media data only the first chunks and index entries, which a reader meets
// first.
void walk_riff(const std::string& b, size_t pos, size_t end, ContainerLayout* out, bool* audio_stream, int* media) {
  while (pos + 8 <= end) {
    const uint32_t size = le32(b, pos + 4);
    const size_t data = pos + 8;
    const bool list = tag_is(b, pos, "LIST") || tag_is(b, pos, "RIFF");
    const bool in_media = *media > 0;
    if (!in_media || *media < 24) out->fields.push_back({pos + 4, 4});
    if (in_media) ++*media;
    const size_t stop = size > end - data ? end : data + size;
    if (list && data + 4 <= end) {
      if (tag_is(b, data, "movi")) {
        out->header_end = data + 4;
        *media = 1;
      }
      walk_riff(b, data + 4, stop, out, audio_stream, media);
      if (tag_is(b, data, "movi")) *media = 0;
    } else if (tag_is(b, pos, "avih")) {
      add_fields(out, data, size, kMainHeader);
    } else if (tag_is(b, pos, "strh")) {
      *audio_stream = tag_is(b, data, "auds");
      add_fields(out, data, size, kStreamHeader);
    } else if (tag_is(b, pos, "strf")) {
      if (*audio_stream) add_fields(out, data, size, kWaveFormat);
      else add_fields(out, data, size, kBitmapInfo);
    } else if (tag_is(b, pos, "indx")) {
      add_fields(out, data, size, kSuperIndex);
    } else if (tag_is(b, pos, "dmlh")) {
      out->fields.push_back({data, 4});
    } else if (tag_is(b, pos, "idx1")) {
      for (size_t e = data; e + 16 <= stop && e < data + 16 * 16; e += 16) {
        out->fields.push_back({e + 8, 4});
        out->fields.push_back({e + 12, 4});
      }
    }
    if (size > end - data) break;
    pos = data + size + (size & 1);
  }
}

bool riff_layout(const std::string& b, const char* form, ContainerLayout* out) {
  if (b.size() < 12 || !tag_is(b, 0, "RIFF") || !tag_is(b, 8, form)) return false;
  out->fields.push_back({4, 4});
  bool audio = false;
  int media = 0;
  walk_riff(b, 12, b.size(), out, &audio, &media);
  if (!out->header_end) out->header_end = b.size() < 2048 ? b.size() : 2048;
  return true;
}

// A container without a walker of its own: its first kilobytes taken as
// the headers, and every aligned word in them as a field that may declare
// a size. Coarser than a walker (most words hit declare nothing), but a
// reader that lands is damaged the day it does.
bool any_layout(const std::string& b, ContainerLayout* out) {
  if (b.size() < 64) return false;
  out->header_end = std::min<size_t>(b.size() / 8, 4096);
  for (size_t at = 0; at + 4 <= std::min<size_t>(b.size(), 1024); at += 2) out->fields.push_back({at, at % 4 ? 2 : 4});
  return true;
}

// A container the player reads, and how its headers and sizes are found.
// A reader that lands adds its line (MP3 with its tags, WAVE, Ogg...), or
// is damaged as "any" until it does.
const struct {
  const char* container;
  bool (*layout)(const std::string& bytes, ContainerLayout* out);
} kContainers[] = {
    {"avi", [](const std::string& b, ContainerLayout* out) { return riff_layout(b, "AVI ", out); }},
    {"any", any_layout},
};

}  // namespace

size_t riff_chunk_data(const std::string& b, const char* tag, int nth) {
  // Chunks are looked for where they may stand: at the top, and inside
  // every list.
  std::vector<std::pair<size_t, size_t>> spans = {{12, b.size()}};
  std::vector<size_t> found;
  while (!spans.empty()) {
    auto [pos, end] = spans.back();
    spans.pop_back();
    while (pos + 8 <= end) {
      const uint32_t size = le32(b, pos + 4);
      const size_t data = pos + 8;
      const size_t stop = size > end - data ? end : data + size;
      if (tag_is(b, pos, tag)) found.push_back(data);
      if ((tag_is(b, pos, "LIST") || tag_is(b, pos, "RIFF")) && data + 4 <= stop) spans.push_back({data + 4, stop});
      if (size > end - data) break;
      pos = data + size + (size & 1);
    }
  }
  std::sort(found.begin(), found.end());
  return nth >= 0 && size_t(nth) < found.size() ? found[size_t(nth)] : std::string::npos;
}

void put_le(std::string* b, size_t offset, int width, uint32_t value) {
  for (int k = 0; k < width && offset + k < b->size(); ++k) (*b)[offset + k] = char(value >> (8 * k));
}

std::string Damage::name() const {
  switch (kind) {
    case INTACT: return "intact";
    case TRUNCATE: return "cut" + std::to_string(amount);
    case FLIP: return "flip" + std::to_string(amount);
    case ZERO_HEADER: return amount ? "zero-start" : "zero-header";
    case ABSURD_SIZE: return "absurd" + std::to_string(amount);
  }
  return "?";
}

bool container_layout(const std::string& container, const std::string& bytes, ContainerLayout* out) {
  *out = ContainerLayout{};
  for (const auto& c : kContainers)
    if (container == c.container) return c.layout(bytes, out);
  return false;
}

std::string damaged(const std::string& bytes, const ContainerLayout& layout, const Damage& damage, std::string* what) {
  std::string b = bytes;
  std::mt19937 rng(uint32_t(damage.amount) * 2654435761u + 1);
  std::string done;
  switch (damage.kind) {
    case Damage::INTACT:
      done = "nothing";
      break;
    case Damage::TRUNCATE: {
      const size_t keep = std::max<size_t>(1, b.size() * size_t(damage.amount) / 100);
      b.resize(keep);
      done = "cut to " + std::to_string(keep) + " of " + std::to_string(bytes.size()) + " bytes";
      break;
    }
    case Damage::FLIP: {
      // Half of the flips land in the headers, where one byte changes most.
      const int n = 1 + int(rng() % 16);
      for (int i = 0; i < n; ++i) {
        const size_t span = i % 2 == 0 && layout.header_end ? layout.header_end : b.size();
        const size_t at = rng() % span;
        const uint8_t mask = uint8_t(1 + rng() % 255);
        b[at] = char(uint8_t(b[at]) ^ mask);
        done += (done.empty() ? "" : ", ") + std::to_string(at) + "^" + std::to_string(mask);
      }
      done = "flipped " + done;
      break;
    }
    case Damage::ZERO_HEADER: {
      const size_t from = damage.amount ? 0 : std::min<size_t>(12, b.size());
      const size_t to = damage.amount ? std::min<size_t>(12, b.size()) : layout.header_end;
      if (to > from) memset(&b[from], 0, to - from);
      done = "zeroed bytes " + std::to_string(from) + " to " + std::to_string(to);
      break;
    }
    case Damage::ABSURD_SIZE: {
      if (layout.fields.empty()) {
        done = "no declared size to change";
        break;
      }
      static const uint32_t values32[] = {0, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0x10000000u, 1};
      static const uint32_t values16[] = {0, 0xFFFF, 0x8000, 0x7FFF, 1};
      const int n = 1 + int(rng() % 3);
      for (int i = 0; i < n; ++i) {
        const DeclaredField f = layout.fields[rng() % layout.fields.size()];
        uint32_t v = f.width == 4 ? values32[rng() % 6] : values16[rng() % 5];
        if (f.width == 4 && rng() % 4 == 0) v = uint32_t(bytes.size()) * 4;  // more than the file holds
        put_le(&b, f.offset, f.width, v);
        done += (done.empty() ? "" : ", ") + std::to_string(f.offset) + "=" + std::to_string(v);
      }
      done = "declared " + done;
      break;
    }
  }
  if (what) *what = damage.name() + ": " + done;
  return b;
}
