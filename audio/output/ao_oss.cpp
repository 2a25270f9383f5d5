// The OSS output driver: "/dev/dsp" for the samples, "/dev/mixer" for the
// volume of the "pcm" channel and the console's hardware equaliser.
#include <errno.h>
#include <fcntl.h>
#include <linux/soundcard.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>

#include "audio/output/ao_oss.h"
#include "audio/output/audio_out.h"
#include "base/ql_msg.h"
#include "platform/seam.h"

int audio_fd = -1;
const char* dsp = "/dev/dsp";
const char* oss_mixer_device = "/dev/mixer";
int oss_mixer_channel = SOUND_MIXER_PCM;
// Starts at 2; get_delay lowers it to 1 and then 0 each time that method's ioctl fails, and
// nothing raises it again.
int audio_delay_method = 2;
// Filled only by init's SNDCTL_DSP_GETOSPACE; get_space and get_delay query into records of their
// own.
audio_buf_info zz;

static const char* const mixer_channel_names[] = SOUND_DEVICE_NAMES;
// Null until a device name is set; it is freed before each replacement, so dsp points either at
// the literal above or at this copy.
static char* dsp_copy;  // owns dsp once it was set through control

// The console's mixer request that selects the hardware equaliser setting.
enum : unsigned long { MIXER_HW_EQ = 0xC0044D20 };

static const AudioOutInfo info = {"OSS/ioctl audio output", "oss", "Kesk player team", ""};

// 1 only when a zero-timeout select reports the open device writable, so it never waits; 0 when
// the device is closed or select's result is not positive.
static int writable_now() {
  if (audio_fd < 0) return 0;
  fd_set rfds;
  FD_ZERO(&rfds);
  FD_SET(audio_fd, &rfds);
  timeval tv = {0, 0};
  return kesk_select(audio_fd + 1, nullptr, &rfds, nullptr, &tv) > 0;
}

// Bytes of one sample of one channel as the device counts them. Companded
// and 8-bit PCM are one byte; AC3 and MPEG pass through at the 16-bit rate.
static int device_sample_bytes(int format) {
  if (format == AF_FORMAT_AC3 || format == AF_FORMAT_MPEG2) return 2;
  // E.g. S16_LE gives 16 / 8 = 2 bytes; a result under 8 bits would give 0 and is raised to 1.
  int bytes = audio_out_format_bits(format) / 8;
  return bytes > 0 ? bytes : 1;
}

// Opens the mixer for each call and refuses a channel missing from its device mask. During AC3
// passthrough it reports success without reading or writing, leaving vol as it was.
static int mixer_volume(int cmd, ao_control_vol_t* vol) {
  if (ao_data.format == AF_FORMAT_AC3) return CONTROL_OK;
  int fd = kesk_open(oss_mixer_device, O_RDONLY);
  if (fd < 0) return CONTROL_ERROR;
  int devs = 0;
  if (kesk_ioctl(fd, SOUND_MIXER_READ_DEVMASK, &devs) < 0 || !(devs & (1 << oss_mixer_channel))) {
    kesk_close(fd);
    return CONTROL_ERROR;
  }
  int result = CONTROL_OK;
  if (cmd == AOCONTROL_GET_VOLUME) {
    int v = 0;
    if (kesk_ioctl(fd, MIXER_READ(oss_mixer_channel), &v) < 0) {
      result = CONTROL_ERROR;
    } else {
      // The level packs left in the low byte and right in the next: 0x3264 reads as left 100,
      // right 50.
      vol->left = v & 0xFF;
      vol->right = (v >> 8) & 0xFF;
    }
  } else {
    // Out-of-range values would spill into the other channel's byte.
    auto level = [](float f) { return f < 0 ? 0 : f > 100 ? 100 : int(f); };
    // E.g. left 75.6 and right 120 give 75 | 100 << 8 = 25675.
    int v = level(vol->left) | (level(vol->right) << 8);
    if (kesk_ioctl(fd, MIXER_WRITE(oss_mixer_channel), &v) < 0) result = CONTROL_ERROR;
  }
  kesk_close(fd);
  return result;
}

