// /dev/dualcpu of the host console and the ARM940T's decoder firmware: a
// "second core" thread that takes one command record at a time, decodes
// MPEG-4 (codec numbers 500 and 900) and MS-MPEG4 v3 (311) with libavcodec
// from the data buffer of the coprocessor window into the six frame
// buffers, and answers every accepted command with one 32-byte status
// record for a blocking read.
//
// Status codes: INIT, INIT_BUF and RELEASE answer with their own command
// code (1, 0x10, 4); RUN with 0x11 and one or two pictures, or 0x0F when
// there is nothing to show, and `more` set while decoded pictures are left
// for a further RUN on the same data. Pictures go to the six frame buffers
// in turn; the decoder keeps its reference pictures to itself, so a buffer
// is free again once the post-processor has read it. A RUN on an empty
// frame (the 2048 zero bytes at the very start of the data buffer) hands
// out the pictures still held back for reordering.
//
// The driver is also the protocol's checker: a record that differs from
// what the console's driver takes in any field (request number and so
// record size, command code, div3_mode, the constants of INIT, the six
// frame-buffer triples in their order, the data-buffer address of RUN), or
// that comes out of order, is refused with -1 (EINVAL) and one log line on
// standard error naming the field.
//
// libavcodec is opened with the first decoder, not linked: with
// KESK_HOST_NO_DECODE=1 the firmware acknowledges every frame without
// decoding it, and such a run never maps libavcodec (which a tool like
// valgrind cannot load) nor spends its time.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <type_traits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/macros.h>
}

#include "platform/host/devices/coproc_window.h"
#include "platform/host/device.h"

namespace {

constexpr unsigned long REQ_INIT = 0x40206401, REQ_INIT_BUF = 0x400C6402, REQ_RUN = 0x40106403,
                        REQ_RELEASE = 0x40046404;
constexpr uint16_t CMD_INIT = 1, CMD_INIT_BUF = 16, CMD_RUN = 2, CMD_RELEASE = 4;
constexpr uint16_t ST_PICTURES = 0x11, ST_NOTHING = 0x0F;

void fw_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void fw_log(const char* fmt, ...) {
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  fprintf(stderr, "dualcpu: %s\n", line);
}

uint16_t field(const uint8_t* rec, int offset) { return uint16_t(rec[offset] | rec[offset + 1] << 8); }
void put_field(uint8_t* rec, int offset, uint16_t v) {
  rec[offset] = uint8_t(v);
  rec[offset + 1] = uint8_t(v >> 8);
}

// Refuses a record whose 16-bit field at `offset` is not `want`.
bool expect(const char* cmd, const uint8_t* rec, int offset, const char* what, uint16_t want) {
  uint16_t got = field(rec, offset);
  if (got == want) return true;
  fw_log("%s refused: offset %d (%s) is 0x%04x, must be 0x%04x", cmd, offset, what, got, want);
  errno = EINVAL;
  return false;
}

bool refuse(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
bool refuse(const char* fmt, ...) {
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  fw_log("%s", line);
  errno = EINVAL;
  return false;
}

// The calls of libavcodec (and of libavutil, which it brings) that the
// firmware makes, looked up once when the first decoder opens.
struct Avcodec {
  decltype(&avcodec_find_decoder) find_decoder;
  decltype(&avcodec_alloc_context3) alloc_context3;
  decltype(&avcodec_open2) open2;
  decltype(&avcodec_free_context) free_context;
  decltype(&avcodec_send_packet) send_packet;
  decltype(&avcodec_receive_frame) receive_frame;
  decltype(&avcodec_flush_buffers) flush_buffers;
  decltype(&av_packet_alloc) packet_alloc;
  decltype(&av_packet_free) packet_free;
  decltype(&av_new_packet) new_packet;
  decltype(&av_packet_unref) packet_unref;
  decltype(&av_frame_alloc) frame_alloc;
  decltype(&av_frame_free) frame_free;
  decltype(&av_strerror) strerror;
};

// The library whose headers this was built with; null (said once) when it
// cannot be loaded.
const Avcodec* avcodec() {
  static const Avcodec* lib = []() -> const Avcodec* {
    const char* name = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
    void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      fw_log("%s does not load: %s", name, dlerror());
      return nullptr;
    }
    auto* a = new Avcodec();
    bool ok = true;
    auto bind = [&](auto& fn, const char* symbol) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(h, symbol));
      if (!fn) {
        fw_log("%s lacks %s", name, symbol);
        ok = false;
      }
    };
    bind(a->find_decoder, "avcodec_find_decoder");
    bind(a->alloc_context3, "avcodec_alloc_context3");
    bind(a->open2, "avcodec_open2");
    bind(a->free_context, "avcodec_free_context");
    bind(a->send_packet, "avcodec_send_packet");
    bind(a->receive_frame, "avcodec_receive_frame");
    bind(a->flush_buffers, "avcodec_flush_buffers");
    bind(a->packet_alloc, "av_packet_alloc");
    bind(a->packet_free, "av_packet_free");
    bind(a->new_packet, "av_new_packet");
    bind(a->packet_unref, "av_packet_unref");
    bind(a->frame_alloc, "av_frame_alloc");
    bind(a->frame_free, "av_frame_free");
    bind(a->strerror, "av_strerror");
    if (!ok) {
      delete a;
      return nullptr;
    }
    return a;
  }();
  return lib;
}

