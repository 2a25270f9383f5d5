/*
 * Filters printf-style messages by a threshold per module and translates them through gettext.
 * Levels up to warning go to standard error and higher ones to standard output, each flushed at
 * once.
 */
#include "base/ql_msg.h"

#include <libintl.h>
#include <locale.h>
#include <stdarg.h>
#include <stdio.h>

int ql_msg_levels[MSGT_MAX];
int verbose = 0;

void ql_msg_init() {
  setlocale(LC_ALL, "");
  bindtextdomain("quellix", "/usr/local/share/locale");
  textdomain("quellix");
  ql_msg_set_level(MSGL_STATUS);
}

void ql_msg_set_level(int level) {
  for (int& threshold : ql_msg_levels) threshold = level;
}

int ql_msg_test(int module, int level) {
  if (module < 0 || module >= MSGT_MAX) return 0;
  return ql_msg_levels[module] >= level;
}

void ql_msg_c(int code, const char* format, ...) {
  // A code splits back into its parts: QL_MSG_CODE(MSGT_AO, MSGL_V) is 4*256+6 = 1030, module 4,
  // level 6; under the MSGL_STATUS (5) threshold set by ql_msg_init it is dropped.
  const int module = code >> 8, level = code & 0xFF;
  if (!ql_msg_test(module, level)) return;

  enum { kSize = 3072 };
  char buf[kSize];
  va_list ap;
  va_start(ap, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  vsnprintf(buf, kSize, gettext(format), ap);
#pragma GCC diagnostic pop
  va_end(ap);
  // A message that fills the buffer is cut but still ends its line.
  buf[kSize - 2] = '\n';
  buf[kSize - 1] = '\0';

  if (level <= MSGL_WARN) {
    fputs(buf, stderr);
    fflush(stderr);
  } else {
    printf("%s", buf);
    fflush(stdout);
  }
}
