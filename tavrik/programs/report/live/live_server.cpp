// The live page's HTTP server (cpp-httplib): routes, the row store and the
// products' replies.

#include "live_server.h"

#include <unistd.h>

#include <mutex>
#include <utility>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "live_assets.h"
#include "output_files.h"
#include "programs/report/page/report_assets.h"

namespace {

// Larger products are not served: no output of tavrik comes near this.
constexpr std::size_t largest_product = 256u << 20;

// What the page may load: its own assets, rows and pictures, nothing else.
const char* const page_policy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The page's icon: a diffraction ring, so that browsers need not ask for one
// that is not there.
const char* const page_icon =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\">"
    "<circle cx=\"8\" cy=\"8\" r=\"6\" fill=\"none\" stroke=\"#1f77b4\" stroke-width=\"2\"/>"
    "<circle cx=\"8\" cy=\"8\" r=\"1.5\" fill=\"#1f77b4\"/></svg>";

// The server would compress "application/json" and "text/javascript" on
// every request (its brotli takes seconds over Chart.js); these spellings of
// the same types are sent as they are, which on the loopback is faster.
const char* const json_type = "application/json; charset=utf-8";
const char* const script_type = "application/javascript; charset=utf-8";

// Takes one to fifteen decimal digits, so "042" gives 42 while "", "-1" and "7x" are refused. The
// length limit keeps the value below 10^15, which a 64-bit size_t holds with room for the sums
// made from it later. After a refusal number may hold a partial value (7 for "7x"), so callers use
// it only when this returns true.
bool is_row_number(const std::string& text, std::size_t& number) {
  if (text.empty() || text.size() > 15) return false;
  number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<std::size_t>(c - '0');
  }
  return true;
}

// A JSON object on one line; the parse is only a check, its tree is dropped.
bool is_object_line(const std::string& line) {
  const std::size_t first = line.find_first_not_of(" \t\r");
  // The brace test comes first because accept() also passes arrays, numbers and strings. A newline
  // has its own test since JSON allows one between tokens, and a row has to stay on one line.
  return first != std::string::npos && line[first] == '{' &&
         line.find('\n') == std::string::npos && nlohmann::json::accept(line);
}

// Appends to content until end of file. The size is checked before each append, so content never
// grows past largest_product; on false it may hold the part read so far.
bool read_whole(int fd, std::string& content) {
  char buffer[1 << 16];
  while (true) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0 || content.size() + static_cast<std::size_t>(got) > largest_product) return false;
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

// The added newline means the body is never empty, which is how the error handler in add_routes
// tells a reply written here from one still without text.
void reply_text(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

}  // namespace

live_server::live_server(std::filesystem::path products_base)
    : products_base_(std::move(products_base)), http_(std::make_unique<httplib::Server>()) {
  // Routes are set before start() can run, so the handlers are complete when the first request
  // arrives. Some of them capture this, which holds because the class cannot be copied.
  add_routes();
}

// A std::thread still joinable when destroyed ends the program, and the thread uses http_, so it
// must be finished before the members go.
live_server::~live_server() { stop(); }

bool live_server::start(const serve_address& address, std::string& error) {
  if (thread_.joinable()) {
    error = "already serving at " + url_;
    return false;
  }
  // Both ways of binding end in one number: the port in use, or -1 for failure. With port 0 the
  // library picks the port and returns it; otherwise bind_to_port only says yes or no, and the
  // requested port is used.
  const int port = address.port == 0 ? http_->bind_to_any_port(address.host)
                   : http_->bind_to_port(address.host, address.port) ? address.port
                                                                        : -1;
  if (port < 0) {
    error = "cannot listen on " + address.host + " port " + std::to_string(address.port);
    return false;
  }
  url_ = serve_url(address.host, port);
  // Binding was done on the caller's thread so that its failure could be returned; only the accept
  // loop runs here. url_ is set before this thread starts.
  thread_ = std::thread([this] { http_->listen_after_bind(); });
  return true;
}

std::string live_server::url() const { return url_; }

bool live_server::append_row(std::string line) {
  // Parsing happens before the lock is taken, so a long line does not hold up requests that are
  // reading rows.
  if (!is_object_line(line)) return false;
  line.shrink_to_fit();  // a line built by appending holds spare room; rows stay for the run
  std::unique_lock<std::shared_mutex> lock(rows_mutex_);
  rows_.push_back(std::move(line));
  return true;
}

std::size_t live_server::row_count() const {
  std::shared_lock<std::shared_mutex> lock(rows_mutex_);
  return rows_.size();
}

void live_server::stop() {
  if (!thread_.joinable()) return;
  // The order matters: stop() makes listen_after_bind return, and without it join() would wait on
  // a loop that has no reason to end.
  http_->stop();
  thread_.join();
}