static int control(int cmd, void* arg) {
  switch (cmd) {
    case AOCONTROL_SET_DEVICE:
      free(dsp_copy);
      // The new path is used at the next init, which is where the device is opened.
      dsp_copy = strdup(static_cast<const char*>(arg));
      dsp = dsp_copy;
      return CONTROL_OK;
    case AOCONTROL_GET_DEVICE:
      *static_cast<const char**>(arg) = dsp;
      return CONTROL_OK;
    case AOCONTROL_QUERY_FORMAT:
      // Every format is accepted here; init negotiates the real one with the device.
      return CONTROL_TRUE;
    case AOCONTROL_GET_VOLUME:
    case AOCONTROL_SET_VOLUME:
      return mixer_volume(cmd, static_cast<ao_control_vol_t*>(arg));
    case AOCONTROL_SET_EQ: {
      int fd = kesk_open(oss_mixer_device, O_RDONLY);
      if (fd < 0) return CONTROL_ERROR;
      // arg goes to the ioctl unchanged, so it must point at the int setting, as mixer_hwEq passes
      // it.
      int r = kesk_ioctl(fd, MIXER_HW_EQ, arg);
      kesk_close(fd);
      return r < 0 ? CONTROL_ERROR : CONTROL_OK;
    }
  }
  return CONTROL_UNKNOWN;
}

