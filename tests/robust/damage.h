// Damaged copies of a movie: cut short, bytes flipped, headers zeroed,
// sizes and counts declared absurdly. What is damaged where depends on the
// container; each container the player reads has a line in the table of
// damage.cpp that finds its headers and declared sizes.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct Damage {
  enum Kind { INTACT, TRUNCATE, FLIP, ZERO_HEADER, ABSURD_SIZE } kind;
  int amount;  // TRUNCATE: percent kept; FLIP, ABSURD_SIZE: the seed; ZERO_HEADER: 0 the whole header, 1 its start
  std::string name() const;
};

// A field that declares a size, a count, a rate or a dimension.
struct DeclaredField {
  size_t offset;
  int width;  // bytes, little-endian: 2 or 4
};

// What a damage needs to know of a container.
struct ContainerLayout {
  size_t header_end = 0;               // where the media data begins
  std::vector<DeclaredField> fields;   // every declared size found
};

// The layout of `bytes` for its container ("avi", or "any" for a container
// without a walker of its own); false when it is not one.
bool container_layout(const std::string& container, const std::string& bytes, ContainerLayout* out);

// Where the data of the `nth` (from 0) chunk tagged `tag` begins in a RIFF
// file, lists' contents included; npos when there is none.
size_t riff_chunk_data(const std::string& bytes, const char* tag, int nth);

// Stores `value` little-endian in `width` bytes at `offset`.
void put_le(std::string* bytes, size_t offset, int width, uint32_t value);

// The damaged copy; `what` gets a line saying exactly what was changed.
std::string damaged(const std::string& bytes, const ContainerLayout& layout, const Damage& damage, std::string* what);
