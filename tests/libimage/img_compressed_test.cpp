// Compressed frames (".gz", ".bz2"): inflated in memory into the same
// readers, one member or stream or several; broken streams refused with the
// library's reason; inflating stopped at the bound the frame's header sets.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "compressed_copies.h"
#include "diffgen/diffgen.h"
#include "file_bytes.h"
#include "libimage/img.h"
#include "libimage/img_ptr.h"
#include "temp_dir.h"

namespace {

struct frame_file {
  std::string name;  // with the format's own suffix
  std::string bytes;
};

// Each frame is written by its generator and read back from disk, so the tests work on file bytes
// they can compress, cut or alter. The SMV frame has to stay first, because the broken-stream test
// takes element 0 as its SMV source.
std::vector<frame_file> generated_frames(const temp_dir& dir) {
  diffgen::pattern p;
  p.nslow = p.nfast = 1200;  // a size MAR300 knows
  p.max_spots = 50;
  const diffgen::image img = diffgen::make_pattern(p);
  diffgen::write_smv(dir.file("g.img"), img, p, diffgen::smv_layout{});
  diffgen::write_mar345(dir.file("g.mar2300"), img, p, false);
  diffgen::write_mar300(dir.file("g.mar"), img, p, false, false);
  return {{"g.img", read_file(dir.file("g.img"))},
          {"g.mar2300", read_file(dir.file("g.mar2300"))},
          {"g.mar", read_file(dir.file("g.mar"))}};
}

// Everything img_read gives, as one string: the reason, the extents, the
// tags, the pixels and the mask.
std::string read_all(const std::string& path) {
  const img_ptr handle = make_img();
  img_object* img = handle.get();
  std::string all = std::to_string(img_read(img, path.c_str())) + img_error(img) + "\n";
  all += std::to_string(img->size[0]) + "x" + std::to_string(img->size[1]) + "\n";
  // Tags go in by slot, so a copy whose tags come out in another order compares unequal as well.
  for (int slot = 0; slot < img_get_tags(img); ++slot) {
    all += std::string(img->tag[slot].name) + "=" + img->tag[slot].text + "\n";
  }
  // Widening the first extent makes the whole product a std::size_t. The count serves both arrays:
  // sizeof(int) bytes per pixel for the image, one byte per pixel for the mask.
  const std::size_t count = static_cast<std::size_t>(img->size[0]) * img->size[1];
  if (img->image) all.append(reinterpret_cast<const char*>(img->image), count * sizeof(int));
  if (img->mask) all.append(reinterpret_cast<const char*>(img->mask), count);
  return all;
}

// Reads a file that must be refused with code 1 and no pixel buffer. The checks are EXPECT because
// ASSERT cannot be used in a function that returns a value. The reason is copied into the returned
// string before the handle goes out of scope.
std::string reason_of(const std::string& path) {
  const img_ptr img = make_img();
  EXPECT_EQ(img_read(img.get(), path.c_str()), 1);
  EXPECT_EQ(img->image, nullptr);
  return img_error(img.get());
}

TEST(ImgReadCompressed, CopiesReadExactlyAsThePlainFrame) {
  temp_dir dir;
  std::vector<frame_file> frames = generated_frames(dir);
  const std::string cbf =
      std::string(TAVRIK_REAL_DATA_DIR) + "/pilatus6m_x06sa_run2_1_00148.cbf";
  std::string cbf_bytes = read_file(cbf);
  // Without the real frame the test still runs on the generated ones, so it prints a note instead
  // of skipping.
  if (cbf_bytes.empty()) {
    std::printf("real CBF frame not at %s: its compressed copies are not tried\n", cbf.c_str());
  } else {
    frames.push_back({"real.cbf", cbf_bytes});
  }
  // The part count stands in every row because a call through a function pointer cannot use a
  // default argument. The upper-case suffix checks that the format is recognised whatever its
  // case.
  const struct {
    const char* suffix;
    std::string (*compress)(const std::string&, int);
    int parts;
  } copies[] = {{".gz", compressed_copies::gzip, 1},
                {".GZ", compressed_copies::gzip, 3},
                {".bz2", compressed_copies::bzip2, 1},
                {".bz2", compressed_copies::bzip2, 4}};
  for (const frame_file& frame : frames) {
    const std::string plain = dir.file(frame.name);
    write_file(plain, frame.bytes);
    const std::string expected = read_all(plain);
    // Code 0 followed at once by the newline means success with an empty reason. Without this
    // check, a plain frame and its copy failing alike would pass as equal.
    ASSERT_EQ(expected.substr(0, 2), "0\n") << frame.name;
    for (const auto& copy : copies) {
      SCOPED_TRACE(frame.name + copy.suffix + " in " + std::to_string(copy.parts) + " parts");
      const std::string path = plain + copy.suffix;
      write_file(path, copy.compress(frame.bytes, copy.parts));
      // A plain comparison keeps a failure from printing both strings: 1200 x 1200 pixels of 4
      // bytes are already 5760000 bytes.
      EXPECT_TRUE(read_all(path) == expected);
    }
  }
}

TEST(ImgReadCompressed, BrokenStreamsAreRefusedWithTheirReason) {
  temp_dir dir;
  const std::string smv = generated_frames(dir)[0].bytes;
  const std::string gz = compressed_copies::gzip(smv);
  const std::string bz2 = compressed_copies::bzip2(smv);
  std::string gz_flipped = gz;
  // XOR with a nonzero value is sure to change the byte and keeps the length, and the middle
  // position leaves the stream's opening signature intact.
  gz_flipped[gz.size() / 2] = static_cast<char>(gz_flipped[gz.size() / 2] ^ 0x55);
  std::string bz2_flipped = bz2;
  bz2_flipped[bz2.size() / 2] = static_cast<char>(bz2_flipped[bz2.size() / 2] ^ 0x55);
  // Has to exist before the table below is built, since the last row calls reason_of on it for its
  // expected text.
  write_file(dir.file("cut.img"), smv.substr(0, 1000));
  // A gzip member ends with a 4-byte CRC and a 4-byte length, so dropping 4 bytes leaves the
  // compressed data whole and still has to be refused. Bytes after a complete member are taken as
  // the header of the next one.
  const struct {
    const char* name;
    std::string bytes;
    std::string reason;  // the whole reason, or its start when it ends in "..."
  } cases[] = {
      {"x.img.gz", gz.substr(0, gz.size() / 2),
       "truncated: the gzip data end inside a member, after ..."},
      {"x.img.gz", gz.substr(0, gz.size() - 4), "truncated: the gzip data end inside a member..."},
      {"x.img.gz", gz_flipped, "corrupt: gzip data: ..."},
      {"x.img.gz", smv, "corrupt: gzip data: incorrect header check"},
      {"x.img.gz", gz + "trailing", "corrupt: gzip data: incorrect header check"},
      {"x.img.gz", "", "truncated: the compressed file is empty or cannot be read"},
      {"x.img.bz2", bz2.substr(0, bz2.size() / 2),
       "truncated: the bzip2 data end inside a stream, after ..."},
      {"x.img.bz2", bz2_flipped, "corrupt: bzip2 data: ..."},
      {"x.img.bz2", gz, "corrupt: bzip2 data: not bzip2 data (BZ_DATA_ERROR_MAGIC)"},
      // Whole streams of a frame cut short: the reader's own reason.
      {"x.img.bz2", compressed_copies::bzip2(smv.substr(0, 1000)), reason_of(dir.file("cut.img"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + (" expecting " + c.reason));
    write_file(dir.file(c.name), c.bytes);
    const std::string reason = reason_of(dir.file(c.name));
    // Without "..." find gives npos and substr keeps the whole text, so the match is exact. For
    // "corrupt: gzip data: ..." it gives 20, and only the first 20 characters are compared.
    const std::size_t dots = c.reason.find("...");
    EXPECT_EQ(reason.substr(0, dots), c.reason.substr(0, dots)) << reason;
  }
}

// On Linux ru_maxrss is in KiB. It is the high-water mark of the whole process, so it never falls
// and includes whatever ran earlier.
long peak_resident_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(ImgReadCompressed, InflatingStopsAtWhatTheHeaderAllows) {
  temp_dir dir;
  // 4 MiB of zeros take a few hundred bytes: a thousand such streams or
  // members inflate to 4 GiB.
  const std::string zeros(4 << 20, '\0');
  // The header describes 16 x 16 pixels of 2 bytes, 512 bytes after a 512-byte header. The 4 MiB
  // of zeros in the first stream already go far past these 1024 bytes.
  std::string header =
      "{\nHEADER_BYTES=512;\nDIM=2;\nBYTE_ORDER=little_endian;\nTYPE=unsigned_short;\n"
      "SIZE1=16;\nSIZE2=16;\n}";
  header.resize(512, ' ');
  std::string bz2_bomb = compressed_copies::bzip2(header + zeros);
  std::string gz_bomb = compressed_copies::gzip(zeros);
  const std::string bz2_zeros = compressed_copies::bzip2(zeros);
  const std::string gz_zeros = compressed_copies::gzip(zeros);
  // Appending one compressed block 1024 times adds 4 GiB of inflated data without the test ever
  // holding it.
  for (int k = 0; k < 1024; ++k) {
    bz2_bomb += bz2_zeros;
    gz_bomb += gz_zeros;
  }
  const struct {
    const char* name;
    const std::string& bytes;
    std::string reason;
  } cases[] = {
      {"small.img.bz2", bz2_bomb, "corrupt: inflates past ..."},
      // No known header in its first bytes: nothing to read further for.
      {"nothing.img.gz", gz_bomb, "not a known image format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.file(c.name), c.bytes);
    const std::string reason = reason_of(dir.file(c.name));
    const std::size_t dots = c.reason.find("...");
    EXPECT_EQ(reason.substr(0, dots), c.reason.substr(0, dots)) << reason;
  }
  // The limit is 512 MiB, an eighth of what either file inflates to, which leaves room for the
  // test's own buffers. It is checked after both reads so that the peak covers them.
  EXPECT_LT(peak_resident_kib(), 512 * 1024) << "inflating went on past the cap";
}

}  // namespace
