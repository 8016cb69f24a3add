// Worker processes and shards: whatever the number of workers, a run writes
// what one process writes; a worker that dies fails only its image; shards
// together give the unsharded rows.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "batch_run.h"
#include "diffgen/diffgen.h"
#include "e2e_support.h"

namespace fs = std::filesystem;

namespace {

// The mixed list: SMV and MAR345 images, a file of no known format, a
// missing one, one too small to analyse.
const std::vector<std::string> mixed_list = {"a_001.img", "bad.img",  "m_001.img", "tiny.img",
                                             "b_001.img", "gone.img", "c_001.img"};

void write_mixed_images(const temp_dir& dir) {
  for (const auto& [name, seed] :
       {std::pair{"a_001.img", 21u}, {"b_001.img", 22u}, {"c_001.img", 23u}}) {
    diffgen::pattern p = small_pattern(seed);
    p.nslow = p.nfast = 420;
    p.max_spots = 120;
    ASSERT_TRUE(write_pattern(dir.file(name), p));
  }
  diffgen::pattern plate = small_pattern(24);
  plate.nslow = plate.nfast = 500;
  ASSERT_TRUE(
      diffgen::write_mar345(dir.file("m_001.img"), diffgen::make_pattern(plate), plate, false));
  diffgen::pattern tiny = small_pattern(25);
  tiny.nslow = tiny.nfast = 90;
  ASSERT_TRUE(write_pattern(dir.file("tiny.img"), tiny));
  write_file(dir.file("bad.img"), "{\nHEADER_BYTES=512;\n");
}

// Every file in the folder, by name, with the rows' times taken out.
std::map<std::string, std::string> folder_contents(const temp_dir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    std::string bytes = read_file(entry.path().string());
    if (name == "rows.jsonl") {
      std::string rows;
      for (auto row : json_rows(bytes)) {
        // The last key first: this json's ordered map shifts keys on erase.
        row.erase("finished_at");
        row.erase("seconds");
        rows += row.dump() + "\n";
      }
      bytes = rows;
    }
    files[name] = bytes;
  }
  return files;
}

struct jobs_run {
  batch_run run;
  std::map<std::string, std::string> files;
};

jobs_run run_with_jobs(const std::string& jobs, const std::vector<std::string>& extra = {}) {
  temp_dir dir;
  temp_dir scratch;
  write_mixed_images(dir);
  std::vector<std::string> args = {"--jobs", jobs,  "-kb",     "1",      "-k8",
                                   "1",      "-k9", "all.txt", "--json", "rows.jsonl"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), mixed_list.begin(), mixed_list.end());
  jobs_run result;
  result.run = run_batch_command(dir.path().string(), args, scratch);
  result.files = folder_contents(dir);
  return result;
}

TEST(Jobs, AnyNumberOfWorkersWritesWhatOneProcessWrites) {
  const jobs_run one = run_with_jobs("1");
  EXPECT_EQ(one.run.status, 2);
  EXPECT_NE(one.files.at("all.txt").size(), 0u);
  EXPECT_EQ(json_rows(one.files.at("rows.jsonl")).size(), mixed_list.size());
  for (const char* jobs : {"2", "0"}) {
    SCOPED_TRACE(jobs);
    const jobs_run many = run_with_jobs(jobs);
    EXPECT_EQ(many.run.status, one.run.status);
    EXPECT_EQ(many.run.out, one.run.out);
    EXPECT_EQ(many.run.err, one.run.err);
    ASSERT_EQ(many.files.size(), one.files.size());
    for (const auto& [name, bytes] : one.files) {
      SCOPED_TRACE(name);
      ASSERT_EQ(many.files.count(name), 1u);
      EXPECT_TRUE(many.files.at(name) == bytes);
    }
  }
}

// A worker that crashes, or hangs past --frame-timeout, on one image is
// ended and replaced: that image fails, naming why, and every other image
// gets the row one process gives it.
TEST(Jobs, AWorkerThatDiesOrHangsFailsOnlyItsImage) {
  const jobs_run one = run_with_jobs("1");
  struct failure_case {
    const char* hook;
    std::vector<std::string> extra;
    const char* message;
  };
  const failure_case cases[] = {
      {"TAVRIK_TEST_ABORT_ON", {}, "worker process ended by signal 6 (Aborted)"},
      {"TAVRIK_TEST_HANG_ON", {"--frame-timeout", "2"}, "timed out"},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.hook);
    setenv(c.hook, "m_001.img", 1);
    const jobs_run two = run_with_jobs("2", c.extra);
    unsetenv(c.hook);
    EXPECT_EQ(two.run.status, 2);
    const auto expected = json_rows(one.files.at("rows.jsonl"));
    const auto got = json_rows(two.files.at("rows.jsonl"));
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      SCOPED_TRACE(k);
      if (got[k]["file"] != "m_001.img") {
        EXPECT_EQ(got[k], expected[k]);
        continue;
      }
      EXPECT_EQ(got[k]["status"], "failed");
      EXPECT_EQ(got[k]["message"], c.message);
      EXPECT_TRUE(got[k]["spots"].is_null());
    }
    EXPECT_NE(two.run.err.find(std::string("tavrik: m_001.img: ") + c.message), std::string::npos);
    EXPECT_EQ(two.files.count("m_001.log"), 0u);
    EXPECT_EQ(two.files.count("c_001.log"), 1u);
  }
}

TEST(Jobs, ShardsTogetherGiveTheUnshardedRows) {
  const auto unsharded = json_rows(run_with_jobs("1").files.at("rows.jsonl"));
  std::map<std::size_t, nlohmann::ordered_json> merged;
  for (const char* shard : {"0/3", "1/3", "2/3"}) {
    SCOPED_TRACE(shard);
    const jobs_run part = run_with_jobs("1", {"--shard", shard});
    const std::size_t k = static_cast<std::size_t>(shard[0] - '0');
    for (const auto& row : json_rows(part.files.at("rows.jsonl"))) {
      const auto index = row["index"].get<std::size_t>();
      EXPECT_EQ(index % 3, k);
      EXPECT_EQ(row["total"], mixed_list.size());
      EXPECT_EQ(merged.count(index), 0u);
      merged[index] = row;
    }
  }
  ASSERT_EQ(merged.size(), unsharded.size());
  for (std::size_t k = 0; k < unsharded.size(); ++k) EXPECT_EQ(merged[k], unsharded[k]);
}

}  // namespace
