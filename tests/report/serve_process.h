#ifndef TESTS_REPORT_SERVE_PROCESS_H_
#define TESTS_REPORT_SERVE_PROCESS_H_

// tavrik-report --serve run by a test: started in the background with its
// standard error in a file, the page's address read from it, stopped with a
// signal. And plain HTTP requests sent byte for byte, as a hostile client
// would send them (no client library tidies the path).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "file_bytes.h"

class serve_process {
 public:
  // Starts `program` with `args`, standard error going to `stderr_path`,
  // and waits for the line that gives the address: until the program ends,
  // or for up to two minutes, since a server that first reads 100,000 rows
  // under the sanitizers on a loaded machine takes far longer than usual.
  serve_process(const std::string& program, const std::vector<std::string>& args,
                const std::string& stderr_path)
      : stderr_path_(stderr_path) {
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // gone with a test that dies or is stopped
      const int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      std::vector<char*> argv = {const_cast<char*>(program.c_str())};
      for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    std::smatch match;
    const std::regex address("serving http://127\\.0\\.0\\.1:([0-9]+)/");
    for (int waited = 0; waited < 2400 && port_ == 0; ++waited) {
      const std::string said = read_file(stderr_path);
      if (std::regex_search(said, match, address)) port_ = std::stoi(match[1]);
      if (port_ == 0 && ended()) break;
      if (port_ == 0) usleep(50 * 1000);
    }
  }
  ~serve_process() { stop(SIGKILL); }
  serve_process(const serve_process&) = delete;
  serve_process& operator=(const serve_process&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  std::string said() const { return read_file(stderr_path_); }

  // Sends `signal` and returns the exit status (-1 when it did not exit).
  int stop(int signal) {
    if (pid_ <= 0) return status_;
    kill(pid_, signal);
    int raw = 0;
    waitpid(pid_, &raw, 0);
    pid_ = -1;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return status_;
  }

 private:
  // True once the program has exited, its status kept for stop().
  bool ended() {
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) != pid_) return false;
    pid_ = -1;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return true;
  }

  std::string stderr_path_;
  pid_t pid_ = -1;
  int port_ = 0;
  int status_ = -1;
};

struct http_reply {
  int status = 0;  // 0 when nothing came back
  std::string head;
  std::string body;
};

// Sends `request` as it is to 127.0.0.1:`port` and reads the reply until the
// server closes (the request should say "Connection: close").
inline http_reply raw_http(int port, const std::string& request) {
  http_reply reply;
  const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{10, 0};
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(sock);
    return reply;
  }
  for (std::size_t at = 0; at < request.size();) {
    const ssize_t put = send(sock, request.data() + at, request.size() - at, MSG_NOSIGNAL);
    if (put <= 0) break;
    at += static_cast<std::size_t>(put);
  }
  std::string all;
  char chunk[1 << 16];
  ssize_t got;
  while ((got = recv(sock, chunk, sizeof chunk, 0)) > 0) all.append(chunk, static_cast<std::size_t>(got));
  close(sock);
  const std::size_t end = all.find("\r\n\r\n");
  reply.head = all.substr(0, end);
  reply.body = end == std::string::npos ? "" : all.substr(end + 4);
  if (all.compare(0, 9, "HTTP/1.1 ") == 0) reply.status = std::atoi(all.c_str() + 9);
  return reply;
}

inline http_reply http_get(int port, const std::string& target) {
  return raw_http(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

#endif  // TESTS_REPORT_SERVE_PROCESS_H_
