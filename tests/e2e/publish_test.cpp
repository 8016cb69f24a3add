// --publish end to end: a subscriber that connects first gets every row of a
// run with worker processes, in order and equal to the rows file, then the
// end message; a subscriber that never reads does not keep the run going.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>
#include <zmq.hpp>

#include "e2e_support.h"
#include "run_command.h"
#include "temp_dir.h"

namespace {

// A loopback endpoint on a port that was free a moment ago.
std::string free_endpoint(zmq::context_t& context) {
  zmq::socket_t probe(context, zmq::socket_type::pub);
  probe.bind("tcp://127.0.0.1:*");
  return probe.get(zmq::sockopt::last_endpoint);
}

// A subscriber to everything, connected before the publisher binds: it
// keeps trying every 10 ms, so it is there before the first row.
zmq::socket_t early_subscriber(zmq::context_t& context, const std::string& endpoint) {
  zmq::socket_t subscriber(context, zmq::socket_type::sub);
  subscriber.set(zmq::sockopt::reconnect_ivl, 10);
  subscriber.set(zmq::sockopt::subscribe, "");
  subscriber.connect(endpoint);
  return subscriber;
}

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Publish, EveryRowInOrderThenTheEnd) {
  temp_dir dir;
  std::vector<std::string> args;
  for (unsigned seed = 1; seed <= 4; ++seed) {
    diffgen::pattern pattern = small_pattern(seed);
    // The first frame is the largest, so that the run takes a while before
    // its first row.
    if (seed == 1) pattern.nslow = pattern.nfast = 2048;
    const std::string image = dir.file("p_00" + std::to_string(seed) + ".img");
    ASSERT_TRUE(write_pattern(image, pattern));
    args.push_back(image);
  }
  args.push_back(dir.file("p_009.img"));  // missing: an unreadable row
  zmq::context_t context;
  const std::string endpoint = free_endpoint(context);
  zmq::socket_t subscriber = early_subscriber(context, endpoint);
  subscriber.set(zmq::sockopt::rcvtimeo, 120000);

  const std::string rows_file = dir.file("rows.jsonl");
  args.insert(args.begin(), {"-ka", "0", "-kc", "0", "--jobs", "2", "--json", rows_file,
                             "--publish", endpoint});
  std::future<command_result> run = std::async(std::launch::async, run_tavrik, args);

  std::vector<std::string> messages;
  for (;;) {
    zmq::message_t message;
    if (!subscriber.recv(message)) break;  // timed out
    EXPECT_FALSE(message.more());
    messages.push_back(message.to_string());
    if (messages.back().rfind("{\"end\"", 0) == 0) break;
  }
  EXPECT_EQ(run.get().status, 2);  // the missing image

  ASSERT_FALSE(messages.empty());
  const nlohmann::json end = nlohmann::json::parse(messages.back());
  messages.pop_back();
  EXPECT_EQ(messages, lines_of(rows_file));
  EXPECT_EQ(end, nlohmann::json::parse(
                     R"({"end": true, "images": 5, "ok": 4, "unreadable": 1, "skipped": 0,
                         "failed": 0})"));
}

// A subscriber process that takes the first message and then stops dead
// (SIGSTOP: its ZeroMQ threads too, so its socket's buffers fill).
pid_t stalled_subscriber(const std::string& endpoint) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  {
    zmq::context_t context;
    zmq::socket_t subscriber = early_subscriber(context, endpoint);
    subscriber.set(zmq::sockopt::rcvbuf, 1024);
    zmq::message_t first;
    (void)subscriber.recv(first);
    raise(SIGSTOP);
  }
  _exit(0);
}

// A subscriber that stops reading, over enough rows (megabytes of them) to
// fill every buffer between it and the publisher: the run still ends, the
// undelivered rows given up after the linger.
TEST(Publish, StalledSubscriberDoesNotHoldTheRun) {
  temp_dir dir;
  std::string endpoint;
  {
    zmq::context_t context;
    endpoint = free_endpoint(context);
  }
  const pid_t subscriber = stalled_subscriber(endpoint);
  ASSERT_GT(subscriber, 0);

  // The shell makes the names, long ones for long rows (8000 of about
  // 700 bytes): one command line could not hold them.
  const std::string long_name = std::string(200, 'n');
  const std::string command = "cd " + shell_quote(dir.path().string()) + " && timeout 120 " +
                              shell_quote(TAVRIK_BIN) + " --publish " + shell_quote(endpoint) +
                              " --json rows.jsonl $(seq -f '" + long_name + "_%05g.img' 1 8000)" +
                              " >/dev/null 2>&1";
  const auto started = std::chrono::steady_clock::now();
  const command_result run = run_shell(command);
  const auto took = std::chrono::steady_clock::now() - started;
  kill(subscriber, SIGKILL);
  waitpid(subscriber, nullptr, 0);
  EXPECT_EQ(run.status, 2);  // 124: stopped by timeout
  EXPECT_LT(took, std::chrono::seconds(100));
  EXPECT_EQ(lines_of(dir.file("rows.jsonl")).size(), 8000u);
}

// An endpoint that cannot be bound is a usage error before any image is
// looked at.
TEST(Publish, UnboundEndpointIsAUsageError) {
  temp_dir dir;
  zmq::context_t context;
  zmq::socket_t holder(context, zmq::socket_type::pub);
  holder.bind("tcp://127.0.0.1:*");
  const std::string taken = holder.get(zmq::sockopt::last_endpoint);
  for (const std::string& endpoint : {taken, std::string("nonsense://x")}) {
    SCOPED_TRACE(endpoint);
    const command_result run =
        run_program_in(dir.path().string(), TAVRIK_BIN,
                       {"--publish", endpoint, "--json", "rows.jsonl", "missing.img"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("tavrik: --publish " + endpoint + ": cannot publish there"),
              std::string::npos)
        << run.out;
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing.log")));
  }
}

}  // namespace
