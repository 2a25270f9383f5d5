// The refusal reason of the movie being opened. Set and read on the main
// thread only (the open path and the shell's drawing).
#include "base/refusal.h"

#include <stdarg.h>
#include <stdio.h>

namespace {

char reason[160];

}  // namespace

void refusal_clear() { reason[0] = 0; }

void refusal_set(const char* format, ...) {
  if (reason[0]) return;
  va_list args;
  va_start(args, format);
  vsnprintf(reason, sizeof reason, format, args);
  va_end(args);
}

const char* refusal_reason() { return reason; }
