// tavrik-merge on hand-made shard files: the merged rows keep their text and
// list order, the common spot file is the images' lists end to end, and a set
// that is not whole is refused with the faulty positions named.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "run_command.h"
#include "temp_dir.h"

namespace {

command_result run_merge(const temp_dir& folder, const std::vector<std::string>& args) {
  return run_program_in(folder.path().string(), TAVRIK_MERGE_BIN, args);
}

// A row as the driver writes it, keys in their fixed order, with the spot
// list output_spots (JSON text) among its outputs ("" for none). The numbers are written
// as no JSON library would print them ("2.50", "1E2"), so that a merge that
// parses and prints rows again is seen.
std::string row(int index, int total, const std::string& status,
                const std::string& output_spots = "") {
  const std::string stem = "out/img_" + std::to_string(index);
  std::string outputs = "\"" + stem + ".log\"";
  if (!output_spots.empty()) outputs += ",\"" + output_spots + "\"";
  return "{\"file\":\"img_" + std::to_string(index) +
         ".img\",\"frame\":null,\"index\":" + std::to_string(index) +
         ",\"total\":" + std::to_string(total) + ",\"status\":\"" + status +
         "\",\"resolution_1\":2.50,\"ice_ring_max_strength\":1E2,\"outputs\":[" + outputs +
         "],\"output_errors\":[],\"seconds\":0.25}";
}

std::string own_spot_list(int index) { return "out/img_" + std::to_string(index) + ".spot.txt"; }

std::string lines(const std::vector<std::string>& rows) {
  std::string text;
  for (const auto& r : rows) text += r + "\n";
  return text;
}

class merge_test : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory(dir_.path() / "out"); }

  void write(const std::string& name, const std::string& bytes) {
    write_file(dir_.file(name), bytes);
  }
  std::string read(const std::string& name) const { return read_file(dir_.file(name)); }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir_.path() / name); }

  temp_dir dir_;
};

// Seven images in three shards taken modulo 3, as 'tavrik --shard K/3' takes
// them; image 4 was unreadable and image 5's spot list is empty. The merged
// rows name the common spot file where the shards named their own lists, as a
// single run with -k9 does.
TEST_F(merge_test, rows_in_list_order_and_spot_lists_end_to_end) {
  std::vector<std::string> rows;
  std::vector<std::string> single_run_rows;
  std::string spots;
  for (int i = 0; i < 7; ++i) {
    const bool read = i != 4;
    rows.push_back(row(i, 7, read ? "ok" : "unreadable", read ? own_spot_list(i) : ""));
    // The common file's name with its quotes escaped, as JSON writes it.
    single_run_rows.push_back(
        row(i, 7, read ? "ok" : "unreadable", read ? "all \\\"s\\\".txt" : ""));
    if (!read) continue;
    const std::string list = i == 5 ? "" : "   list of image " + std::to_string(i) + "\n";
    write(own_spot_list(i), list);
    spots += list;
  }
  write("shard_0.jsonl", lines({rows[0], rows[3], rows[6]}));
  write("shard_1.jsonl", lines({rows[1], rows[4]}));
  write("shard_2.jsonl", lines({rows[2], rows[5]}));

  // The shards in any order give the same files; without --spots the rows
  // are left as they are.
  const std::vector<std::string> shards = {"shard_2.jsonl", "shard_0.jsonl", "shard_1.jsonl"};
  std::vector<std::string> args = {"-o", "merged.jsonl"};
  args.insert(args.end(), shards.begin(), shards.end());
  command_result result = run_merge(dir_, args);
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(read("merged.jsonl"), lines(rows));

  args.insert(args.begin() + 2, {"--spots", "all \"s\".txt"});
  result = run_merge(dir_, args);
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(read("merged.jsonl"), lines(single_run_rows));
  EXPECT_EQ(read("all \"s\".txt"), spots);
}

// A shard of a list shorter than the number of shards has no row; blank lines
// are no rows either.
TEST_F(merge_test, empty_shards_and_blank_lines_add_nothing) {
  write("shard_0.jsonl", lines({row(0, 2, "ok"), ""}));
  write("shard_1.jsonl", lines({row(1, 2, "ok")}));
  write("shard_2.jsonl", "");
  const command_result result =
      run_merge(dir_, {"-o", "merged.jsonl", "shard_0.jsonl", "shard_1.jsonl", "shard_2.jsonl"});
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(read("merged.jsonl"), lines({row(0, 2, "ok"), row(1, 2, "ok")}));
}