// KESK_HOST_NO_DECODE=1: frames are acknowledged, not decoded.
bool decoding() {
  static const bool on = [] {
    const char* env = getenv("KESK_HOST_NO_DECODE");
    return !(env && strcmp(env, "1") == 0);
  }();
  return on;
}

enum class Work { none, init, init_buf, run, release };

struct Dualcpu {
  std::mutex mutex;
  std::condition_variable wake;  // the core: a command came; readers: a status is ready
  std::thread core;
  bool quit = false;

  // The driver's view of the protocol, checked when a record arrives.
  bool inited = false;
  int announced = 0;  // frame buffers announced since INIT
  uint16_t div3_mode = 0, codec = 0, width = 0, height = 0;
  bool busy = false;  // a command was accepted and its status not yet read

  // Handed to the core and back.
  Work work = Work::none;
  bool status_ready = false;
  uint8_t status[32];

  // The core's own state.
  const Avcodec* av = nullptr;  // while a decoder is open
  AVCodecContext* dec = nullptr;
  AVPacket* packet = nullptr;
  std::deque<AVFrame*> output;  // decoded pictures not yet put in a frame buffer
  int next_buffer = 0;
  // Without decoding: INIT was taken, and the pictures of the last frame
  // not yet handed out.
  bool acknowledging = false;
  int unshown = 0;
};

// The device's state: there is one second core, and its driver may be
// missing until the module loader brings it (KESK_HOST_NO_DUALCPU=1).
struct DualcpuDevice {
  std::atomic<bool> open{false};
  std::atomic<bool> module_loaded{false};
};

DualcpuDevice dualcpu_device;

// --- the firmware, on its own thread -----------------------------------

void close_decoder(Dualcpu* d) {
  d->acknowledging = false;
  d->unshown = 0;
  const Avcodec* av = d->av;
  if (!av) return;
  for (AVFrame* f : d->output) av->frame_free(&f);
  d->output.clear();
  av->free_context(&d->dec);
  av->packet_free(&d->packet);
  d->av = nullptr;
}

bool open_decoder(Dualcpu* d, uint16_t codec, int width, int height) {
  close_decoder(d);
  d->next_buffer = 0;
  if (!decoding()) {
    d->acknowledging = true;
    return true;
  }
  const Avcodec* av = avcodec();
  if (!av) return false;
  d->av = av;
  const AVCodec* c = av->find_decoder(codec == 311 ? AV_CODEC_ID_MSMPEG4V3 : AV_CODEC_ID_MPEG4);
  if (!c) return false;
  d->dec = av->alloc_context3(c);
  d->packet = av->packet_alloc();
  if (!d->dec || !d->packet) return false;
  // MS-MPEG4 streams carry no picture size: the firmware is told it.
  d->dec->width = width;
  d->dec->height = height;
  d->dec->codec_tag = codec == 311 ? MKTAG('D', 'I', 'V', '3') : codec == 900 ? MKTAG('X', 'V', 'I', 'D')
                                                                                : MKTAG('D', 'I', 'V', 'X');
  d->dec->thread_count = 1;  // one second core
  if (av->open2(d->dec, c, nullptr) < 0) {
    av->free_context(&d->dec);
    return false;
  }
  return true;
}

