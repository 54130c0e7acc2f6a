#pragma once
// A throwaway PostgreSQL server for tests: Debian's initdb and pg_ctl
// (/usr/lib/postgresql/*/bin) make a cluster in a temporary folder that
// listens on a free loopback port only, with a random password. When the
// tests run as root the cluster runs as the unprivileged user "nobody".
// Stopped and removed when the test process ends.
#include <cstdint>
#include <string>
#include <vector>

namespace perlune::server::testing {

class PostgresCluster {
 public:
  // The cluster of this test process, started on first use; throws
  // std::runtime_error (with initdb's or the server's output) when it cannot.
  static PostgresCluster& shared();

  ~PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  // A new, empty database; its URL.
  std::string new_database();
  // The URL of a database on this cluster (password included).
  std::string url(const std::string& database) const;
  // The password of every URL above (for checks that it never shows).
  const std::string& password() const { return password_; }
  // The same with a wrong password.
  std::string url_with_password(const std::string& database, const std::string& password) const;

  // Stops the server (fast shutdown: sessions are cut) and starts it again
  // on the same port, for tests of a database that goes away.
  void stop();
  void start();

 private:
  PostgresCluster();
  void run_tool(const std::string& tool, const std::vector<std::string>& args) const;

  std::string bin_dir_;
  std::string root_;  // temporary folder: data/, log, socket
  std::string password_;
  std::uint16_t port_ = 0;
  bool as_nobody_ = false;
  bool running_ = false;
  int databases_ = 0;
};

}  // namespace perlune::server::testing