static int init(int rate, int channels, int format, int flags) {
  ql_msg(MSGT_AO, MSGL_V, "ao2: %d Hz  %d chans  %s\n", rate, channels, audio_out_format_name(format));
  // If the copy fails, the previous device path stays in use.
  if (ao_subdevice) {
    // A copy: the chooser frees its sub-device on the next choice.
    char* copy = strdup(ao_subdevice);
    if (copy) {
      free(dsp_copy);
      dsp = dsp_copy = copy;
    }
  }
  ql_msg(MSGT_AO, MSGL_V, "audio_setup: using '%s' dsp device\n", dsp);
  ql_msg(MSGT_AO, MSGL_V, "audio_setup: using '%s' mixer device\n", oss_mixer_device);
  ql_msg(MSGT_AO, MSGL_V, "audio_setup: using '%s' mixer device\n", mixer_channel_names[oss_mixer_channel]);

  audio_fd = kesk_open(dsp, O_WRONLY | O_NONBLOCK);
  if (audio_fd < 0) {
    ql_msg(MSGT_AO, MSGL_ERR, "[AO OSS] audio_setup: Can't open audio device %s: %s\n", dsp, strerror(errno));
    return 0;
  }
  // Opened non-blocking so that a busy device fails at once; written blocking.
  if (kesk_fcntl(audio_fd, F_SETFL, 0) < 0) {
    ql_msg(MSGT_AO, MSGL_ERR, "[AO OSS] audio_setup: Can't make filedescriptor blocking: %s\n", strerror(errno));
    kesk_close(audio_fd);
    audio_fd = -1;
    return 0;
  }
  kesk_fcntl(audio_fd, F_SETFD, FD_CLOEXEC);

  // For AC3 only the rate is set, before the format; the channel count is not negotiated for it.
  if (format == AF_FORMAT_AC3) {
    ao_data.sample_rate = rate;
    kesk_ioctl(audio_fd, SNDCTL_DSP_SPEED, &ao_data.sample_rate);
  }

  ao_data.format = format;
  // Runs at most twice: a refused AC3 request retries as S16_LE, and any other request takes the
  // device's answer as the actual format.
  for (;;) {
    int answer = ao_data.format;
    int r = kesk_ioctl(audio_fd, SNDCTL_DSP_SETFMT, &answer);
    if ((r < 0 || answer != ao_data.format) && ao_data.format == AF_FORMAT_AC3) {
      ql_msg(MSGT_AO, MSGL_WARN, "[AO OSS] Can't set audio device %s to AC3 output, trying S16...\n", dsp);
      ao_data.format = AF_FORMAT_S16_LE;
      continue;
    }
    ao_data.format = answer;
    break;
  }
  ql_msg(MSGT_AO, MSGL_V, "audio_setup: sample format: %s (requested: %s)\n",
         audio_out_format_name(ao_data.format), audio_out_format_name(format));

  ao_data.channels = channels;
  if (format != AF_FORMAT_AC3) {
    if (ao_data.channels > 2) {
      int answer = ao_data.channels;
      // More than two channels must be granted exactly, or init fails.
      if (kesk_ioctl(audio_fd, SNDCTL_DSP_CHANNELS, &answer) < 0 || answer != channels) {
        ql_msg(MSGT_AO, MSGL_ERR, "[AO OSS] audio_setup: Failed to set audio device to %d channels.\n", channels);
        kesk_close(audio_fd);
        audio_fd = -1;
        return 0;
      }
    } else {
      // SNDCTL_DSP_STEREO takes 0 for mono and 1 for stereo: 2 channels send 1, and the device's
      // answer plus one is the count kept.
      int stereo = ao_data.channels - 1;
      if (kesk_ioctl(audio_fd, SNDCTL_DSP_STEREO, &stereo) < 0) {
        ql_msg(MSGT_AO, MSGL_ERR, "[AO OSS] audio_setup: Failed to set audio device to %d channels.\n",
               ao_data.channels);
        kesk_close(audio_fd);
        audio_fd = -1;
        return 0;
      }
      ao_data.channels = stereo + 1;
    }
    ql_msg(MSGT_AO, MSGL_V, "audio_setup: using %d channels (requested: %d)\n", ao_data.channels, channels);

    ao_data.sample_rate = rate;
    // The result is not checked; whatever rate the device writes back is what ao_data keeps.
    kesk_ioctl(audio_fd, SNDCTL_DSP_SPEED, &ao_data.sample_rate);
    ql_msg(MSGT_AO, MSGL_V, "audio_setup: using %d Hz samplerate (requested: %d)\n", ao_data.sample_rate, rate);
  }

  if (kesk_ioctl(audio_fd, SNDCTL_DSP_GETOSPACE, &zz) >= 0) {
    ql_msg(MSGT_AO, MSGL_V, "audio_setup: frags: %3d/%d  (%d bytes/frag)  free: %6d\n", zz.fragments,
           zz.fragstotal, zz.fragsize, zz.bytes);
    // The free bytes count as the buffer size only while it is still unmeasured (-1); an earlier
    // value is kept.
    if (ao_data.buffer_size == -1) ao_data.buffer_size = zz.bytes;
    ao_data.outburst = zz.fragsize;
  } else {
    ql_msg(MSGT_AO, MSGL_WARN, "[AO OSS] audio_setup: driver doesn't support SNDCTL_DSP_GETOSPACE :-(\n");
    int blksize = 0;
    if (kesk_ioctl(audio_fd, SNDCTL_DSP_GETBLKSIZE, &blksize) >= 0) {
      ao_data.outburst = blksize;
      ql_msg(MSGT_AO, MSGL_V, "audio_setup: %d bytes/frag (GETBLKSIZE)\n", ao_data.outburst);
    } else {
      // Neither query worked, so outburst stays as it was (512 before the first init).
      ql_msg(MSGT_AO, MSGL_V, "audio_setup: %d bytes/frag (config.h)\n", ao_data.outburst);
    }
  }

  if (ao_data.buffer_size == -1) {
    // Measure the device buffer by filling it with silence.
    int size = ao_data.outburst > 0 ? ao_data.outburst : 512;
    unsigned char* silence = static_cast<unsigned char*>(malloc(size));
    if (silence) audio_out_fill_silence(silence, size);
    ao_data.buffer_size = 0;
    // Stops at 0x40000 bytes, when select no longer reports the device writable, or on a failed or
    // empty write; with 4096-byte blocks that is at most 64 writes.
    while (silence && ao_data.buffer_size < 0x40000 && writable_now()) {
      ssize_t n = kesk_write(audio_fd, silence, size);
      if (n <= 0) break;
      ao_data.buffer_size += n;
    }
    free(silence);
    // Nothing written means no measurement: the size goes back to -1 and init fails with the
    // device closed.
    if (ao_data.buffer_size == 0) {
      ql_msg(MSGT_AO, MSGL_ERR,
             "[AO OSS]\n   ***  Your audio driver DOES NOT support select()  ***\n"
             " Recompile Quellix with #undef HAVE_AUDIO_SELECT in config.h !\n\n");
      ao_data.buffer_size = -1;
      kesk_close(audio_fd);
      audio_fd = -1;
      return 0;
    }
  }

  // Trims outburst to whole frames and derives the byte rate: stereo S16 gives 4-byte frames, so
  // 4098 becomes 4096, and 44100 Hz gives 176400 bytes per second.
  int frame = ao_data.channels * device_sample_bytes(ao_data.format);
  if (frame > 0) ao_data.outburst -= ao_data.outburst % frame;
  ao_data.bytes_per_sec = ao_data.sample_rate * frame;
  printf("ao_data_buffer size = %d, 262144/o_bps = %f\n\n\n", ao_data.buffer_size,
         ao_data.bytes_per_sec ? 262144.0 / ao_data.bytes_per_sec : 0.0);
  return 1;
}

