// Stream messages in sealed memory files: a file passed over a local socket
// arrives as a descriptor of the receiver's own, closed on exec, with the
// same bytes; a file that is not sealed, or holds fewer or more bytes than
// its header says, is refused with its reason before anything maps past
// its end, and the frame it carries is unreadable.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "cli/userdata.h"
#include "gtest/gtest.h"
#include "sources/live/descriptor_passing.h"
#include "sources/live/message_file.h"
#include "sources/live/stream_frames.h"

namespace {

const std::string message_bytes = "a stream message of some bytes";

// A memory file holding `bytes`, sealed with `seals` only.
message_file memory_file(const std::string& bytes, int seals, std::uint64_t claimed_size) {
  const int fd = memfd_create("test-message", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  if (seals != 0) {
    EXPECT_EQ(fcntl(fd, F_ADD_SEALS, seals), 0);
  }
  return message_file(fd, claimed_size);
}

TEST(MessageFile, PassedOverASocketItArrivesWholeAndClosedOnExec) {
  std::string error;
  const message_file sent = message_file::hold(message_bytes.data(), message_bytes.size(), error);
  ASSERT_FALSE(sent.empty()) << error;
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  const char header[] = "header";
  ASSERT_TRUE(send_with_descriptor(ends[0], header, sizeof header, sent.fd()));
  char got[sizeof header] = {};
  int fd = -1;
  ASSERT_TRUE(receive_with_descriptor(ends[1], got, sizeof got, fd));
  EXPECT_STREQ(got, header);
  ASSERT_GE(fd, 0);
  EXPECT_NE(fd, sent.fd());
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  const message_file received(fd, message_bytes.size());
  message_view view;
  ASSERT_TRUE(view.map(received, error)) << error;
  EXPECT_EQ(std::string(static_cast<const char*>(view.data()), view.size()), message_bytes);
  std::string bytes;
  ASSERT_TRUE(read_message(received, bytes, error)) << error;
  EXPECT_EQ(bytes, message_bytes);
  // A header without a descriptor brings none.
  ASSERT_TRUE(send_with_descriptor(ends[0], header, sizeof header, -1));
  ASSERT_TRUE(receive_with_descriptor(ends[1], got, sizeof got, fd));
  EXPECT_EQ(fd, -1);
  close(ends[0]);
  close(ends[1]);
}

TEST(MessageFile, AFileThatCannotBeTrustedIsRefusedWithItsReason) {
  const int all = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
  const std::uint64_t size = message_bytes.size();
  struct untrusted_case {
    const char* what;
    int seals;
    std::uint64_t claimed;
    const char* reason;
  };
  const untrusted_case cases[] = {
      {"smaller than its header says", all, size + 4096,
       "the message's memory file holds 30 bytes, not the 4126 its header says"},
      {"larger than its header says", all, size - 1,
       "the message's memory file holds 30 bytes, not the 29 its header says"},
      {"not sealed", 0, size, "the message's memory file is not sealed"},
      {"free to shrink", F_SEAL_GROW | F_SEAL_WRITE, size, "the message's memory file is not sealed"},
  };
  userdata settings;
  for (const untrusted_case& c : cases) {
    SCOPED_TRACE(c.what);
    const message_file file = memory_file(message_bytes, c.seals, c.claimed);
    message_view view;
    std::string reason;
    EXPECT_FALSE(view.map(file, reason));
    EXPECT_EQ(reason, c.reason);
    std::string bytes;
    EXPECT_FALSE(read_message(file, bytes, reason));
    EXPECT_EQ(reason, c.reason);
    // A worker reads the frame it carries as unreadable, for that reason.
    stream_frames frames(settings);
    frames.decode_image(file);
    EXPECT_EQ(frames.working_set(), 0u);
    std::string why;
    EXPECT_FALSE(frames.read(nullptr, why));
    EXPECT_EQ(why, c.reason);
  }
  message_view view;
  std::string reason;
  EXPECT_FALSE(view.map(message_file(), reason));
  EXPECT_EQ(reason, "the message's memory file is missing");
}

TEST(MessageFile, AForkedProcessLetsGoOfTheMessageFilesItInherited) {
  std::string error;
  const message_file held = message_file::hold(message_bytes.data(), message_bytes.size(), error);
  ASSERT_FALSE(held.empty()) << error;
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close_inherited_message_files();
    const char still_open = fcntl(held.fd(), F_GETFD) >= 0 ? 'y' : 'n';
    const char other_open = fcntl(report[1], F_GETFD) >= 0 ? 'y' : 'n';
    const char answer[] = {still_open, other_open};
    (void)!write(report[1], answer, sizeof answer);
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  close(report[1]);
  char answer[2] = {};
  EXPECT_EQ(read(report[0], answer, sizeof answer), 2);
  close(report[0]);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(answer[0], 'n');  // the message file is gone in the child
  EXPECT_EQ(answer[1], 'y');  // other descriptors stay
  EXPECT_GE(fcntl(held.fd(), F_GETFD), 0);  // and the parent's stays open
}

}  // namespace
