// img_read's reasons for files it cannot read: the file itself (missing,
// unreadable, no ordinary file), no known format, and a format recognised
// by its reader but truncated or corrupt.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "diffgen/diffgen.h"
#include "file_bytes.h"
#include "libimage/img.h"
#include "libimage/img_ptr.h"
#include "temp_dir.h"

namespace {

// Returns the reason as a std::string, copied before the object that supplied it is destroyed on
// return. Each use also checks that the failed read left no pixel buffer.
std::string error_after_read(const std::string& path) {
  const img_ptr img = make_img();
  EXPECT_EQ(img_read(img.get(), path.c_str()), 1);
  EXPECT_EQ(img->image, nullptr);
  return img_error(img.get());
}

std::string generated(const temp_dir& dir, const std::string& format) {
  diffgen::pattern p;
  // The sizes set the byte counts quoted in the reasons below: 64 * 64 two-byte pixels are 8192
  // bytes for SMV, 1200 * 1200 are 2880000 for MAR300.
  p.nslow = p.nfast = format == "mar300" ? 1200 : 64;
  p.max_spots = 20;
  const diffgen::image img = diffgen::make_pattern(p);
  const std::string path = dir.file("whole." + format);
  if (format == "mar345") diffgen::write_mar345(path, img, p, false);
  if (format == "mar300") diffgen::write_mar300(path, img, p, false, false);
  if (format == "smv") diffgen::write_smv(path, img, p, diffgen::smv_layout{});
  return read_file(path);
}

TEST(ImgRead, EveryFailureSaysWhy) {
  temp_dir dir;
  const std::string smv = generated(dir, "smv");
  const std::string mar345 = generated(dir, "mar345");
  const std::string mar300 = generated(dir, "mar300");
  struct failing {
    const char* name;
    std::string contents;
    std::string reason;  // the whole reason, or its start when it ends in "..."
  };
  // The counts follow from the cuts. 1000 bytes of SMV less a 512-byte header leave 488; the
  // MAR300 file keeps 7200 bytes, of which 2400 are header and 4800 pixels. The 29 bytes are the
  // length of the short header text itself.
  const failing cases[] = {
      {"empty file", "", "not a known image format"},
      {"text", "hello, world\n", "not a known image format"},
      {"SMV cut in the pixels", smv.substr(0, 1000),
       "truncated: header claims 8192 bytes of pixels, file holds 488"},
      {"SMV header without its closing brace", smv.substr(0, 60), "truncated: the header ends..."},
      {"SMV header longer than the file", "{\nHEADER_BYTES=4096;\nDIM=2;\n}",
       "truncated: header claims 4096 bytes of header, file holds 29"},
      {"SMV without TYPE",
       "{\nHEADER_BYTES=64;\nBYTE_ORDER=little_endian;\nSIZE1=1;\nSIZE2=1;\n}" +
           std::string(64, ' '),
       "corrupt: the header has no TYPE"},
      {"MAR345 cut in the packed pixels", mar345.substr(0, mar345.size() - 40),
       "truncated: packed pixels end..."},
      {"MAR345 without its packed-data line",
       mar345.substr(0, 64) + std::string(mar345.size() - 64, 'x'),
       "corrupt: no \"CCP4 packed image\" line"},
      {"MAR300 cut after the header", mar300.substr(0, 2400 * 3),
       "truncated: header claims 2880000 bytes of pixels, file holds 4800"},
  };
  for (const failing& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("case.img");
    write_file(path, c.contents);
    const std::string reason = error_after_read(path);
    // A reason ending in "..." is compared up to the dots, because the rest depends on the
    // generated file. On a mismatch the full reason is printed.
    const std::size_t dots = c.reason.find("...");
    if (dots == std::string::npos) {
      EXPECT_EQ(reason, c.reason);
    } else {
      EXPECT_EQ(reason.substr(0, dots), c.reason.substr(0, dots)) << reason;
    }
  }
}

TEST(ImgRead, FilesThatCannotBeReadAtAll) {
  temp_dir dir;
  EXPECT_EQ(error_after_read(dir.file("missing.img")), "not found");
  EXPECT_EQ(error_after_read(dir.file("missing/inner.img")), "not found");
  EXPECT_EQ(error_after_read(dir.path().string()), "not an ordinary file");
  EXPECT_EQ(error_after_read("/dev/null"), "not an ordinary file");

  const std::string locked = dir.file("locked.img");
  write_file(locked, "{\nHEADER_BYTES=512;\n}");
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  // Mode 0 stops an ordinary user but not root, so the direct check holds for the former and root
  // goes on to the child process below.
  if (geteuid() != 0) {
    EXPECT_EQ(error_after_read(locked), "not readable (permission denied)");
    return;
  }
  // Root reads files whatever their mode: read as an unprivileged user in a
  // child process, which can search the folder but not read the file.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  // Giving up root cannot be undone within a process, so a child does it and the test process
  // keeps its rights for the tests that follow.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once the user is no longer root, the process may not change its group
    // any more.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const img_ptr img = make_img();
    const bool refused = img_read(img.get(), locked.c_str()) == 1 &&
                         std::string(img_error(img.get())) == "not readable (permission denied)";
    // _exit ends the child without running destructors or GoogleTest's own reporting, which belong
    // to the parent. The verdict travels in the exit status: 0 for the expected refusal, 1 for any
    // other outcome.
    _exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status to compare, so this is settled first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the user could not be changed";
}

TEST(ImgRead, ForeignFrameNamedImgIsNoKnownFormat) {
  const std::string path = std::string(TAVRIK_REAL_DATA_DIR) + "/b191_1_9_1.img";
  // Opening the file first tells absent test data from a failing reader; without this, a machine
  // lacking the frames would get "not found" and fail instead of skipping.
  if (std::FILE* probe = std::fopen(path.c_str(), "rb")) {
    std::fclose(probe);
  } else {
    GTEST_SKIP() << "real detector frames are not at " << TAVRIK_REAL_DATA_DIR;
  }
  EXPECT_EQ(error_after_read(path), "not a known image format");
}

TEST(ImgRead, SuccessLeavesNoReason) {
  temp_dir dir;
  const std::string path = dir.file("good.img");
  write_file(path, generated(dir, "smv"));
  const img_ptr img = make_img();
  // The failed read comes first so that a reason is stored; the successful read on the same object
  // must then clear it.
  ASSERT_EQ(img_read(img.get(), (path + ".missing").c_str()), 1);
  ASSERT_EQ(img_read(img.get(), path.c_str()), 0);
  EXPECT_STREQ(img_error(img.get()), "");
}

}  // namespace
