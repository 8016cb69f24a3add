// Hostile and out-of-limit images: every bad file gets its "!! " line, the
// run goes on, a good image after them is processed completely, and the
// exit status stays 0.

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "run_command.h"
#include "temp_dir.h"

namespace {

// An SMV file of unsigned 16-bit little-endian pixels with the given header
// pairs after HEADER_BYTES; `pixel(i, j)` gives the values.
std::string smv_file(int nslow, int nfast, const std::string& pairs,
                     const std::function<int(int, int)>& pixel) {
  std::string header = "{\nHEADER_BYTES=  512;\nDIM=2;\nBYTE_ORDER=little_endian;\n"
                       "TYPE=unsigned_short;\nSIZE1=" + std::to_string(nfast) +
                       ";\nSIZE2=" + std::to_string(nslow) + ";\n" + pairs + "}\n";
  header.resize(512, ' ');
  std::string data;
  data.reserve(static_cast<std::size_t>(nslow) * nfast * 2);
  for (int i = 0; i < nslow; ++i) {
    for (int j = 0; j < nfast; ++j) {
      const int v = pixel(i, j);
      data += static_cast<char>(v & 0xff);
      data += static_cast<char>((v >> 8) & 0xff);
    }
  }
  return header + data;
}

const std::string good_geometry =
    "PIXEL_SIZE=0.1;\nDISTANCE=100;\nWAVELENGTH=1.0;\nBEAM_CENTER_X=%X;\nBEAM_CENTER_Y=%Y;\n"
    "OSC_START=0;\nOSC_RANGE=1;\n";

// Geometry pairs with the beam at the image centre unless given.
std::string geometry(int nslow, int nfast, double beam_x = -1, double beam_y = -1) {
  std::string g = good_geometry;
  const double bx = beam_x >= 0 || beam_x < -0.5 ? beam_x : nslow * 0.05;
  const double by = beam_y >= 0 || beam_y < -0.5 ? beam_y : nfast * 0.05;
  g.replace(g.find("%X"), 2, std::to_string(bx));
  g.replace(g.find("%Y"), 2, std::to_string(by));
  return g;
}

int noise(int i, int j) {
  std::uint32_t h = static_cast<std::uint32_t>(i) * 2654435761u ^ static_cast<std::uint32_t>(j) * 40503u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return 90 + static_cast<int>(h % 21);
}

std::string replace_once(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

struct hostile_case {
  std::string name;
  std::string bytes;
  std::string expected_line;  // the "!! " line, or "" when the image is processed
};

const char* const read_failure = "!! Failed in reading image file.";

std::vector<hostile_case> smv_cases() {
  std::string random_bytes;
  std::uint32_t state = 12345;
  for (int k = 0; k < 4096; ++k) {
    state = state * 1664525u + 1013904223u;
    random_bytes += static_cast<char>(state >> 24);
  }
  const std::string valid = smv_file(200, 200, geometry(200, 200), noise);
  std::string no_brace = "{\nHEADER_BYTES=512;\nDIM=2;\nBYTE_ORDER=little_endian;\n";
  no_brace.resize(2000, ' ');
  const std::string too_small = "!! Image of ";
  return {
      {"empty.img", "", read_failure},
      {"random.img", random_bytes, read_failure},
      {"text.img", "This is a plain text file,\nnot a detector image.\n", read_failure},
      {"no_brace.img", no_brace, read_failure},
      {"bytes_not_first.img", replace_once(valid, "{\nHEADER_BYTES=  512;\nDIM=2;\n",
                                           "{\nDIM=2;\nHEADER_BYTES=  512;\n"),
       read_failure},
      {"huge_header.img", replace_once(valid, "HEADER_BYTES=  512", "HEADER_BYTES=2000000000"),
       read_failure},
      {"huge_claim.img",
       replace_once(replace_once(valid, "SIZE1=200", "SIZE1=100000"), "SIZE2=200", "SIZE2=100000")
           .substr(0, 1024),
       read_failure},
      {"negative_size.img", replace_once(valid, "SIZE1=200", "SIZE1=-200"), read_failure},
      {"one_byte_short.img", valid.substr(0, valid.size() - 1), read_failure},
      {"tiny_100.img", smv_file(100, 100, geometry(100, 100), noise), too_small},
      {"thin_1x4000.img", smv_file(1, 4000, geometry(1, 4000), noise), too_small},
      {"smallest_141.img", smv_file(141, 141, geometry(141, 141), noise), ""},
      {"zero_pixel.img",
       smv_file(200, 200, replace_once(geometry(200, 200), "PIXEL_SIZE=0.1", "PIXEL_SIZE=0"),
                noise),
       "!! Image header gives no usable pixel size. Image skipped."},
      {"zero_distance.img",
       smv_file(200, 200, replace_once(geometry(200, 200), "DISTANCE=100", "DISTANCE=0"), noise),
       "!! Image header gives no usable detector distance. Image skipped."},
      {"beam_outside.img", smv_file(200, 200, geometry(200, 200, -30.0, 55.0), noise), ""},
      {"constant.img", smv_file(300, 300, geometry(300, 300), [](int, int) { return 100; }), ""},
      {"zeros.img", smv_file(300, 300, geometry(300, 300), [](int, int) { return 0; }), ""},
  };
}

// MAR files from the generator, then damaged one way each.
std::vector<hostile_case> mar_cases(const temp_dir& dir) {
  diffgen::pattern p;
  p.nslow = p.nfast = 1200;
  p.distance = 100.0;
  p.saturated_spots = 2;
  p.max_spots = 100;
  const diffgen::image img = diffgen::make_pattern(p);
  std::vector<hostile_case> cases;
  const std::string mar345 = dir.file("source.mar345");
  if (diffgen::write_mar345(mar345, img, p, false)) {
    const std::string bytes = read_file(mar345);
    cases.push_back({"mar345_cut.img", bytes.substr(0, bytes.size() / 2), read_failure});
    const auto line = bytes.find("CCP4 packed image");
    const auto end = bytes.find('\n', line);
    if (line != std::string::npos && end != std::string::npos) {
      cases.push_back({"mar345_v2.img",
                       bytes.substr(0, line) + "CCP4 packed image V2, X: 1200, Y: 1200" +
                           bytes.substr(end),
                       read_failure});
    }
    // The first overflow record's address, at byte 4096, points past the image.
    std::string outside = bytes;
    const std::int32_t address = 1200 * 1200 + 7;
    if (outside.size() > 4100) {
      outside.replace(4096, 4, std::string(reinterpret_cast<const char*>(&address), 4));
      cases.push_back({"mar345_overflow_outside.img", outside, read_failure});
    }
  }
  const std::string mar300 = dir.file("source.mar300");
  if (diffgen::write_mar300(mar300, img, p, false, false)) {
    std::string bytes = read_file(mar300);
    const std::int32_t unknown = 1234;
    bytes.replace(0, 4, std::string(reinterpret_cast<const char*>(&unknown), 4));
    cases.push_back({"mar300_unknown_size.img", bytes, read_failure});
  }
  return cases;
}

TEST(HostileImages, EachBadFileIsReportedAndTheRunGoesOn) {
  temp_dir dir;
  std::vector<hostile_case> cases = smv_cases();
  for (auto& c : mar_cases(dir)) cases.push_back(std::move(c));
  EXPECT_GE(cases.size(), 20u);  // the MAR cases need the MAR writers

  std::vector<std::string> args;
  for (const auto& c : cases) {
    write_file(dir.file(c.name), c.bytes);
    args.push_back(dir.file(c.name));
  }
  const std::string good = dir.file("good_001.img");
  ASSERT_TRUE(write_pattern(good, small_pattern()));
  args.push_back(good);

  const command_result run = run_tavrik(args);
  ASSERT_EQ(run.status, 2) << run.out;  // every bad file counts
  const std::string& out = run.out;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    const std::string start = "Processing image file " + args[k] + " ......\n";
    const auto at = out.find(start);
    ASSERT_NE(at, std::string::npos);
    const auto next = out.find("Processing image file ", at + start.size());
    const std::string block = out.substr(at + start.size(), next - at - start.size());
    if (cases[k].expected_line.empty()) {
      EXPECT_NE(block.find("- Summarizing\n"), std::string::npos) << block;
    } else {
      EXPECT_EQ(block.rfind(cases[k].expected_line, 0), 0u) << block;
      EXPECT_EQ(block.find("- Summarizing"), std::string::npos) << block;
    }
  }
  // The good image after all of them is processed completely.
  const std::string good_block = out.substr(out.find("Processing image file " + good));
  EXPECT_NE(good_block.find("  #Spot: "), std::string::npos);
  EXPECT_NE(good_block.find("- Output original image in JPEG format as file "),
            std::string::npos);
}

// A generated CBF frame with module gaps, then damaged one way each: every
// damaged file gets the read-failure line on standard output and its reason
// on standard error, and the intact frame after them is analysed.
TEST(HostileImages, DamagedCbfFramesNameTheirReason) {
  temp_dir dir;
  diffgen::pattern p = small_pattern();
  p.pixel_size = 0.172;
  diffgen::image img = diffgen::make_pattern(p);
  diffgen::lay_module_gaps(img);
  const std::string good = dir.file("frame_00001.cbf");
  ASSERT_TRUE(diffgen::write_cbf(good, img, p, diffgen::cbf_layout{}));
  const std::string valid = read_file(good);
  const std::string marker = "\x0c\x1a\x04\xd5";
  const std::size_t data = valid.find(marker) + marker.size();
  std::string flipped = valid;
  flipped[data + 5000] = static_cast<char>(flipped[data + 5000] ^ 0x01);
  const struct {
    std::string name;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"no_marker.cbf", replace_once(valid, marker, "XXXX"), "corrupt: no binary section"},
      {"cut.cbf", valid.substr(0, data + 1000), "truncated: X-Binary-Size claims"},
      {"md5.cbf", flipped, "corrupt: MD5 of the binary section does not match Content-MD5"},
  };
  std::vector<std::string> args;
  for (const auto& c : cases) {
    write_file(dir.file(c.name), c.bytes);
    args.push_back(dir.file(c.name));
  }
  args.push_back(good);
  const command_result run = run_program_in(dir.path().string(), TAVRIK_BIN, args);
  EXPECT_EQ(run.status, 2) << run.out;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(run.out.find("tavrik: " + dir.file(c.name) + ": " + c.reason), std::string::npos)
        << run.out;
  }
  const std::string good_block = run.out.substr(run.out.find("Processing image file " + good));
  EXPECT_NE(good_block.find("  #Spot: "), std::string::npos) << good_block;
}

