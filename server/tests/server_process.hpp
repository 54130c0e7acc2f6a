#pragma once
// Starts the real perlune-server binary on a free loopback port with a
// temporary data folder, and speaks plain HTTP/1.1 to it. Used by the
// integration tests of every part of the server.
//
// With PERLUNE_TEST_STORE=postgresql in the environment (ctest's second run
// of each HTTP test binary sets it), every server whose options name no
// --database gets a new database of the test process's throwaway
// PostgreSQL cluster and a signing secret of its own, so the same tests run
// on both stores.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace perlune::server::testing {

using Json = nlohmann::json;

struct HttpResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;

  // The body parsed as JSON (null when it is empty or not JSON).
  Json json() const;
  std::string header(const std::string& lower_name) const;
};

// Whether the servers of this test process keep their data in PostgreSQL.
bool on_postgres();

struct ServerOptions {
  std::vector<std::string> args;           // extra command-line arguments
  std::map<std::string, std::string> env;  // extra environment
};

class ServerProcess {
 public:
  // Starts the server and waits until GET /health answers; throws
  // std::runtime_error (with the server's log) when it does not come up.
  explicit ServerProcess(ServerOptions options = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base_url() const;
  const std::string& data_dir() const { return data_dir_; }
  // The server's PostgreSQL database URL; empty on SQLite.
  const std::string& database_url() const { return database_url_; }
  // Everything the server printed so far.
  std::string log() const;

  // SIGKILL, no chance to clean up.
  void kill_hard();
  // SIGTERM and wait; answers the exit status (as from waitpid).
  int stop();
  // Starts again on the same data folder (and a new port).
  void restart();
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // One request on a fresh connection. headers: name -> value.
  HttpResponse request(const std::string& method, const std::string& target,
                       const std::string& body = "",
                       const std::map<std::string, std::string>& headers = {}) const;
  HttpResponse get(const std::string& target, const std::string& token = "") const;
  HttpResponse del(const std::string& target, const std::string& token = "") const;
  HttpResponse send_json(const std::string& method, const std::string& target, const Json& body,
                         const std::string& token = "") const;
  HttpResponse post(const std::string& target, const Json& body,
                    const std::string& token = "") const {
    return send_json("POST", target, body, token);
  }

 private:
  void start();

  ServerOptions options_;
  std::string root_;      // temporary folder (removed at the end)
  std::string data_dir_;  // root_/data
  std::string log_path_;
  std::string database_url_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// Sends raw bytes on one connection and reads the answer until the server
// closes it (for malformed requests the client above cannot produce).
HttpResponse raw_request(std::uint16_t port, const std::string& bytes);

// A free loopback TCP port (bound and released).
std::uint16_t free_port();

// A signed-up (and, when verify is set, e-mail verified) account for tests.
struct TestUser {
  std::string email;
  std::string password;
  std::string id;
  std::string access_token;
  std::string refresh_token;
};
TestUser sign_up(const ServerProcess& server, const std::string& email,
                 const std::string& password = "correct horse battery", bool verify = true);
// A time as the watcher sends it, to the second in UTC ("2026-03-01T09:00:00Z").
std::string iso_utc(std::chrono::system_clock::time_point t);

// Makes the server raise a side_task nudge for the user: consent, a task in
// progress, another open task, and a front window that has shown that other
// task for a while. Answers the pending nudge's id; empty when none came.
std::string raise_side_task(const ServerProcess& server, const TestUser& user);

// The token of the newest mail in the outbox whose link starts with link_prefix
// (for example "quellmark://verify-email?token="); empty when there is none.
std::string token_from_outbox(const std::string& data_dir, const std::string& recipient,
                              const std::string& link_prefix);

}  // namespace perlune::server::testing
