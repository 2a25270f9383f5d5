#include "tests/demux/kit/fixtures.h"

#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/demux/avi/avi_fixture.h"
#include "tests/demux/fli/fli_writer.h"
#include "tests/demux/kit/bytes.h"
#include "tests/demux/lmlm4/lmlm4_writer.h"
#include "tests/demux/nsv/nsv_writer.h"
#include "tests/demux/nuv/nuv_writer.h"
#include "tests/demux/ogg/ogm_writer.h"
#include "tests/demux/pva/pva_writer.h"
#include "tests/demux/ra/ra_writer.h"
#include "tests/demux/ty/ty_writer.h"
#include "tests/demux/vivo/vivo_writer.h"
#include "tests/support/media.h"

namespace {

struct Fixture {
  const char* name;
  Bytes (*write)();
};

const Fixture kFixtures[] = {
    {"fixture-nsv.nsv", [] { return nsv_fixture::write_nsv(nsv_fixture::Clip{}).file; }},
    {"fixture-nuv.nuv", [] { return nuv_fixture::write_nuv(nuv_fixture::Rec{}); }},
    {"fixture-ra.ra",
     [] { return ra_fixture::ra_v4(ra_fixture::frames_144(300), {"Tones", "Kesk", "", ""}, "lpcJ", 8000, 1, 20); }},
    {"fixture-vivo.viv", [] { return vivo_fixture::write_vivo(vivo_fixture::kHeader).file; }},
    {"fixture-fli.flc",
     [] {
       fli_fixture::Anim a;
       a.w = 96, a.h = 64, a.frames = 30;
       return fli_fixture::write_anim(a);
     }},
    {"fixture-pva.pva", [] { return pva_fixture::write_pva(2000); }},
    {"fixture-lmlm4.lmlm4", [] { return write_capture(0).bytes; }},
    {"fixture-ty.ty", [] { return ty_fixture::write_ty().file; }},
    // An OpenDML AVI (its super indexes and a second RIFF part), which
    // ffmpeg writes only past a gigabyte: a small AVI of ffmpeg's reshaped.
    {"fixture-odml.avi",
     [] {
       FixAvi avi;
       const std::string part = std::string(KESK_BUILD_DIR) + "/media/fixture-odml.avi.part-" + std::to_string(getpid());
       FixOptions options;
       options.odml_split = 8;
       if (!fix_read(test_media("robust-xvid-mp3-0.4s-64x48.avi"), &avi) || !fix_write(part, avi, options)) return Bytes();
       Bytes bytes = file_bytes(part);
       unlink(part.c_str());
       return bytes;
     }},
    {"fixture-ogm.ogg",
     [] {
       const std::string file = ogm_fixture::write_ogm();
       return Bytes(file.begin(), file.end());
     }},
    // The recording's first chunk of records alone, cut after the records
    // that fit in 60000 bytes: an input of a fuzzer's length that still
    // holds pictures and sound (a whole chunk is 128 KiB).
    {"fixture-ty-short.ty",
     [] {
       const Bytes file = ty_fixture::write_ty().file;
       const unsigned char* c = file.data() + ty_fixture::kChunk;  // after the part header
       const size_t n = c[0];
       size_t k = 0, data = 0;
       auto size_of = [&](size_t i) {
         const unsigned char* h = c + 4 + 16 * i;
         return (h[0] & 0x80) ? size_t(0) : size_t(h[0]) << 12 | size_t(h[1]) << 4 | size_t(h[2]) >> 4;
       };
       while (k < n && 4 + 16 * (k + 1) + data + size_of(k) <= 60000) data += size_of(k++);
       Bytes out(c, c + 4 + 16 * k);
       out[0] = (unsigned char)k;
       const unsigned char* records = c + 4 + 16 * n;
       out.insert(out.end(), records, records + data);
       return out;
     }},
};

}  // namespace

bool is_demux_fixture(const std::string& name) {
  for (const Fixture& f : kFixtures)
    if (name == f.name) return true;
  return false;
}

std::string demux_fixture(const std::string& name) {
  for (const Fixture& f : kFixtures) {
    if (name != f.name) continue;
    const std::string dir = std::string(KESK_BUILD_DIR) + "/media";
    const std::string path = dir + "/" + name;
    if (access(path.c_str(), R_OK) == 0) return path;
    const Bytes bytes = f.write();
    if (bytes.empty()) break;
    // Written aside and renamed, so that tests running at once never read
    // half a file.
    const std::string part = path + "." + std::to_string(getpid());
    test_run("mkdir -p '" + dir + "'");
    if (write_bytes(part, bytes).empty() || rename(part.c_str(), path.c_str()) != 0) break;
    return path;
  }
  ADD_FAILURE() << "no demux fixture '" << name << "' could be written";
  return {};
}
