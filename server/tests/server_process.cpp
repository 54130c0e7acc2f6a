/*
 * Runs the real server binary as a child process and talks to it over plain loopback sockets.
 * Constructing a ServerProcess makes a temporary folder, may add a PostgreSQL database, and
 * returns once the health check answers; destroying it stops the child and deletes the folder.
 * Requests are written out as HTTP text, sent on a new connection each, and read until the server
 * closes it. The folder, database and options outlive a restart, but the port does not. The free
 * functions at the end use this to sign up users and bring the server into a known state.
 */
#include "server/tests/server_process.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "server/tests/postgres_cluster.hpp"

// POSIX leaves this declaration to the program. It must stand outside the namespace, or it would
// name a different variable from the C library's.
extern char** environ;

namespace perlune::server::testing {

namespace fs = std::filesystem;

// Parses without exceptions: an empty or malformed body gives a null Json, so a test fails on its
// own comparison and can still print the body.
Json HttpResponse::json() const {
  auto j = Json::parse(body, nullptr, false);
  return j.is_discarded() ? Json() : j;
}

// The name must be given in lower case, as parse_response stores it. A missing header and an empty
// one both give "".
std::string HttpResponse::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? "" : it->second;
}

// Port 0 lets the kernel choose, and getsockname reads the choice back. The socket is closed
// before returning, so the port is free but not reserved; start() copes with losing it by trying
// again.
std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot bind a loopback port");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

namespace {

// Input that is not a complete HTTP/1.x head gives a default HttpResponse and no exception. The
// body is everything after the blank line, taken as it came.
HttpResponse parse_response(const std::string& raw) {
  HttpResponse r;
  auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos || raw.rfind("HTTP/1.", 0) != 0) return r;
  std::istringstream head(raw.substr(0, head_end));
  std::string line;
  std::getline(head, line);
  // "HTTP/1.1 " is nine characters long, so the three digits of the status start at offset 9:
  // "HTTP/1.1 204 No Content" gives 204.
  r.status = std::atoi(line.substr(9, 3).c_str());
  while (std::getline(head, line)) {
    // getline cuts at the line feed, so the carriage return of each header line is still there.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    // A repeated header is joined with ", " in order of arrival, so none of its values is lost.
    auto [it, inserted] = r.headers.emplace(name, value);
    if (!inserted) it->second += ", " + value;
  }
  r.body = raw.substr(head_end + 4);
  return r;
}

}  // namespace

// Sends the bytes exactly as given, so a test can also send malformed requests. It reads until the
// server closes, so a request should ask for "Connection: close" or the call may wait for as long
// as the server keeps the connection open.
HttpResponse raw_request(std::uint16_t port, const std::string& bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // connection into an error; the default SIGPIPE would end the test process.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may close early (for example on a too-large body)
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string raw;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return parse_response(raw);
}

// Needs the exact value "postgresql"; with another value, or none, no cluster is started.
bool on_postgres() {
  const char* store = std::getenv("PERLUNE_TEST_STORE");
  return store && std::string(store) == "postgresql";
}

namespace {

// Maps each random byte to a letter from a to z: 27 % 26 is 1, which gives 'b'.
std::string random_letters(std::size_t n) {
  std::ifstream urandom("/dev/urandom", std::ios::binary);
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char b = 0;
    urandom.read(reinterpret_cast<char*>(&b), 1);
    out.push_back(static_cast<char>('a' + b % 26));
  }
  return out;
}

}  // namespace