// The length of the compressed frame at the start of the data buffer: up
// to the first 2048 zero bytes; -1 when the buffer holds no such end.
long frame_length(const uint8_t* data) {
  size_t zeros = 0;
  for (size_t i = 0; i < HOST_DATA_BUFFER_SIZE; ++i) {
    if (data[i]) zeros = 0;
    else if (++zeros == HOST_FRAME_END_ZEROS) return long(i + 1 - HOST_FRAME_END_ZEROS);
  }
  return -1;
}

// The next VOP start code (00 00 01 B6) in data[from, end); end when none.
size_t next_vop(const uint8_t* data, size_t from, size_t end) {
  for (size_t i = from; i + 4 <= end; ++i)
    if (data[i + 2] == 1 && data[i] == 0 && data[i + 1] == 0 && data[i + 3] == 0xB6) return i;
  return end;
}

void collect(Dualcpu* d) {
  for (;;) {
    AVFrame* f = d->av->frame_alloc();
    if (!f || d->av->receive_frame(d->dec, f) < 0) {
      d->av->frame_free(&f);
      return;
    }
    d->output.push_back(f);
  }
}

void decode(Dualcpu* d, const uint8_t* data) {
  long length = frame_length(data);
  if (length < 0) {
    fw_log("RUN: no end of frame (%d zero bytes) in the data buffer; nothing decoded", HOST_FRAME_END_ZEROS);
    return;
  }
  if (length == 0) {
    // An empty frame hands out the pictures held back for reordering.
    d->av->send_packet(d->dec, nullptr);
    collect(d);
    d->av->flush_buffers(d->dec);
    return;
  }
  // A frame whose own last bytes are zero ends inside the zero run, and
  // where it really ends is lost. The firmware never asks: it reads the
  // macroblocks and finds zeros behind them either way. libavcodec's
  // MS-MPEG4 decoder does ask. A P picture cut at the run is read past its
  // end, taken for damaged and concealed, and the damage lasts until the
  // next key frame; with the zeros behind it, it decodes as the firmware
  // reads it. A key frame (picture type, the first two bits, 0) ends in an
  // extension header that is read only when the frame ends right behind
  // it; its last byte is zero only when the header's last bit is, and cut
  // at the run it reads the same.
  if (d->codec == 311 && (data[0] >> 6) != 0) length += HOST_FRAME_END_ZEROS;
  // Packed bitstreams keep a P-VOP and the B-VOPs that follow it in one
  // frame; the decoder takes them one VOP at a time, so that such a frame
  // yields all its pictures at once, as the console's firmware gives them.
  size_t begin = 0, end = size_t(length);
  size_t vop = d->codec == 311 ? end : next_vop(data, 0, end);
  while (begin < end) {
    size_t split = vop < end ? next_vop(data, vop + 4, end) : end;
    vop = split;
    if (d->av->new_packet(d->packet, int(split - begin)) < 0) return;
    memcpy(d->packet->data, data + begin, split - begin);
    int r = d->av->send_packet(d->dec, d->packet);
    d->av->packet_unref(d->packet);
    if (r < 0) {
      char err[AV_ERROR_MAX_STRING_SIZE] = "?";
      d->av->strerror(r, err, sizeof err);
      fw_log("RUN: frame of %ld bytes not decoded: %s", length, err);
    }
    collect(d);
    begin = split;
  }
}

// Puts a picture into the next frame buffer (layout in coproc_window.h);
// returns the buffer, or -1 when the picture is not 4:2:0.
int store(Dualcpu* d, const AVFrame* f) {
  if (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P) {
    fw_log("RUN: picture format %d is not 4:2:0; not shown", f->format);
    return -1;
  }
  int b = d->next_buffer;
  d->next_buffer = (b + 1) % 6;
  int w = std::min(f->width, HOST_FB_MAX_WIDTH), h = std::min(f->height, HOST_FB_MAX_HEIGHT);
  for (int p = 0; p < 3; ++p) {
    uint8_t* dst = host_frame_buffer_plane(b, p);
    int pw = p ? (w + 1) / 2 : w, ph = p ? (h + 1) / 2 : h, pitch = p ? HOST_FB_C_PITCH : HOST_FB_Y_PITCH;
    for (int y = 0; y < ph; ++y) memcpy(dst + size_t(y) * pitch, f->data[p] + size_t(y) * f->linesize[p], size_t(pw));
  }
  return b;
}