// Joins the stored lines as they are, since append_row has already checked each one. With 12001
// rows, from=7000 gives rows 7000 to 11999 and from=12000 gives the last one. A from at or past
// the end skips the loop and gives an empty array, which is no error.
std::string live_server::rows_reply(std::size_t from) const {
  std::shared_lock<std::shared_mutex> lock(rows_mutex_);
  std::string reply = "[";
  const std::size_t end = std::min(rows_.size(), from + rows_per_reply);
  for (std::size_t row = from; row < end; ++row) {
    if (row > from) reply += ",\n";
    reply += rows_[row];
  }
  reply += "]\n";
  return reply;
}

bool live_server::row_line(std::size_t row, std::string& line) const {
  std::shared_lock<std::shared_mutex> lock(rows_mutex_);
  if (row >= rows_.size()) return false;
  // Copied under the lock, because a later push_back may move the vector's strings.
  line = rows_[row];
  return true;
}

void live_server::add_routes() {
  httplib::Server& http = *http_;
  http.set_payload_max_length(1024);
  http.set_tcp_nodelay(true);
  http.set_read_timeout(5, 0);
  http.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                            {"Referrer-Policy", "no-referrer"},
                            {"Cache-Control", "no-store"}});

  http.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    // Unhandled passes the request on to the routes. HEAD is let through because the library
    // answers it from the Get handlers.
    if (req.method == "GET" || req.method == "HEAD") return httplib::Server::HandlerResponse::Unhandled;
    res.set_header("Allow", "GET, HEAD");
    reply_text(res, 405, "read-only: GET and HEAD only");
    return httplib::Server::HandlerResponse::Handled;
  });
  http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) reply_text(res, res.status, res.status == 404 ? "not found" : "refused");
  });

  auto asset = [&http](const char* path, const char* content, const char* type) {
    // The handler outlives this call, so it captures the pointers by value; the text they point to
    // must last as long as the server.
    http.Get(path, [content, type](const httplib::Request&, httplib::Response& res) {
      res.set_content(content, type);
    });
  };
  asset("/report.css", tavrik_report_assets::page_style, "text/css; charset=utf-8");
  asset("/chart.js", tavrik_report_assets::chartjs, script_type);
  asset("/report-common.js", tavrik_report_assets::page_common_script, script_type);
  asset("/live.js", tavrik_live_assets::live_script, script_type);
  asset("/live.css", tavrik_live_assets::live_style, "text/css; charset=utf-8");
  asset("/icon.svg", page_icon, "image/svg+xml");
  asset("/chart-licence.txt", tavrik_report_assets::chartjs_licence, "text/plain; charset=utf-8");
  http.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Security-Policy", page_policy);
    res.set_content(tavrik_live_assets::live_page, "text/html; charset=utf-8");
  });

  http.Get("/rows", [this](const httplib::Request& req, httplib::Response& res) {
    std::size_t from = 0;
    // Exactly one parameter is accepted. If it has another name, get_param_value gives an empty
    // string, which is_row_number refuses.
    if (req.params.size() != 1 || !is_row_number(req.get_param_value("from"), from)) {
      return reply_text(res, 400, "ask for /rows?from=N");
    }
    // The count and the rows are read under separate locks. Rows are only ever added, so the count
    // may lag behind the array sent with it but is never too high.
    res.set_header("X-Rows-Held", std::to_string(row_count()));
    res.set_content(rows_reply(from), json_type);
  });

  http.Get(R"(/file/([0-9]{1,15})/([a-z]{1,16}))",
           [this](const httplib::Request& req, httplib::Response& res) {
    std::size_t row = 0;
    std::string line;
    const output_kind* kind = find_output_kind(req.matches[2]);
    // The order of these tests counts: row_line may run only once is_row_number has set row. Each
    // failure gets the same 404.
    if (!req.params.empty() || kind == nullptr || !is_row_number(req.matches[1], row) ||
        !row_line(row, line)) {
      return reply_text(res, 404, "not found");
    }
    // Works on the copied line, so no lock is held while the file is read. The false argument
    // turns off parse exceptions.
    const std::string path = output_of_kind(nlohmann::json::parse(line, nullptr, false), *kind);
    const int fd = path.empty() ? -1 : open_output(products_base_, path);
    std::string content;
    const bool read = fd >= 0 && read_whole(fd, content);
    // Closed before the result is looked at, so both outcomes release the descriptor.
    if (fd >= 0) close(fd);
    if (!read) return reply_text(res, 404, "not found");
    res.set_content(std::move(content), kind->content_type);
  });
}
