// Real shards: 'tavrik --shard K/3' over a mixed list, merged by
// tavrik-merge, against one unsharded run of the same list with a common spot
// file; and the positions of a shard left out, named.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "diffgen/diffgen.h"
#include "file_bytes.h"
#include "run_command.h"
#include "temp_dir.h"

namespace {

command_result run_in(const temp_dir& folder, const char* program,
                      const std::vector<std::string>& args) {
  return run_program_in(folder.path().string(), program, args);
}

// Each line without its "seconds", the last key: the one thing a merge keeps
// from the shards that differs from a single run.
std::string without_seconds(const std::string& rows) {
  std::string kept;
  for (const std::string& line : split_lines(rows)) {
    kept += line.substr(0, line.rfind(",\"seconds\":")) + "}\n";
  }
  return kept;
}

diffgen::pattern small_frame(unsigned seed, int size) {
  diffgen::pattern p;
  p.nslow = size;
  p.nfast = size;
  p.seed = seed;
  p.distance = 150.0 * size / 2048;
  p.fade_resolution = 2.2;
  p.ice_rings = {3.669};
  p.saturated_spots = 1;
  p.max_spots = 200;
  return p;
}

// Seven images: SMV frames, a MAR345 frame, a file no reader takes and an
// image too small to analyse, so that rows of every kind and images without
// a spot list sit between the others.
std::vector<std::string> mixed_list(const temp_dir& dir) {
  std::vector<std::string> images;
  const auto add_smv = [&](const std::string& name, const diffgen::pattern& p) {
    images.push_back(dir.file(name));
    EXPECT_TRUE(diffgen::write_smv(images.back(), diffgen::make_pattern(p), p, {}));
  };
  add_smv("a_1.img", small_frame(1, 256));
  add_smv("a_2.img", small_frame(2, 256));
  images.push_back(dir.file("broken.img"));
  write_file(images.back(), "{\nHEADER_BYTES=512;\nSIZE1=256;\n}");
  const diffgen::pattern mar = small_frame(3, 256);
  images.push_back(dir.file("m_3.img"));
  EXPECT_TRUE(diffgen::write_mar345(images.back(), diffgen::make_pattern(mar), mar, false));
  add_smv("tiny.img", small_frame(4, 100));
  add_smv("a_5.img", small_frame(5, 256));
  add_smv("a_6.img", small_frame(6, 256));
  return images;
}

class sharded_run : public ::testing::Test {
 protected:
  void SetUp() override {
    images_ = mixed_list(data_);
    std::filesystem::create_directory(single_.path() / "out");
    std::filesystem::create_directory(sharded_.path() / "out");
    std::vector<std::string> args = {"--outdir", "out", "--json", "all.jsonl",
                                     "-k8",      "1",   "-k9",    "spots.txt"};
    args.insert(args.end(), images_.begin(), images_.end());
    single_status_ = run_in(single_, TAVRIK_BIN, args).status;
    for (int k = 0; k < 3; ++k) {
      std::vector<std::string> shard = {"--shard",  std::to_string(k) + "/3",
                                        "--outdir", "out",
                                        "--json",   "shard_" + std::to_string(k) + ".jsonl",
                                        "-k8",      "1"};
      shard.insert(shard.end(), images_.begin(), images_.end());
      run_in(sharded_, TAVRIK_BIN, shard);
    }
  }

  temp_dir data_;
  temp_dir single_;
  temp_dir sharded_;
  std::vector<std::string> images_;
  int single_status_ = -1;
};

TEST_F(sharded_run, three_shards_merge_into_the_single_run) {
  ASSERT_NE(single_status_, -1);
  const command_result merged = run_in(sharded_, TAVRIK_MERGE_BIN,
                                       {"-o", "merged.jsonl", "--spots", "spots.txt",
                                        "shard_2.jsonl", "shard_0.jsonl", "shard_1.jsonl"});
  ASSERT_EQ(merged.status, 0) << merged.out;
  const std::string single_rows = read_file(single_.file("all.jsonl"));
  ASSERT_EQ(split_lines(single_rows).size(), images_.size());
  EXPECT_EQ(without_seconds(read_file(sharded_.file("merged.jsonl"))),
            without_seconds(single_rows));
  const std::string spots = read_file(single_.file("spots.txt"));
  EXPECT_FALSE(spots.empty());
  EXPECT_EQ(read_file(sharded_.file("spots.txt")), spots);
}

// Shard 2 of 3 holds positions 2 and 5; the merge names both and writes nothing.
TEST_F(sharded_run, a_missing_shard_is_named_by_its_positions) {
  const command_result merged =
      run_in(sharded_, TAVRIK_MERGE_BIN, {"-o", "merged.jsonl", "shard_0.jsonl", "shard_1.jsonl"});
  EXPECT_EQ(merged.status, 1);
  EXPECT_NE(merged.out.find("position 2 of 0..6 is missing"), std::string::npos) << merged.out;
  EXPECT_NE(merged.out.find("position 5 of 0..6 is missing"), std::string::npos) << merged.out;
  EXPECT_FALSE(std::filesystem::exists(sharded_.path() / "merged.jsonl"));
}

}  // namespace
