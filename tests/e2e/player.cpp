/*
 * Helpers that run quellix in a throwaway console root and turn what it recorded into values the
 * tests can compare. play_movie lays out /mnt/sd/movies and a common.ini, then run_quellix writes
 * the input script, runs the player from the build folder under a kill timeout and reads the
 * recording back. reference_frames and reference_sound have ffmpeg decode the same movie to raw
 * rgb24 or stereo S16 in a scratch folder. matched_frames pairs each recorded picture with its
 * closest reference by coarse_distance and keeps it only when the full PSNR reaches 20. The other
 * functions build input script lines or summarise output, frame lists and silence for checks and
 * failure messages.
 */
#include "tests/e2e/player.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tests/support/media.h"

namespace {

// Sum of squared differences on every fourth row and column: enough to
// tell the frames of a moving test picture apart, at a sixteenth of the
// cost of the full comparison.
double coarse_distance(const Image& a, const Image& b) {
  double sse = 0;
  // On a 320 x 240 image this visits 80 x 60 points with 3 channels each, so 14400 terms are
  // summed.
  for (int y = 0; y < a.height; y += 4)
    for (int x = 0; x < a.width; x += 4)
      for (int c = 0; c < 3; ++c) {
        const double d = double(a.at(x, y)[c]) - double(b.at(x, y)[c]);
        sse += d * d;
      }
  return sse;
}

// With no '/' in the path, rfind gives npos and npos + 1 wraps to 0, so the whole path comes back.
std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  // The search resumes after the whole match, so overlapping occurrences count once: "aa" in "aaa"
  // gives 1.
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

std::string input_press(int ms, int button) {
  // input_press(3000, 18) gives "3000 press 18\n3040 release 18\n".
  return std::to_string(ms) + " press " + std::to_string(button) + "\n" + std::to_string(ms + 40) + " release " +
         std::to_string(button) + "\n";
}

std::string input_key(int ms, char k) { return std::to_string(ms) + " key " + k + "\n"; }

std::string started_movies(const std::string& output) {
  std::string names;
  const std::string mark = "play file name : ";
  for (size_t at = output.find(mark); at != std::string::npos; at = output.find(mark, at + 1)) {
    // When the last mark has no newline after it, end is npos and substr takes the rest of the
    // output.
    const size_t end = output.find('\n', at);
    const std::string path = output.substr(at + mark.size(), end - at - mark.size());
    names += (names.empty() ? "" : " ") + base_name(path);
  }
  return names;
}

std::string output_tail(const std::string& output) {
  // Output of 4000 characters or fewer is returned whole.
  return output.substr(output.size() > 4000 ? output.size() - 4000 : 0);
}

Image picture_before(const PlayRun& run, int ms) {
  Image im;
  const RecordedPicture* last = nullptr;
  for (const RecordedPicture& p : run.rec.pictures)
    if (p.ms < ms) last = &p;
  if (!last || !read_ppm(run.rec.dir + "/" + last->file, im)) ADD_FAILURE() << "no picture before " << ms << " ms";
  return im;
}

void run_quellix(PlayRun& run, const std::string& args, const std::string& input, const std::string& env,
                 int limit_s) {
  test_run("mkdir -p '" + run.root + "/usr/kesk' '" + run.root + "/rec'");
  std::ofstream(run.root + "/input") << input;
  // Started from the build folder, where the player finds its pictures.
  const std::string command = "cd '" + std::string(KESK_BUILD_DIR) + "' && env KESK_ROOT='" + run.root +
                              "' KESK_RECORD='" + run.root + "/rec' KESK_INPUT='" + run.root + "/input' " + env +
                              " timeout -s KILL " + std::to_string(limit_s) + " '" + KESK_BUILD_DIR + "/quellix' " +
                              args + " >'" + run.root + "/output' 2>&1";
  run.status = test_run(command);
  // timeout -s KILL makes the shell report 128 + 9 = 137 for a killed player; it is mapped to 124
  // so that a cut-off run has one status.
  if (run.status == 128 + 9) run.status = 124;
  run.output = read_file(run.root + "/output");
  std::string error;
  // The recording is read even after a failed or killed run, so rec holds whatever was recorded up
  // to then.
  EXPECT_TRUE(read_recording(run.root + "/rec", run.rec, &error)) << error;
}

PlayRun play_movie(const std::string& tag, const std::string& movie, const std::string& input, const std::string& env,
                   int limit_s, const std::vector<std::string>& others) {
  PlayRun run;
  run.root = test_temp_dir("e2e-" + tag);
  const std::string movies = run.root + "/mnt/sd/movies";
  test_run("mkdir -p '" + movies + "' '" + run.root + "/usr/kesk'");
  // The others are copied before the movie, so a file of the same name among them is overwritten
  // by the movie.
  for (const std::string& m : others) test_run("cp '" + m + "' '" + movies + "/'");
  const std::string path = movies + "/" + base_name(movie);
  test_run("cp '" + movie + "' '" + path + "'");
  // At full volume the mixer hands the sound on unchanged.
  std::ofstream(run.root + "/usr/kesk/common.ini") << "[sound]\nvolume = 100\n";
  run_quellix(run, "'" + path + "'", input, env, limit_s);
  return run;
}

std::vector<Image> reference_frames(const std::string& movie, const std::string& scratch, int width, int height) {
  // A 176 x 144 movie is centred at left (320 - 176) / 2 = 72, top (240 - 144) / 2 = 48.
  return reference_frames(movie, scratch, {width, height, (320 - width) / 2, (240 - height) / 2, 320, 240});
}

std::vector<Image> reference_frames(const std::string& movie, const std::string& scratch, const Placement& at) {
  const std::string raw = scratch + "/reference.rgb";
  const std::string size = std::to_string(at.width) + ":" + std::to_string(at.height);
  const std::string area = std::to_string(at.area_width) + ":" + std::to_string(at.area_height) + ":" +
                           std::to_string(at.left) + ":" + std::to_string(at.top);
  // Every picture decoded, once: a frame rate kept constant would repeat
  // or drop some (DivX's packed B-frames carry no time of their own).
  test_run("ffmpeg -nostdin -v error -y -i '" + movie + "' -fps_mode passthrough -vf scale=" + size +
           ":flags=bicubic,format=rgb24,pad=" + area + ":black -f rawvideo '" + raw + "'");
  const std::string bytes = read_file(raw);
  const size_t bytes_per_frame = size_t(at.area_width) * at.area_height * 3;
  // At 320 x 240 a frame is 230400 bytes; a trailing partial frame is dropped by the integer
  // division.
  std::vector<Image> frames(bytes.size() / bytes_per_frame);
  for (size_t i = 0; i < frames.size(); ++i) {
    frames[i].width = at.area_width;
    frames[i].height = at.area_height;
    frames[i].rgb.assign(bytes.begin() + long(i * bytes_per_frame), bytes.begin() + long((i + 1) * bytes_per_frame));
  }
  return frames;
}

std::vector<int16_t> reference_sound(const std::string& movie, const std::string& scratch, int rate) {
  const std::string raw = scratch + "/reference.s16";
  // Forced to interleaved stereo at the recorded rate, so sample frame f sits at index 2f, as in
  // the recording.
  test_run("ffmpeg -nostdin -v error -y -i '" + movie + "' -vn -ac 2 -ar " + std::to_string(rate) +
           " -f s16le '" + raw + "'");
  const std::string bytes = read_file(raw);
  std::vector<int16_t> samples(bytes.size() / 2);
  memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

std::vector<int> recorded_frame_codes(const Recording& rec) {
  std::vector<int> codes;
  for (const RecordedPicture& p : rec.pictures) {
    Image im;
    // An unreadable picture still gets -1, so codes stay index for index with rec.pictures.
    codes.push_back(read_ppm(rec.dir + "/" + p.file, im) ? frame_code(im) : -1);
  }
  return codes;
}

std::vector<int> matched_frames(const Recording& rec, const std::vector<Image>& refs, std::vector<double>* quality,
                                std::vector<int>* at_ms) {
  std::vector<int> shown;
  for (const RecordedPicture& p : rec.pictures) {
    Image im;
    const int width = refs.empty() ? 320 : refs[0].width, height = refs.empty() ? 240 : refs[0].height;
    if (!read_ppm(rec.dir + "/" + p.file, im) || im.width != width || im.height != height) {
      ADD_FAILURE() << "unreadable or wrongly sized picture " << p.file;
      continue;
    }
    size_t best = 0;
    double best_d = 1e300;
    for (size_t i = 0; i < refs.size(); ++i) {
      const double d = coarse_distance(im, refs[i]);
      if (d < best_d) best_d = d, best = i;
    }
    // With no references, the loop stops at the first readable 320 x 240 picture and nothing is
    // returned.
    if (refs.empty()) break;
    const double q = psnr(im.rgb.data(), refs[best].rgb.data(), im.rgb.size());
    // Below 20 dB the picture shows no frame (a loading or stopped screen) and is left out without
    // a failure; the coarse match only picks the candidate.
    if (q < 20) continue;
    shown.push_back(int(best));
    if (quality) quality->push_back(q);
    if (at_ms) at_ms->push_back(p.ms);
  }
  return shown;
}

std::string frame_gaps(const std::vector<int>& shown) {
  std::string out;
  for (size_t i = 1; i < shown.size(); ++i) {
    for (int f = shown[i - 1] + 1; f < shown[i]; ++f) out += "frame " + std::to_string(f) + " missing; ";
    // A repeat or a step back is reported as "frame N after M".
    if (shown[i] <= shown[i - 1]) out += "frame " + std::to_string(shown[i]) + " after " + std::to_string(shown[i - 1]) + "; ";
  }
  return out;
}

size_t silent_from(const RecordedSound& sound, double from_ms, double run_ms) {
  const size_t ch = size_t(std::max(sound.channels, 1));
  const size_t frames = sound.samples.size() / ch;
  // At 44100 Hz the default 20 ms needs 882 silent sample frames; at least one is always needed.
  const size_t need = size_t(std::max(1.0, run_ms * sound.rate / 1000.0));
  // Console time is turned into a sample frame relative to when the sound started; times before it
  // clamp to frame 0.
  size_t f = size_t(std::max(0.0, (from_ms - sound.ms) * sound.rate / 1000.0)), quiet = 0;
  for (; f < frames; ++f) {
    bool silent = true;
    for (size_t c = 0; c < ch; ++c) silent = silent && sound.samples[f * ch + c] == 0;
    quiet = silent ? quiet + 1 : 0;
    // quiet reaches need at frame f, so the silent run began at f + 1 - need.
    if (quiet == need) return f + 1 - need;
  }
  // When the sound never stays silent long enough, one past its last sample frame is returned.
  return frames;
}