struct timed_run {
  command_result result;
  double seconds;  // processor time of the run, user and system
};

// User time only: the system time of these runs is mostly the kernel
// clearing fresh pages, which swings by seconds on a busy host.
double children_user_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6;
}

// Processor time rather than wall time: other tests run beside this one.
timed_run timed_tavrik(const std::vector<std::string>& args) {
  const double before = children_user_seconds();
  command_result result = run_tavrik(args);
  return {result, children_user_seconds() - before};
}

TEST(HostileImages, SaturatedEverywhereIsNotMuchSlowerThanANormalImage) {
  temp_dir dir;
  const int n = 3000;
  const std::string saturated = dir.file("saturated.img");
  write_file(saturated, smv_file(n, n, geometry(n, n), [](int, int) { return 65535; }));
  const std::string normal = dir.file("normal.img");
  write_file(normal, smv_file(n, n, geometry(n, n), noise));

  const timed_run normal_run = timed_tavrik({normal});
  EXPECT_EQ(normal_run.result.status, 0);
  const timed_run saturated_run = timed_tavrik({saturated});
  EXPECT_EQ(saturated_run.result.status, 0);
  // The whole image is one overloaded patch, and no pixel is left for a window.
  EXPECT_NE(saturated_run.result.out.find("MaxOverPatch: 8761600\n"), std::string::npos)
      << saturated_run.result.out;
  EXPECT_NE(saturated_run.result.out.find("!! No value below the display cut-off"),
            std::string::npos);
#if !defined(__SANITIZE_ADDRESS__)
  // Sanitizers slow allocation far more than arithmetic; the bound holds
  // for ordinary builds.
  EXPECT_LT(saturated_run.seconds, 10 * normal_run.seconds + 1.0);
#endif
}

}  // namespace