// Without decoding, a frame's pictures are those the firmware would hand
// out, in the order of the frames: one for each VOP of an MPEG-4 frame
// (a packed frame carries two), one for an MS-MPEG4 frame, none for the
// empty frame. They go to the frame buffers in turn as decoded ones do,
// holding whatever the buffers held.
void acknowledge(Dualcpu* d, uint8_t* status) {
  if (d->unshown == 0) {
    const uint8_t* data = host_coproc_window();
    long length = frame_length(data);
    if (length < 0) {
      fw_log("RUN: no end of frame (%d zero bytes) in the data buffer; nothing decoded", HOST_FRAME_END_ZEROS);
    } else if (length > 0 && d->codec == 311) {
      d->unshown = 1;
    } else if (length > 0) {
      for (size_t vop = next_vop(data, 0, size_t(length)); vop < size_t(length);
           vop = next_vop(data, vop + 4, size_t(length)))
        ++d->unshown;
    }
  }
  int shown = 0;
  for (; shown < 2 && d->unshown > 0; ++shown, --d->unshown) {
    const HostFrameBuffer& fb = host_frame_buffers[d->next_buffer];
    d->next_buffer = (d->next_buffer + 1) % 6;
    put_field(status, 8 + 8 * shown, fb.y);
    put_field(status, 10 + 8 * shown, fb.cb);
    put_field(status, 12 + 8 * shown, fb.cr);
  }
  put_field(status, 0, shown ? ST_PICTURES : ST_NOTHING);
  put_field(status, 2, d->unshown > 0 ? 1 : 0);
  put_field(status, 4, uint16_t(shown));
}

void run(Dualcpu* d, uint8_t* status) {
  if (d->acknowledging) {
    acknowledge(d, status);
    return;
  }
  if (!d->dec) {
    put_field(status, 0, ST_NOTHING);
    return;
  }
  // With pictures left over from the last RUN this one works on the same data.
  if (d->output.empty()) decode(d, host_coproc_window());
  int shown = 0;
  while (shown < 2 && !d->output.empty()) {
    AVFrame* f = d->output.front();
    d->output.pop_front();
    int b = store(d, f);
    d->av->frame_free(&f);
    if (b < 0) continue;
    const HostFrameBuffer& fb = host_frame_buffers[b];
    put_field(status, 8 + 8 * shown, fb.y);
    put_field(status, 10 + 8 * shown, fb.cb);
    put_field(status, 12 + 8 * shown, fb.cr);
    ++shown;
  }
  put_field(status, 0, shown ? ST_PICTURES : ST_NOTHING);
  put_field(status, 2, d->output.empty() ? 0 : 1);
  put_field(status, 4, uint16_t(shown));
}

void core_main(Dualcpu* d) {
  std::unique_lock<std::mutex> lock(d->mutex);
  for (;;) {
    d->wake.wait(lock, [d] { return d->quit || d->work != Work::none; });
    if (d->quit) break;
    Work w = d->work;
    uint16_t codec = d->codec, width = d->width, height = d->height;
    lock.unlock();
    uint8_t status[32] = {};
    switch (w) {
      case Work::init:
        if (!open_decoder(d, codec, width, height)) fw_log("INIT: the decoder for codec %u does not open", codec);
        put_field(status, 0, CMD_INIT);
        break;
      case Work::init_buf:
        put_field(status, 0, CMD_INIT_BUF);
        break;
      case Work::run:
        run(d, status);
        break;
      case Work::release:
        close_decoder(d);
        put_field(status, 0, CMD_RELEASE);
        break;
      case Work::none:
        break;
    }
    lock.lock();
    memcpy(d->status, status, sizeof status);
    d->work = Work::none;
    d->status_ready = true;
    d->wake.notify_all();
  }
}

// --- the driver -----------------------------------------------------------

const char* command_name(unsigned nr) {
  static const char* const names[] = {"?", "INIT", "INIT_BUF", "RUN", "RELEASE"};
  return nr <= 4 ? names[nr] : "?";
}