struct faulty_set {
  const char* name;
  std::vector<std::string> shard_0;
  std::vector<std::string> shard_1;
  std::vector<const char*> expected;  // parts of the messages
};

// Each set is refused with exit status 1, the faults named, nothing written.
TEST_F(merge_test, sets_that_are_not_whole_are_refused) {
  const std::vector<faulty_set> sets = {
      {"a middle position missing",
       {row(0, 5, "ok"), row(4, 5, "ok")},
       {row(1, 5, "ok")},
       {"positions 2 to 3 of 0..4 are missing"}},
      {"the last shard missing, seen from the total",
       {row(0, 4, "ok"), row(2, 4, "ok")},
       {row(1, 4, "ok")},
       {"position 3 of 0..3 is missing"}},
      {"a position twice",
       {row(0, 2, "ok"), row(1, 2, "ok")},
       {row(1, 2, "failed")},
       {"position 1 appears 2 times: shard_0.jsonl line 2, shard_1.jsonl line 1"}},
      {"totals that disagree",
       {row(0, 2, "ok")},
       {row(1, 3, "ok")},
       {"disagree on the number of images: 2 (shard_0.jsonl line 1), 3 (shard_1.jsonl line 1)"}},
      {"a position beyond the list",
       {row(0, 1, "ok")},
       {row(1, 1, "ok")},
       {"shard_1.jsonl line 1: position 1 is beyond the list of 1"}},
      {"a torn last line",
       {row(0, 2, "ok"), row(1, 2, "ok").substr(0, 40)},
       {},
       {"shard_0.jsonl line 2: not a JSON object"}},
      {"a row without its position",
       {row(0, 1, "ok"), "{\"file\":\"x.img\",\"index\":\"1\",\"total\":2}"},
       {},
       {"shard_0.jsonl line 2: no whole numbers \"index\" >= 0 and \"total\" >= 1"}},
      {"no rows at all", {}, {}, {"nothing to merge"}},
  };
  for (const faulty_set& set : sets) {
    SCOPED_TRACE(set.name);
    write("shard_0.jsonl", lines(set.shard_0));
    write("shard_1.jsonl", lines(set.shard_1));
    const command_result result =
        run_merge(dir_, {"-o", "merged.jsonl", "shard_0.jsonl", "shard_1.jsonl"});
    EXPECT_EQ(result.status, 1);
    for (const char* part : set.expected)
      EXPECT_NE(result.out.find(part), std::string::npos) << result.out;
    EXPECT_FALSE(exists("merged.jsonl"));
  }
}

// A shard file that is not there is named, and the positions it would have
// held are named too.
TEST_F(merge_test, an_unreadable_shard_file_is_named_with_its_positions) {
  write("shard_0.jsonl", lines({row(0, 2, "ok")}));
  const command_result result =
      run_merge(dir_, {"-o", "merged.jsonl", "shard_0.jsonl", "shard_1.jsonl"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("cannot read shard_1.jsonl: No such file"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("position 1 of 0..1 is missing"), std::string::npos) << result.out;
  EXPECT_FALSE(exists("merged.jsonl"));
}

TEST_F(merge_test, a_spot_list_that_is_gone_is_named) {
  write("shard_0.jsonl", lines({row(0, 1, "ok", own_spot_list(0))}));
  const command_result result =
      run_merge(dir_, {"-o", "merged.jsonl", "--spots", "all.spot.txt", "shard_0.jsonl"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("cannot read the spot list out/img_0.spot.txt (shard_0.jsonl line 1)"),
            std::string::npos)
      << result.out;
}

TEST_F(merge_test, usage_faults) {
  write("shard_0.jsonl", lines({row(0, 1, "ok")}));
  const std::vector<std::vector<std::string>> calls = {
      {"shard_0.jsonl"}, {"-o", "merged.jsonl"}, {"-o"}, {"--bogus", "-o", "m", "shard_0.jsonl"}};
  for (const auto& args : calls) {
    SCOPED_TRACE(args.front());
    const command_result result = run_merge(dir_, args);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("Usage: tavrik-merge"), std::string::npos) << result.out;
  }
}

}  // namespace
