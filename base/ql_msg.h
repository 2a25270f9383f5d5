// Levelled, per-module diagnostic messages on the console's standard output
// and standard error. Nothing of it reaches the device's screen.
#pragma once

// Levels: 0 to 2 go to standard error, 3 and above to standard output.
enum {
  MSGL_FATAL = 0,
  MSGL_ERR = 1,
  MSGL_WARN = 2,
  MSGL_HINT = 3,
  MSGL_INFO = 4,
  MSGL_STATUS = 5,
  MSGL_V = 6,
  MSGL_DBG2 = 7,
  MSGL_DBG3 = 8,
};

// Modules, by the code that prints under them.
enum {
  MSGT_GLOBAL = 0,
  MSGT_CPLAYER = 1,
  MSGT_AO = 4,
  MSGT_DEMUXER = 5,
  MSGT_DEMUX = 7,
  MSGT_HEADER = 8,
  MSGT_CFGPARSER = 11,
  MSGT_DECAUDIO = 12,
  MSGT_DECVIDEO = 13,
  MSGT_SEEK = 14,
  MSGT_OPEN = 16,
  MSGT_STREAM = 20,
  MSGT_OBJCONFIG = 29,
  MSGT_NETWORK = 31,
  MSGT_CODECCFG = 33,
  MSGT_SUBREADER = 36,
  MSGT_AFILTER = 37,
  MSGT_NETST = 38,
  MSGT_MAX = 64,
};

#define QL_MSG_CODE(module, level) ((module) * 256 + (level))

extern int ql_msg_levels[MSGT_MAX];

// The player's verbosity, 0 by default: a movie's opening lets the levels
// up to MSGL_STATUS + verbose through, and the traces printed beside the
// messages (the stream's seeks, the video's user data) go by it too.
extern int verbose;

void ql_msg_init();
void ql_msg_set_level(int level);
int ql_msg_test(int module, int level);
void ql_msg_c(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ql_msg(MSGT_DEMUX, MSGL_ERR, "...") is ql_msg_c(MSGT_DEMUX * 256 + MSGL_ERR, "...").
#define ql_msg(module, level, ...) ql_msg_c(QL_MSG_CODE(module, level), __VA_ARGS__)