bool check_init(Dualcpu* d, const uint8_t* r) {
  const char* c = "INIT";
  if (!expect(c, r, 0, "command code", CMD_INIT)) return false;
  if (d->inited) return refuse("INIT refused: the decoder is set up already (RELEASE comes first)");
  uint16_t div3 = field(r, 2), width = field(r, 4), height = field(r, 6), codec = field(r, 8);
  if (width < 1 || width > HOST_FB_MAX_WIDTH)
    return refuse("INIT refused: offset 4 (picture width) is %u, must be 1 to %d", width, HOST_FB_MAX_WIDTH);
  if (height < 1 || height > HOST_FB_MAX_HEIGHT)
    return refuse("INIT refused: offset 6 (picture height) is %u, must be 1 to %d", height, HOST_FB_MAX_HEIGHT);
  if (codec != 311 && codec != 500 && codec != 900)
    return refuse("INIT refused: offset 8 (codec number) is %u, must be 311, 500 or 900", codec);
  static const struct {
    int offset;
    const char* what;
    uint16_t want;
  } constants[] = {
      {10, "rl_buf address, low half", 0x0000}, {12, "rl_buf address, high half", 0x0228},
      {14, "data buffer unit", 0x200},           {16, "work area unit", 0x2F0},
      {18, "work area unit", 0x2E0},             {20, "work area unit", 0x220},
      {22, "reserved", 0},                       {24, "work area unit", 0x230},
      {26, "end of window unit", 0x300},         {28, "frame buffers of group 1", 4},
      {30, "frame buffers of group 0", 2},
  };
  if (!expect(c, r, 2, "div3_mode", codec == 311 ? 1 : 0)) return false;
  for (const auto& k : constants)
    if (!expect(c, r, k.offset, k.what, k.want)) return false;
  d->inited = true;
  d->announced = 0;
  d->div3_mode = div3;
  d->codec = codec;
  d->width = width;
  d->height = height;
  return true;
}

bool check_init_buf(Dualcpu* d, const uint8_t* r) {
  const char* c = "INIT_BUF";
  if (!expect(c, r, 0, "command code", CMD_INIT_BUF)) return false;
  if (!d->inited) return refuse("INIT_BUF refused: comes before INIT");
  if (d->announced == 6) return refuse("INIT_BUF refused: the six frame buffers are announced already");
  const HostFrameBuffer& fb = host_frame_buffers[d->announced];
  if (!expect(c, r, 2, "group", fb.group) || !expect(c, r, 4, "index in the group", fb.index) ||
      !expect(c, r, 6, "Y plane", fb.y) || !expect(c, r, 8, "Cb plane", fb.cb) || !expect(c, r, 10, "Cr plane", fb.cr))
    return false;
  ++d->announced;
  return true;
}

bool check_run(Dualcpu* d, const uint8_t* r) {
  const char* c = "RUN";
  if (!expect(c, r, 0, "command code", CMD_RUN)) return false;
  if (!d->inited) return refuse("RUN refused: comes before INIT");
  if (d->announced < 6) return refuse("RUN refused: only %d of the six frame buffers are announced", d->announced);
  return expect(c, r, 2, "div3_mode", d->div3_mode) && expect(c, r, 4, "reserved", 0) &&
         expect(c, r, 6, "reserved", 0) && expect(c, r, 8, "reserved", 0) && expect(c, r, 10, "reserved", 0) &&
         expect(c, r, 12, "data buffer address, low half", 0x0000) &&
         expect(c, r, 14, "data buffer address, high half", 0x0200);
}

bool check_release(Dualcpu* d, const uint8_t* r) {
  const char* c = "RELEASE";
  if (!expect(c, r, 0, "command code", CMD_RELEASE)) return false;
  if (!d->inited) return refuse("RELEASE refused: comes before INIT");
  if (!expect(c, r, 2, "div3_mode", d->div3_mode)) return false;
  d->inited = false;
  d->announced = 0;
  return true;
}

