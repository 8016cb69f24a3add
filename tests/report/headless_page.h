#ifndef TESTS_REPORT_HEADLESS_PAGE_H_
#define TESTS_REPORT_HEADLESS_PAGE_H_

// A page open in headless Chromium that a test can watch while it changes:
// Chromium is driven over its DevTools pipe (--remote-debugging-pipe: JSON
// messages ending in a NUL byte, commands on the browser's fd 3, replies and
// events on its fd 4). The page's expressions are evaluated on request; its
// console errors, uncaught exceptions and every URL it requested are kept.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "temp_dir.h"

inline std::string chromium_path() {
  const char* chosen = std::getenv("TAVRIK_CHROMIUM");
  return chosen != nullptr ? chosen : "/usr/bin/chromium";
}

class headless_page {
 public:
  headless_page() = default;
  ~headless_page() { close_browser(); }
  headless_page(const headless_page&) = delete;
  headless_page& operator=(const headless_page&) = delete;

  // Starts Chromium and opens `url` in its page. Returns false with `error` set.
  bool open(const std::string& url, std::string& error) {
    if (!launch(error)) return false;
    const nlohmann::json targets = call("Target.getTargets", {}, "");
    std::string target;
    for (const auto& info : targets.value("targetInfos", nlohmann::json::array())) {
      if (info.value("type", "") == "page") target = info.value("targetId", "");
    }
    if (target.empty()) {
      error = "Chromium opened no page";
      return false;
    }
    session_ = call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, "")
                   .value("sessionId", "");
    for (const char* domain : {"Runtime.enable", "Log.enable", "Network.enable", "Page.enable"}) {
      call(domain, nlohmann::json::object(), session_);
    }
    call("Emulation.setDeviceMetricsOverride",
         {{"width", 1280}, {"height", 1400}, {"deviceScaleFactor", 1}, {"mobile", false}}, session_);
    call("Page.navigate", {{"url", url}}, session_);
    if (session_.empty()) error = "no DevTools session";
    return !session_.empty();
  }

  // The value of a JavaScript expression in the page (awaited when it is a
  // promise); null when it threw or the browser did not answer.
  nlohmann::json evaluate(const std::string& expression) {
    const nlohmann::json reply = call(
        "Runtime.evaluate",
        {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}}, session_);
    if (reply.contains("exceptionDetails")) return nullptr;
    return reply.contains("result") ? reply["result"].value("value", nlohmann::json()) : nullptr;
  }

  // Evaluates `condition` until it is true or `seconds` pass.
  bool wait_for(const std::string& condition, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (evaluate(condition) == true) return true;
      usleep(100 * 1000);
    }
    return false;
  }

  // A PNG of the page's viewport.
  std::string screenshot() {
    const nlohmann::json reply = call("Page.captureScreenshot", {{"format", "png"}}, session_);
    return decode_base64(reply.value("data", ""));
  }

  const std::vector<std::string>& console_errors() {
    drain();
    return errors_;
  }
  const std::vector<std::string>& requested_urls() {
    drain();
    return requests_;
  }

 private:
  bool launch(std::string& error) {
    int to_browser[2];
    int from_browser[2];
    if (pipe2(to_browser, O_CLOEXEC) != 0 || pipe2(from_browser, O_CLOEXEC) != 0) {
      error = "no pipe";
      return false;
    }
    const std::vector<std::string> args = {
        chromium_path(), "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
        "--no-first-run", "--disable-background-networking", "--disable-component-update",
        "--disable-sync", "--remote-debugging-pipe", "--user-data-dir=" + profile_.path().string(),
        "--window-size=1280,1400", "about:blank"};
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // gone with a test that dies or is stopped
      // Moved out of the way first: a pipe end that already is fd 3 or 4
      // would keep its close-on-exec flag through dup2.
      const int commands = fcntl(to_browser[0], F_DUPFD, 10);
      const int replies = fcntl(from_browser[1], F_DUPFD, 10);
      dup2(commands, 3);
      dup2(replies, 4);
      const int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      std::vector<char*> argv;
      for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(to_browser[0]);
    close(from_browser[1]);
    to_ = to_browser[1];
    from_ = from_browser[0];
    if (pid_ < 0) error = "cannot start " + chromium_path();
    return pid_ > 0;
  }

  void close_browser() {
    if (pid_ <= 0) return;
    send("Browser.close", nlohmann::json::object(), "");
    for (int waited = 0; waited < 100; ++waited) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(50 * 1000);
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(to_);
    close(from_);
  }

  int send(const std::string& method, const nlohmann::json& params, const std::string& session) {
    nlohmann::json message = {{"id", ++last_id_}, {"method", method}, {"params", params}};
    if (!session.empty()) message["sessionId"] = session;
    const std::string text = message.dump() + '\0';
    for (std::size_t at = 0; at < text.size();) {
      const ssize_t put = write(to_, text.data() + at, text.size() - at);
      if (put <= 0) break;
      at += static_cast<std::size_t>(put);
    }
    return last_id_;
  }

  // Sends a command and returns its result, keeping the events that came
  // before it; an empty object after 60 s without an answer.
  nlohmann::json call(const std::string& method, const nlohmann::json& params,
                      const std::string& session) {
    const int id = send(method, params, session);
    nlohmann::json message;
    while (next_message(message, 60000)) {
      if (message.value("id", 0) == id) return message.value("result", nlohmann::json::object());
      keep_event(message);
    }
    return nlohmann::json::object();
  }

  void drain() {
    nlohmann::json message;
    while (next_message(message, 0)) keep_event(message);
  }

  void keep_event(const nlohmann::json& message) {
    const std::string method = message.value("method", "");
    const nlohmann::json params = message.value("params", nlohmann::json::object());
    if (method == "Network.requestWillBeSent") {
      requests_.push_back(params["request"].value("url", ""));
    } else if (method == "Runtime.exceptionThrown") {
      errors_.push_back("exception: " + params["exceptionDetails"].dump());
    } else if (method == "Runtime.consoleAPICalled" && params.value("type", "") == "error") {
      errors_.push_back("console: " + params["args"].dump());
    } else if (method == "Log.entryAdded" && params["entry"].value("level", "") == "error") {
      errors_.push_back("log: " + params["entry"].value("text", "") + " " +
                        params["entry"].value("url", ""));
    }
  }

  bool next_message(nlohmann::json& message, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
      const std::size_t nul = buffer_.find('\0');
      if (nul != std::string::npos) {
        message = nlohmann::json::parse(buffer_.substr(0, nul), nullptr, false);
        buffer_.erase(0, nul + 1);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd ready = {from_, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(std::max<long long>(0, left.count()))) <= 0) return false;
      char chunk[1 << 16];
      const ssize_t got = read(from_, chunk, sizeof chunk);
      if (got <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  static std::string decode_base64(const std::string& text) {
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0) return "";
    bytes.resize(static_cast<std::size_t>(length));
    for (std::size_t k = text.size(); k > 0 && text[k - 1] == '=' && !bytes.empty(); --k) bytes.pop_back();
    return bytes;
  }

  temp_dir profile_;
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  int last_id_ = 0;
  std::string session_;
  std::string buffer_;
  std::vector<std::string> errors_;
  std::vector<std::string> requests_;
};

#endif  // TESTS_REPORT_HEADLESS_PAGE_H_