ServerProcess::ServerProcess(ServerOptions options) : options_(std::move(options)) {
  char tmpl[] = "/tmp/perlune-server-test-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  data_dir_ = root_ + "/data";
  log_path_ = root_ + "/server.log";
  auto& args = options_.args;
  // Looks for a database chosen by the test; if the option is repeated, the last one counts. The
  // bound i + 1 keeps a final "--database" without a value from being read past the end.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--database") database_url_ = args[i + 1];
  }
  if (database_url_.empty() && on_postgres()) {
    // A database of its own, kept across restart() like the data folder.
    database_url_ = PostgresCluster::shared().new_database();
    // `args` refers to options_.args, so start() passes the same database again after a restart.
    args.insert(args.end(), {"--database", database_url_});
    // emplace leaves a key set by the test as it is. The key is kept in options_, so a restarted
    // server gets the same one as before.
    options_.env.emplace("PERLUNE_SECRET_KEY", random_letters(48));
  }
  start();
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) stop();
  // With an error code remove_all reports failure quietly; an exception leaving a destructor would
  // end the test process.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string ServerProcess::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string ServerProcess::log() const {
  std::ifstream in(log_path_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Makes up to three attempts, each on a new port, and returns when /health answers 200. An attempt
// ends early if the child exits, or after 30 seconds, when the child is killed before the next
// one.
void ServerProcess::start() {
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = free_port();
    std::vector<std::string> args = {PERLUNE_SERVER_BINARY, "--listen",
                                     "127.0.0.1:" + std::to_string(port_), "--data", data_dir_};
    args.insert(args.end(), options_.args.begin(), options_.args.end());
    // Later entries overwrite earlier ones: first the test's own environment, then the log level,
    // then the options. A test can therefore set SPDLOG_LEVEL itself.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    env["SPDLOG_LEVEL"] = "warn";
    for (const auto& [k, v] : options_.env) env[k] = v;
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    // execve wants arrays of char pointers ending in null. These point into args and env_strings,
    // which must stay alive and unchanged until the child has called execve.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Taken before the fork for the child to compare with. If the test dies before prctl takes
    // effect, no death signal will come, but the child then has another parent and exits by
    // itself.
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      // The server dies with the test, even when the test crashes.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      // Opened for appending, so log() shows all attempts and restarts, not just the latest.
      FILE* out = std::fopen(log_path_.c_str(), "a");
      if (out) {
        ::dup2(fileno(out), STDOUT_FILENO);
        ::dup2(fileno(out), STDERR_FILENO);
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    pid_ = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // waitpid has already collected the child, so the number may be given to another process;
        // -1 keeps later calls from signalling it.
        pid_ = -1;
        break;  // exited: perhaps the port was taken meanwhile; try another
      }
      try {
        if (raw_request(port_, "GET /health HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")
                .status == 200) {
          return;
        }
      } catch (const std::runtime_error&) {
        // not listening yet
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Still positive means that the time ran out with the child alive, not that it exited.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  throw std::runtime_error("perlune-server did not start:\n" + log());
}

// SIGKILL cannot be caught, so the server gets no chance to finish or save anything, as in a
// crash. The data folder stays, and restart() can bring the server up on it.
void ServerProcess::kill_hard() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// Asks for an orderly end with SIGTERM and falls back to SIGKILL after 20 seconds. The result is
// the raw wait status, to be read with WIFEXITED and its relatives, or -1 when nothing was
// running.
int ServerProcess::stop() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return status;
}

// Works on a stopped or killed server too. start() picks a new port, so a base_url() taken earlier
// is out of date.
void ServerProcess::restart() {
  if (pid_ > 0) stop();
  start();
}

HttpResponse ServerProcess::request(const std::string& method, const std::string& target,
                                    const std::string& body,
                                    const std::map<std::string, std::string>& headers) const {
  std::string req = method + " " + target +
                    " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                    "\r\nConnection: close\r\n";
  // A Content-Length among the given headers, in whatever case, replaces the computed one, so a
  // test can announce a length that does not match the body.
  bool has_length = false;
  for (const auto& [k, v] : headers) {
    req += k + ": " + v + "\r\n";
    std::string lower = k;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "content-length") has_length = true;
  }
  // POST, PUT and PATCH announce even an empty body, as "Content-Length: 0"; GET and DELETE
  // without a body send no length.
  if (!has_length && (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH")) {
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  req += "\r\n" + body;
  return raw_request(port_, req);
}

HttpResponse ServerProcess::get(const std::string& target, const std::string& token) const {
  std::map<std::string, std::string> h;
  // An empty token sends no Authorization header at all, which is how a signed-out request is
  // made.
  if (!token.empty()) h["Authorization"] = "Bearer " + token;
  return request("GET", target, "", h);
}

HttpResponse ServerProcess::del(const std::string& target, const std::string& token) const {
  std::map<std::string, std::string> h;
  if (!token.empty()) h["Authorization"] = "Bearer " + token;
  return request("DELETE", target, "", h);
}

HttpResponse ServerProcess::send_json(const std::string& method, const std::string& target,
                                      const Json& body, const std::string& token) const {
  std::map<std::string, std::string> h{{"Content-Type", "application/json"}};
  if (!token.empty()) h["Authorization"] = "Bearer " + token;
  return request(method, target, body.dump(), h);
}

std::string token_from_outbox(const std::string& data_dir, const std::string& recipient,
                              const std::string& link_prefix) {
  std::vector<fs::path> files;
  std::error_code ec;
  // With an error code a missing outbox folder gives an empty loop, and so the result "".
  for (const auto& entry : fs::directory_iterator(fs::path(data_dir) / "outbox", ec)) {
    if (entry.path().extension() == ".eml") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());  // names start with the time
  // Goes from newest to oldest, so after several mails to one address the latest link is used.
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    std::ifstream in(*it);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    // The line end is part of the search, so a longer address that begins with the recipient's
    // does not match.
    if (text.find("To: " + recipient + "\r\n") == std::string::npos) continue;
    auto pos = text.find(link_prefix);
    if (pos == std::string::npos) continue;
    pos += link_prefix.size();
    auto end = text.find_first_of(" \r\n", pos);
    // The token runs to the next space or line end: "token=abc\r\n" gives "abc". With neither, it
    // is the rest of the mail.
    return text.substr(pos, end - pos);
  }
  return "";
}

// Throws on failure, so a test does not go on with a user that was never made. With `verify` set,
// it confirms the address using the link in the mail the server wrote to its outbox.
TestUser sign_up(const ServerProcess& server, const std::string& email, const std::string& password,
                 bool verify) {
  auto r = server.post("/auth/signup",
                       {{"email", email}, {"password", password}, {"display_name", nullptr}});
  if (r.status != 201) {
    throw std::runtime_error("sign-up failed: " + std::to_string(r.status) + " " + r.body);
  }
  auto j = r.json();
  TestUser u{email, password, j["user"]["id"], j["access_token"], j["refresh_token"]};
  if (verify) {
    auto token = token_from_outbox(server.data_dir(), email, "quellmark://verify-email?token=");
    auto v = server.post("/auth/verify-email", {{"token", token}});
    if (v.status != 204) throw std::runtime_error("verify failed: " + v.body);
  }
  return u;
}

// The format has no fraction, so times within the same second give the same text.
std::string iso_utc(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Grants consent, creates two tasks by chat and starts the report, then sends readings that show
// the invoice on screen. This mismatch should raise a side_task nudge, whose id is returned, or ""
// if nothing is pending. It needs a user without other nudges, because it looks at the first one.
std::string raise_side_task(const ServerProcess& server, const TestUser& user) {
  const std::string& t = user.access_token;
  EXPECT_EQ(server.send_json("PUT", "/consent", {{"granted", true}}, t).status, 200);
  EXPECT_EQ(
      server.post("/voice/chat", {{"text", "remind me to write the quarterly report"}}, t).status,
      200);
  EXPECT_EQ(server.post("/voice/chat", {{"text", "remind me to send the invoice"}}, t).status, 200);
  EXPECT_EQ(server.post("/voice/chat", {{"text", "I'm starting the quarterly report"}}, t).status,
            200);
  Json readings = Json::array();
  auto now = std::chrono::system_clock::now();
  // Seconds before now, oldest first: five readings 30 seconds apart, covering two minutes up to
  // the present.
  for (int s : {120, 90, 60, 30, 0}) {
    readings.push_back({{"recorded_at", iso_utc(now - std::chrono::seconds{s})},
                        {"process_name", "firefox"},
                        {"window_title", "Send the invoice - Gmail"},
                        {"idle_seconds", 2},
                        {"is_locked", false}});
  }
  auto posted = server.post("/activity", {{"readings", readings}}, t);
  EXPECT_EQ(posted.status, 201) << posted.body;
  auto pending = server.get("/nudges/pending", t).json();
  if (pending.empty()) return "";
  EXPECT_EQ(pending[0]["nudge_type"], "side_task");
  return pending[0]["id"];
}

}  // namespace perlune::server::testing
