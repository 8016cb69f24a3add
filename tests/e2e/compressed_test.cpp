// Real frames under the names they have in a data set: the MAR345 plate as
// the scanner names it, and compressed copies (.gz, .bz2; one member or
// stream or several) of a CBF, an SMV and a MAR345 frame, which give the
// verdicts and logs of the plain files; broken copies are read failures
// with their reason.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "compressed_copies.h"
#include "file_bytes.h"
#include "run_command.h"
#include "temp_dir.h"

namespace {

const char* const real_frames[] = {"pilatus6m_x06sa_run2_1_00148.cbf",
                                   "adsc_q1_test_protein.img", "example.mar2300"};

std::string real_path(const std::string& name) {
  return std::string(TAVRIK_REAL_DATA_DIR) + "/" + name;
}

bool real_frames_present() {
  for (const char* name : real_frames) {
    if (!std::filesystem::exists(real_path(name))) return false;
  }
  return true;
}

// The verdict lines of a run's output, in order.
std::vector<std::string> verdicts(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("  #Spot:", 0) == 0) lines.push_back(line);
  }
  return lines;
}

// A log less its first line, which names the image as it was given.
std::string log_body(const std::string& path, const std::string& first_line) {
  const std::string log = read_file(path);
  const std::size_t newline = log.find('\n');
  EXPECT_EQ(log.substr(0, newline), first_line) << path;
  return newline == std::string::npos ? "" : log.substr(newline + 1);
}

std::string stem_of(const std::string& name) {
  return name.substr(0, name.rfind('.'));
}

TEST(CompressedFrames, CopiesGiveTheVerdictsAndLogsOfThePlainFrames) {
  if (!real_frames_present()) {
    GTEST_SKIP() << "real detector frames are not at " << TAVRIK_REAL_DATA_DIR;
  }
  temp_dir dir;
  // The plain frames where they are, products into a folder of their own;
  // the MAR345 plate is taken under the name the scanner gives it.
  const std::string plain = dir.file("plain");
  std::filesystem::create_directory(plain);
  std::vector<std::string> args = {"--outdir", plain};
  for (const char* name : real_frames) args.push_back(real_path(name));
  const command_result plain_run = run_tavrik(args);
  ASSERT_EQ(plain_run.status, 0) << plain_run.out;
  const std::vector<std::string> expected = verdicts(plain_run.out);
  ASSERT_EQ(expected.size(), 3u) << plain_run.out;

  const struct {
    const char* folder;
    const char* suffix;
    std::string (*compress)(const std::string&, int);
    int parts;
  } copies[] = {{"gz", ".gz", compressed_copies::gzip, 1},
                {"gz_members", ".gz", compressed_copies::gzip, 3},
                {"bz2", ".bz2", compressed_copies::bzip2, 1},
                {"bz2_streams", ".bz2", compressed_copies::bzip2, 3}};
  for (const auto& copy : copies) {
    SCOPED_TRACE(copy.folder);
    const std::string folder = dir.file(copy.folder);
    std::filesystem::create_directory(folder);
    std::vector<std::string> names;
    for (const char* name : real_frames) {
      names.push_back(name + std::string(copy.suffix));
      write_file(folder + "/" + names.back(), copy.compress(read_file(real_path(name)), copy.parts));
    }
    const command_result run = run_program_in(folder, TAVRIK_BIN, names);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(verdicts(run.out), expected) << run.out;
    for (std::size_t k = 0; k < names.size(); ++k) {
      const std::string stem = stem_of(real_frames[k]);
      EXPECT_EQ(log_body(folder + "/" + stem + ".log", names[k]),
                log_body(plain + "/" + stem + ".log", real_path(real_frames[k])))
          << names[k];
    }
  }
}

TEST(CompressedFrames, BrokenCopiesAreReadFailuresWithTheirReason) {
  if (!real_frames_present()) {
    GTEST_SKIP() << "real detector frames are not at " << TAVRIK_REAL_DATA_DIR;
  }
  temp_dir dir;
  const std::string cbf = compressed_copies::gzip(read_file(real_path(real_frames[0])));
  write_file(dir.file("cut.cbf.gz"), cbf.substr(0, cbf.size() / 3));
  // A 16 x 16 frame followed by 256 MiB of zeros, in a few kilobytes.
  std::string header =
      "{\nHEADER_BYTES=512;\nDIM=2;\nBYTE_ORDER=little_endian;\nTYPE=unsigned_short;\n"
      "SIZE1=16;\nSIZE2=16;\n}";
  header.resize(512 + 512, ' ');
  const std::string zeros = compressed_copies::bzip2(std::string(4 << 20, '\0'));
  std::string bomb = compressed_copies::bzip2(header);
  for (int k = 0; k < 64; ++k) bomb += zeros;
  write_file(dir.file("small.img.bz2"), bomb);

  const command_result run =
      run_program_in(dir.path().string(), TAVRIK_BIN, {"cut.cbf.gz", "small.img.bz2"});
  EXPECT_NE(run.out.find("tavrik: cut.cbf.gz: truncated: the gzip data end inside a member"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("tavrik: small.img.bz2: corrupt: inflates past "), std::string::npos)
      << run.out;
  EXPECT_TRUE(verdicts(run.out).empty()) << run.out;
}

}  // namespace
