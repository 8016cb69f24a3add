// The serving loop of tavrik-report --serve.

#include "serve_rows.h"

#include <signal.h>
#include <time.h>

#include <filesystem>
#include <iostream>
#include <memory>

#include "live_server.h"
#include "rows_follower.h"

namespace {

// How often the inputs are looked at for new lines.
constexpr long poll_nanoseconds = 250L * 1000 * 1000;

bool poll_all(std::vector<std::unique_ptr<rows_follower>>& followers, live_server& server) {
  std::vector<std::string> problems;
  for (auto& follower : followers) {
    follower->poll([&server](std::string line) { return server.append_row(std::move(line)); },
                   problems);
  }
  for (const auto& problem : problems) std::cerr << "tavrik-report: " << problem << '\n';
  return problems.empty();
}

}  // namespace

int serve_rows(const std::vector<std::string>& inputs, const serve_address& address) {
  // SIGINT and SIGTERM are taken by sigtimedwait below; blocked before the
  // server's threads start, so that none of them gets one.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::error_code ignored;
  live_server server(std::filesystem::current_path(ignored));
  std::vector<std::unique_ptr<rows_follower>> followers;
  for (const auto& input : inputs) followers.push_back(std::make_unique<rows_follower>(input));
  bool complete = poll_all(followers, server);

  std::string error;
  if (!server.start(address, error)) {
    std::cerr << "tavrik-report: " << error << '\n';
    return 1;
  }
  std::cerr << "tavrik-report: serving " << server.url() << " (" << server.row_count()
            << " rows so far; Ctrl-C stops)\n"
            << std::flush;

  const timespec wait = {0, poll_nanoseconds};
  while (sigtimedwait(&stop_signals, nullptr, &wait) < 0) complete = poll_all(followers, server) && complete;
  server.stop();
  return complete ? 0 : 1;
}
