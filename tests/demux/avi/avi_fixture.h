// Test fixtures: takes an AVI apart into its header and data chunks and
// writes it back in another shape (chunks re-ordered, no idx1, an idx1
// relative to the movi list, an OpenDML file with an AVIX part).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct FixChunk {
  uint32_t id;
  bool key;
  std::string data;
};

struct FixStream {
  std::string strh;  // chunk payloads
  std::string strf;
};

struct FixAvi {
  std::string avih;
  std::vector<FixStream> streams;
  std::vector<FixChunk> chunks;  // in file order
};

struct FixOptions {
  bool idx1 = true;
  bool idx1_relative = false;     // offsets from the movi list, not the file
  bool video_first = false;       // all video chunks, then all other chunks
  uint32_t junk_between = 0;      // a JUNK chunk of this size before the first audio chunk
  size_t odml_split = 0;          // > 0: OpenDML, this many chunks in the first RIFF
  bool odml_idx1 = false;         // OpenDML with an idx1 for the first part too
};

// Reads an AVI 1.0 file (hdrl, movi, idx1 for the key flags); false on failure.
bool fix_read(const std::string& path, FixAvi* avi);
// Writes it; false on failure.
bool fix_write(const std::string& path, const FixAvi& avi, const FixOptions& options);

std::string fix_fourcc(uint32_t id);
uint32_t fix_id(const char* s);