static void uninit(int immediate) {
  if (audio_fd == -1) return;
  // RESET drops the queued samples and SYNC waits until they are played; a second call finds the
  // device closed and does nothing.
  kesk_ioctl(audio_fd, immediate ? SNDCTL_DSP_RESET : SNDCTL_DSP_SYNC, nullptr);
  kesk_close(audio_fd);
  audio_fd = -1;
}

static void reset() {
  if (audio_fd != -1) kesk_ioctl(audio_fd, SNDCTL_DSP_RESET, nullptr);
}

static void audio_pause() { uninit(1); }

static void audio_resume() { reset(); }

// get_space (audio thread) and get_delay (audio and video threads) each ask
// the card into a record of their own, so that neither sees the other's
// answer half written.
static int get_space() {
  audio_buf_info info;
  if (kesk_ioctl(audio_fd, SNDCTL_DSP_GETOSPACE, &info) >= 0) {
    int space = info.fragments * info.fragsize;
    // The space is capped at 65536 bytes in whole fragments: 30 fragments of 3000 bytes give
    // 90000, cut to 65536 / 3000 * 3000 = 63000.
    if (space > 65536 && info.fragsize > 0) space = 65536 / info.fragsize * info.fragsize;
    return space;
  }
  // Without the query, one block is offered when select reports the device writable, else none.
  return writable_now() ? ao_data.outburst : 0;
}

static int play(void* data, int len, int flags) {
  if (ao_data.outburst <= 0) return 0;
  // Only whole blocks are written: with a 4096-byte outburst, 10000 bytes become 8192, and
  // anything under 4096 becomes a zero-byte write.
  len -= len % ao_data.outburst;
  return int(kesk_write(audio_fd, data, len));
}

static float get_delay() {
  // A closed card says nothing about what the card can answer.
  if (audio_fd < 0 || ao_data.bytes_per_sec <= 0) return 0.0f;
  // Bytes still queued over the byte rate: 88200 bytes at 176400 bytes per second is 0.5 s.
  if (audio_delay_method == 2) {
    int queued = 0;
    if (kesk_ioctl(audio_fd, SNDCTL_DSP_GETODELAY, &queued) >= 0)
      return float(queued) / float(ao_data.bytes_per_sec);
    audio_delay_method = 1;
  }
  if (audio_delay_method == 1) {
    audio_buf_info info;
    // Method 1 counts the buffer size minus the free bytes as queued.
    if (kesk_ioctl(audio_fd, SNDCTL_DSP_GETOSPACE, &info) >= 0)
      return float(ao_data.buffer_size - info.bytes) / float(ao_data.bytes_per_sec);
    audio_delay_method = 0;
  }
  // Method 0 assumes the whole buffer is queued.
  return float(ao_data.buffer_size) / float(ao_data.bytes_per_sec);
}

extern const AudioOutDriver audio_out_oss = {
    &info, control, init, uninit, reset, get_space, play, get_delay, audio_pause, audio_resume,
};
