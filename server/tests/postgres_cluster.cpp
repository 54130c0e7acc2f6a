/*
 * Runs a throwaway PostgreSQL server for the tests and hands out a fresh database on request. The
 * first use finds the installed programs, makes a temporary folder, sets up a data directory with
 * a random password and starts the server on a free loopback port. The tools run as child
 * processes whose output goes to files in that folder, and a failure throws with that text.
 * Stopping and starting keep folder, port and password, so addresses given out earlier stay valid.
 * The destructor stops the server and removes the folder.
 */
#include "server/tests/postgres_cluster.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libpq-fe.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "server/tests/server_process.hpp"

namespace perlune::server::testing {

namespace {

namespace fs = std::filesystem;

// The newest installed server's programs.
std::string find_bin_dir() {
  // With an error code, a missing folder gives an empty loop instead of an exception, so the
  // clearer message below is reached.
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    if (fs::exists(entry.path() / "bin" / "initdb")) found.push_back(entry.path() / "bin");
  }
  if (found.empty()) {
    throw std::runtime_error(
        "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb); "
        "scripts/bootstrap installs the postgresql package");
  }
  // Compared as numbers, since as text 9 would sort after 16.
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
    return std::stoi(a.parent_path().filename()) < std::stoi(b.parent_path().filename());
  });
  return found.back().string();
}

// A file that does not exist reads as empty text; run_tool relies on this when initdb fails before
// there is a server log.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs argv to its end with its output in log; the exit status.
int run(const std::vector<std::string>& argv, const std::string& log) {
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::close(fd);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execv needs a null pointer at the end. The other pointers borrow from argv, which lives
    // until the program is replaced.
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  // A wait interrupted by a signal is simply taken up again.
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::string random_password() {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::ifstream urandom("/dev/urandom", std::ios::binary);
  std::string out;
  for (int i = 0; i < 24; ++i) {
    unsigned char b = 0;
    urandom.read(reinterpret_cast<char*>(&b), 1);
    // The - 1 leaves out the terminating zero, so b picks among 62 letters and digits. None of
    // them needs escaping in the connection address.
    out.push_back(kChars[b % (sizeof kChars - 1)]);
  }
  return out;
}

}  // namespace

PostgresCluster& PostgresCluster::shared() {
  static PostgresCluster cluster;
  return cluster;
}

PostgresCluster::PostgresCluster() : bin_dir_(find_bin_dir()), password_(random_password()) {
  char tmpl[] = "/tmp/perlune-pg-XXXXXX";
  // mkdtemp writes the real name over the X's, so tmpl has to be a writable array.
  if (!::mkdtemp(tmpl)) throw std::runtime_error("cannot make a temporary folder");
  root_ = tmpl;
  // The server refuses to run as root, so the cluster belongs to "nobody".
  as_nobody_ = ::geteuid() == 0;
  { std::ofstream(root_ + "/pw") << password_ << "\n"; }
  if (as_nobody_) {
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) throw std::runtime_error("no user \"nobody\" to run PostgreSQL as");
    if (::chown(root_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0 ||
        ::chown((root_ + "/pw").c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
      throw std::runtime_error("cannot hand the cluster folder to \"nobody\"");
    }
  }
  ::chmod((root_ + "/pw").c_str(), 0600);
  port_ = free_port();
  run_tool("initdb", {"-D", root_ + "/data", "-U", "perlune", "--pwfile=" + root_ + "/pw",
                      "--auth-host=scram-sha-256", "--auth-local=trust", "-E", "UTF8", "--locale=C",
                      "--no-sync"});
  start();
}

PostgresCluster::~PostgresCluster() {
  try {
    // Immediate skips a clean shutdown, as the data is deleted next. Exceptions are caught because
    // one leaving a destructor would end the program.
    if (running_) run_tool("pg_ctl", {"-D", root_ + "/data", "-m", "immediate", "-w", "stop"});
  } catch (const std::exception&) {
    // Removing the folder below still ends a server left behind.
  }
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void PostgresCluster::run_tool(const std::string& tool,
                               const std::vector<std::string>& args) const {
  std::vector<std::string> argv;
  // The -- ends runuser's own options, so that flags such as -D reach the tool.
  if (as_nobody_) argv = {"/usr/sbin/runuser", "-u", "nobody", "--"};
  argv.push_back(bin_dir_ + "/" + tool);
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string log = root_ + "/" + tool + ".out";
  if (run(argv, log) != 0) {
    throw std::runtime_error(tool + " failed:\n" + read_file(log) + read_file(root_ + "/log"));
  }
}

// With -w, pg_ctl returns only once the server is up, or fails after 60 seconds, so callers can
// connect right away.
void PostgresCluster::start() {
  // Loopback only; fsync off because the cluster is thrown away.
  run_tool("pg_ctl", {"-D", root_ + "/data", "-l", root_ + "/log", "-w", "-t", "60", "-o",
                      "-p " + std::to_string(port_) + " -c listen_addresses=127.0.0.1 -k " + root_ +
                          " -c fsync=off -c max_connections=300",
                      "start"});
  running_ = true;
}

void PostgresCluster::stop() {
  // Fast cuts open connections instead of waiting for clients to leave, which the servers under
  // test would not do.
  run_tool("pg_ctl", {"-D", root_ + "/data", "-m", "fast", "-w", "stop"});
  running_ = false;
}

std::string PostgresCluster::url(const std::string& database) const {
  return url_with_password(database, password_);
}

std::string PostgresCluster::url_with_password(const std::string& database,
                                               const std::string& password) const {
  return "postgresql://perlune:" + password + "@127.0.0.1:" + std::to_string(port_) + "/" +
         database;
}

std::string PostgresCluster::new_database() {
  const std::string name = "test" + std::to_string(::getpid()) + "_" + std::to_string(++databases_);
  // CREATE DATABASE needs a connection to a database that already exists, hence postgres.
  PGconn* conn = PQconnectdb(url("postgres").c_str());
  std::string error;
  if (PQstatus(conn) != CONNECTION_OK) {
    error = PQerrorMessage(conn);
  } else {
    // The name is made here from numbers, never from outside input.
    PGresult* r = PQexec(conn, ("CREATE DATABASE " + name).c_str());
    if (PQresultStatus(r) != PGRES_COMMAND_OK) error = PQresultErrorMessage(r);
    PQclear(r);
  }
  // Needed after a failed connection too. Errors are kept in a string until here so that throwing
  // does not leak the connection.
  PQfinish(conn);
  if (!error.empty()) throw std::runtime_error("cannot create a test database: " + error);
  return url(name);
}

}  // namespace perlune::server::testing
