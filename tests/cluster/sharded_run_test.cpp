// Real shards: 'tavrik --shard K/3' over a mixed list, merged by
// tavrik-merge, against one unsharded run of the same list with a common spot
// file; the positions of a shard left out, named; and a file name that is not
// UTF-8 carried through shards, merge and report.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "diffgen/diffgen.h"
#include "file_bytes.h"
#include <nlohmann/json.hpp>
#include "results/row_file_names.h"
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

// The link to the marked picture of row `position` in the report page at
// `html`, resolved as a browser does: percent-decoded, from the page's folder.
std::filesystem::path linked_picture(const std::string& html, std::size_t position) {
  const std::string page = read_file(html);
  const std::string open = "<script type=\"application/json\" id=\"tavrik-data\">";
  const std::size_t begin = page.find(open);
  if (begin == std::string::npos) return {};
  const std::size_t data = begin + open.size();
  const nlohmann::json parsed =
      nlohmann::json::parse(page.substr(data, page.find("</script>", data) - data), nullptr, false);
  if (parsed.is_discarded()) return {};
  const nlohmann::json& link = parsed["columns"]["picture"][position];
  std::string relative;
  if (!link.is_string() || !percent_decoded_name(link.get<std::string>(), relative)) return {};
  return std::filesystem::path(html).parent_path() / relative;
}

// The hex of each row's file name as Python's json module reads the rows.
std::string python_file_names(const temp_dir& folder, const std::string& rows) {
  const std::string script =
      "import json, sys, urllib.parse\n"
      "for line in open(sys.argv[1], encoding='utf-8'):\n"
      "    f = json.loads(line)['file']\n"
      "    name = f.encode() if isinstance(f, str) else "
      "urllib.parse.unquote_to_bytes(f['percent_encoded'])\n"
      "    print(name.hex())\n";
  return run_in(folder, "python3", {"-c", script, rows}).out;
}

std::string hex_of(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// A name holding the byte 0xff, between an ASCII and a UTF-8 one: two shards
// merged with --spots give the rows and the common spot file of one run, the
// name comes back whole to Python's json module, and the report's link to its
// marked picture resolves to the file.
TEST(sharded_names, a_name_that_is_not_utf8_is_merged_and_linked) {
  const std::vector<std::string> names = {"a_1.img", "bad\xffname_2.img",
                                          "caf\xc3\xa9_3.img"};
  temp_dir single;
  temp_dir sharded;
  for (const temp_dir* folder : {&single, &sharded}) {
    std::filesystem::create_directory(folder->path() / "out");
    for (std::size_t k = 0; k < names.size(); ++k) {
      const diffgen::pattern p = small_frame(static_cast<unsigned>(k) + 1, 256);
      ASSERT_TRUE(diffgen::write_smv(folder->file(names[k]), diffgen::make_pattern(p), p, {}));
    }
  }
  std::vector<std::string> args = {"--outdir", "out", "--json", "all.jsonl",
                                   "-k8",      "1",   "-k9",    "spots.txt"};
  args.insert(args.end(), names.begin(), names.end());
  ASSERT_EQ(run_in(single, TAVRIK_BIN, args).status, 0);
  for (int k = 0; k < 2; ++k) {
    std::vector<std::string> shard = {"--shard", std::to_string(k) + "/2", "--outdir", "out",
                                      "--json",  "shard_" + std::to_string(k) + ".jsonl",
                                      "-k8",     "1"};
    shard.insert(shard.end(), names.begin(), names.end());
    ASSERT_EQ(run_in(sharded, TAVRIK_BIN, shard).status, 0);
  }
  const command_result merged =
      run_in(sharded, TAVRIK_MERGE_BIN,
             {"-o", "merged.jsonl", "--spots", "spots.txt", "shard_1.jsonl", "shard_0.jsonl"});
  ASSERT_EQ(merged.status, 0) << merged.out;

  const std::string rows = read_file(sharded.file("merged.jsonl"));
  EXPECT_EQ(without_seconds(rows), without_seconds(read_file(single.file("all.jsonl"))));
  EXPECT_NE(rows.find(R"({"file":{"percent_encoded":"bad%FFname_2.img"},)"), std::string::npos)
      << rows;
  EXPECT_NE(rows.find("{\"file\":\"caf\xc3\xa9_3.img\","), std::string::npos) << rows;
  const std::string spots = read_file(single.file("spots.txt"));
  EXPECT_NE(spots.find(read_file(sharded.file("out/bad\xffname_2.spot.txt"))), std::string::npos);
  EXPECT_EQ(read_file(sharded.file("spots.txt")), spots);

  if (access("/usr/bin/python3", X_OK) == 0) {
    EXPECT_EQ(python_file_names(sharded, "merged.jsonl"),
              hex_of(names[0]) + "\n" + hex_of(names[1]) + "\n" + hex_of(names[2]) + "\n");
  } else {
    std::cout << "python3 not installed: the rows were not read with Python's json module\n";
  }

  std::filesystem::create_directory(sharded.path() / "site");
  const command_result report =
      run_in(sharded, TAVRIK_REPORT_BIN, {"-o", "site/report.html", "merged.jsonl"});
  ASSERT_EQ(report.status, 0) << report.out;
  const std::filesystem::path picture = linked_picture(sharded.file("site/report.html"), 1);
  std::error_code error;
  EXPECT_TRUE(std::filesystem::equivalent(picture, sharded.path() / "out/bad\xffname_2.spot.jpg",
                                          error))
      << picture << " " << error.message();
}

}  // namespace