int dualcpu_ioctl(void* st, unsigned long request, void* arg) {
  auto* d = static_cast<Dualcpu*>(st);
  unsigned type = (request >> 8) & 0xFF, nr = request & 0xFF, size = (request >> 16) & 0x3FFF;
  static const unsigned long requests[] = {0, REQ_INIT, REQ_INIT_BUF, REQ_RUN, REQ_RELEASE};
  if (type != 'd' || nr < 1 || nr > 4) {
    refuse("request 0x%08lx refused: not a request of this driver", request);
    return -1;
  }
  if (request != requests[nr]) {
    unsigned want = (requests[nr] >> 16) & 0x3FFF;
    refuse("%s refused: request 0x%08lx (record size %u) must be 0x%08lx (record size %u)", command_name(nr), request,
           size, requests[nr], want);
    return -1;
  }
  if (!arg) {
    fw_log("%s refused: no record", command_name(nr));
    errno = EFAULT;
    return -1;
  }
  const auto* rec = static_cast<const uint8_t*>(arg);
  std::lock_guard<std::mutex> lock(d->mutex);
  if (d->busy) {
    refuse("%s refused: the status of the previous command has not been read", command_name(nr));
    return -1;
  }
  bool ok = false;
  Work w = Work::none;
  switch (nr) {
    case 1: ok = check_init(d, rec), w = Work::init; break;
    case 2: ok = check_init_buf(d, rec), w = Work::init_buf; break;
    case 3: ok = check_run(d, rec), w = Work::run; break;
    case 4: ok = check_release(d, rec), w = Work::release; break;
  }
  if (!ok) return -1;
  d->busy = true;
  d->work = w;
  d->wake.notify_all();
  return 1;
}

ssize_t dualcpu_read(void* st, void* buf, size_t count) {
  auto* d = static_cast<Dualcpu*>(st);
  if (count < 32) {
    errno = EINVAL;
    return -1;
  }
  std::unique_lock<std::mutex> lock(d->mutex);
  if (!d->busy) {
    fw_log("read: no command is waiting for its status");
    return 0;  // what the console's driver gives after its time-out
  }
  if (!d->status_ready && (host_call_flags() & O_NONBLOCK)) {
    errno = EAGAIN;
    return -1;
  }
  d->wake.wait(lock, [d] { return d->status_ready; });
  memcpy(buf, d->status, 32);
  d->status_ready = false;
  d->busy = false;
  return 32;
}

int dualcpu_ready(void* st, int for_write) {
  auto* d = static_cast<Dualcpu*>(st);
  if (for_write) return 0;
  std::lock_guard<std::mutex> lock(d->mutex);
  return d->status_ready;
}

void* dualcpu_open(void* state, int) {
  auto* dev = static_cast<DualcpuDevice*>(state);
  // There is one second core: one user at a time.
  if (dev->open.exchange(true)) {
    errno = EBUSY;
    return nullptr;
  }
  if (!host_coproc_window()) {
    dev->open = false;
    errno = ENOMEM;
    return nullptr;
  }
  auto* d = new Dualcpu();
  d->core = std::thread(core_main, d);
  return d;
}

void dualcpu_close(void* st) {
  auto* d = static_cast<Dualcpu*>(st);
  {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->quit = true;
    d->wake.notify_all();
  }
  d->core.join();
  close_decoder(d);
  delete d;
  dualcpu_device.open = false;
}

// KESK_HOST_NO_DUALCPU=1: the driver is missing until the module loader
// "loads" it.
int dualcpu_present(void* state) {
  const char* env = getenv("KESK_HOST_NO_DUALCPU");
  return !(env && strcmp(env, "1") == 0) || static_cast<DualcpuDevice*>(state)->module_loaded.load();
}

void dualcpu_load(void* state) { static_cast<DualcpuDevice*>(state)->module_loaded = true; }

// Switched on again, the console has not loaded the module yet.
void dualcpu_reset(void* state) { static_cast<DualcpuDevice*>(state)->module_loaded = false; }

// Where the driver's node lies depends on the console's device file system;
// both names reach the one second core.
const char* const dualcpu_paths[] = {"/dev/dualcpu", "/dev/misc/dualcpu", nullptr};

}  // namespace

extern const HostDevice host_dev_dualcpu = {
    .paths = dualcpu_paths,
    .state = &dualcpu_device,
    .reset = dualcpu_reset,
    .open = dualcpu_open,
    .close = dualcpu_close,
    .read = dualcpu_read,
    .ioctl = dualcpu_ioctl,
    .ready = dualcpu_ready,
    .present = dualcpu_present,
    .module = "dualcpu",
    .load_module = dualcpu_load,
};
