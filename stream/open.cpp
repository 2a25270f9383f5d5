// Turning a name into a Stream: the disc-image and URL branches, then the
// driver table tried in order by name prefix.
#include <stdlib.h>
#include <string.h>

#include "config/m_struct.h"
#include "base/ql_msg.h"
#include "stream/cue_read.h"
#include "stream/stream.h"

// The network drivers (net stream, FTP) are not built: their places in the
// order stay empty.
const StreamDriverInfo* const auto_open_streams[] = {
    &stream_info_vcd,
    &stream_info_null,
    &stream_info_file,
    nullptr,
};

namespace {

bool has_prefix(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// Names with these prefixes are never handed to the network layer.
const char* const kLocalProtocols[] = {"tv://", "mf://", "vcd://", "dvb://", "cdda://", "cddb://", "mpst://",
                                       // drivers of the table itself
                                       "null://", "file://", nullptr};

bool is_local_protocol(const char* name) {
  for (const char* const* p = kLocalProtocols; *p; ++p)
    if (has_prefix(name, *p)) return true;
  return false;
}

}  // namespace

// Builds the driver's options record from the name, parsed as a URL when opts_url is set, and then
// from the option pairs. It then makes an unset stream that holds a copy of the name and the mode
// flags, and lets the driver open it. *ret gets the driver's result, which open_stream_full reads.
Stream* open_stream_plugin(const StreamDriverInfo* sinfo, const char* filename, int mode, char** options,
                           int* demuxer_type, int* ret) {
  void* arg = nullptr;
  if (sinfo->opts) {
    arg = m_struct_alloc(sinfo->opts);
    if (!arg) {
      *ret = STREAM_OPEN_ERROR;
      return nullptr;
    }
    if (sinfo->opts_url) {
      const m_option_t url_opt = {"stream url", 0, &m_option_type_custom_url, 0, 0, 0, sinfo->opts};
      if (m_option_parse(&url_opt, "stream url", filename, arg) < 0) {
        ql_msg(MSGT_OPEN, MSGL_ERR, "URL parsing failed on url %s\n", filename);
        m_struct_free(sinfo->opts, arg);
        *ret = STREAM_OPEN_ERROR;
        return nullptr;
      }
    }
    // Options come as name, value pairs: a last name with no value is ignored, and a pair the
    // record refuses only draws a warning.
    for (int i = 0; options && options[i] && options[i + 1]; i += 2) {
      ql_msg(MSGT_OPEN, MSGL_DBG2, "Set stream arg %s=%s\n", options[i], options[i + 1]);
      if (!m_struct_set(sinfo->opts, arg, options[i], options[i + 1]))
        ql_msg(MSGT_OPEN, MSGL_WARN, "Failed to set stream option %s=%s\n", options[i], options[i + 1]);
    }
  }

  Stream* s = new_stream(-2, STREAM_TYPE_UNSET);
  char* url = s ? strdup(filename) : nullptr;
  // The driver has not seen arg yet, so the record is freed here.
  if (!s || !url) {
    if (arg) m_struct_free(sinfo->opts, arg);
    free(s);
    *ret = STREAM_OPEN_ERROR;
    return nullptr;
  }
  s->url = url;
  s->flags |= mode;

  // The driver releases `arg` on every path.
  *ret = sinfo->open(s, mode, arg, demuxer_type);
  // Only the record and its name copy are freed here; *ret still holds the driver's result.
  if (*ret != STREAM_OPEN_OK) {
    free(s->url);
    free(s);
    return nullptr;
  }
  if (s->type <= STREAM_TYPE_UNSET) ql_msg(MSGT_OPEN, MSGL_WARN, "Warning streams need a type !!!!\n");
  // The seek flags follow the seek hook. With no hook, both directions are cleared. With a hook
  // and neither flag set, both are set. A driver that set one direction keeps only that one, as
  // the file driver does for pipes.
  if (!s->seek)
    s->flags &= ~STREAM_FLAG_SEEK;
  else if (!(s->flags & STREAM_FLAG_SEEK))
    s->flags |= STREAM_FLAG_SEEK;

  ql_msg(MSGT_OPEN, MSGL_V, "STREAM: [%s] %s\n", sinfo->name, filename);
  ql_msg(MSGT_OPEN, MSGL_V, "STREAM: Description: %s\n", sinfo->description);
  ql_msg(MSGT_OPEN, MSGL_V, "STREAM: Author: %s\n", sinfo->author);
  ql_msg(MSGT_OPEN, MSGL_V, "STREAM: Comment: %s\n", sinfo->comment);
  return s;
}

// Drivers are tried in table order. STREAM_OPEN_UNSUPPORTED moves on to the next driver, and any
// other failure ends the search.
Stream* open_stream_full(const char* filename, int mode, char** options, int* demuxer_type) {
  for (const StreamDriverInfo* const* d = auto_open_streams; *d; ++d) {
    const StreamDriverInfo* sinfo = *d;
    for (int j = 0; j < 10 && sinfo->protocols[j]; ++j) {
      const char* proto = sinfo->protocols[j];
      const size_t l = strlen(proto);
      if (l && !(strncmp(proto, filename, l) == 0 && strncmp(filename + l, "://", 3) == 0)) continue;
      *demuxer_type = 0;
      int r = STREAM_OPEN_ERROR;
      Stream* s = open_stream_plugin(sinfo, filename, mode, options, demuxer_type, &r);
      if (s) return s;
      if (r != STREAM_OPEN_UNSUPPORTED) {
        ql_msg(MSGT_OPEN, MSGL_ERR, "Failed to open %s\n", filename);
        return nullptr;
      }
      // A driver is tried once, on its first matching protocol; a driver that declined gets no try
      // with its other protocols.
      break;
    }
  }
  ql_msg(MSGT_OPEN, MSGL_ERR, "No stream found to handle url %s\n", filename);
  return nullptr;
}

Stream* open_stream(const char* filename, char** options, int* demuxer_type) {
  int local_type = 0;
  if (!demuxer_type) demuxer_type = &local_type;
  // The caller's demuxer hint is cleared unless it asks to keep it.
  if (*demuxer_type != STREAM_DEMUXER_TYPE_KEEP) *demuxer_type = 0;

  if (!filename) {
    ql_msg(MSGT_OPEN, MSGL_ERR, "NULL filename, report this bug\n");
    return nullptr;
  }

  // Cue names skip the driver table, the options and the demuxer hint.
  if (has_prefix(filename, "cue://")) return cue_open_track(filename);

  // Any other "protocol://" name is a network URL. There is no network layer,
  // so such a name fails here, before anything is allocated for it.
  const char* sep = strstr(filename, "://");
  if (sep && !is_local_protocol(filename)) {
    // The scheme is exactly "smb" only when "://" comes right after three letters.
    if (sep - filename == 3 && strncmp(filename, "smb", 3) == 0)
      ql_msg(MSGT_OPEN, MSGL_ERR, "Quellix was not compiled with SMB reading support.\n");
    else
      ql_msg(MSGT_OPEN, MSGL_ERR, "Unable to open URL: %s (network streams are not supported)\n", filename);
    return nullptr;
  }

  // Mode 0 is reading: the file driver opens read-only for 0 and write-only for 1.
  return open_stream_full(filename, 0, options, demuxer_type);
}
