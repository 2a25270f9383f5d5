// One callgrind output file (a part: the costs between two dumps), read
// into functions and calls, and the split of its instructions between the
// player's own code and the host console's stand-ins.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct CallgrindCall {
  int callee;
  uint64_t count;
  uint64_t inclusive;  // instructions of the calls, with everything below them
};

struct CallgrindFunction {
  std::string name, file, object;
  uint64_t self = 0;
  std::vector<CallgrindCall> calls;
  bool stand_in = false;
  // The share of its own instructions run on behalf of a stand-in (0 to 1).
  double stand_in_share = 0;
  uint64_t call_count = 0;  // how often it was called in this part
};

struct CallgrindProfile {
  std::vector<CallgrindFunction> functions;
  uint64_t total = 0;
  std::string trigger;  // what ended the part ("--dump-before=...", "Program termination")
};

// Reads a callgrind output file (event Ir). False, with a reason, when it
// cannot be read or holds no total.
bool callgrind_read(const std::string& path, CallgrindProfile* profile, std::string* error);

// The host console's stand-ins: code from platform/host/, and the libraries
// only they use (libavcodec, libswscale, libavutil, FreeType, iniparser).
// Everything they call runs on their behalf, so a function called both by
// the player and by a stand-in (memcpy, a mutex) is split by the
// instructions each side's calls of it took; the split passes on down the
// calls. Sets stand_in, stand_in_share and call_count.
void callgrind_attribute(CallgrindProfile* profile);

struct CallgrindSplit {
  uint64_t player = 0, stand_ins = 0;
};
CallgrindSplit callgrind_split(const CallgrindProfile& profile);

// The player's own instructions, by function and by library (object file),
// largest first.
struct CallgrindItem {
  std::string what;
  uint64_t instructions;
  uint64_t calls;
};
std::vector<CallgrindItem> callgrind_player_functions(const CallgrindProfile& profile);
std::vector<CallgrindItem> callgrind_player_libraries(const CallgrindProfile& profile);
// The same of the stand-ins, by function.
std::vector<CallgrindItem> callgrind_stand_in_functions(const CallgrindProfile& profile);

// The calls of the functions whose name starts with `prefix`.
uint64_t callgrind_calls_of(const CallgrindProfile& profile, const std::string& prefix);
