#pragma once
// A small SQLite layer: a pool of connections to one database file (WAL,
// synchronous=FULL, foreign keys on, secure_delete on), prepared statements cached per
// connection, transactions, and versioned migrations per component.
// Values are always bound, never pasted into SQL text.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "server/store/migration.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace perlune::server::store::sqlite {

class Connection;

// One prepared statement in use; reset and unbound when it goes out of scope.
class Statement {
 public:
  Statement(sqlite3_stmt* stmt, sqlite3* db);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept;

  // Binding by 1-based position.
  Statement& bind(int index, const std::string& value);
  Statement& bind(int index, const char* value);
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, const std::optional<std::string>& value);
  Statement& bind_null(int index);
  // Binds the values to the parameters in order, from the first; the same
  // as bind(1, a).bind(2, b)...
  template <class... Values>
  Statement& bind_all(const Values&... values) {
    int index = 0;
    (bind(++index, values), ...);
    return *this;
  }

  // Steps once: true when a row is available.
  bool step();
  // Runs to completion; the number of rows changed.
  std::int64_t run();

  std::string text(int column) const;
  std::optional<std::string> optional_text(int column) const;
  std::int64_t integer(int column) const;
  std::optional<std::int64_t> optional_integer(int column) const;
  double real(int column) const;

 private:
  sqlite3_stmt* stmt_;
  sqlite3* db_;
};

class Connection {
 public:
  // commits, when given, counts every transaction this connection commits.
  explicit Connection(const std::string& path,
                      std::atomic<std::uint64_t>* commits = nullptr);  // throws StoreError
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A cached prepared statement for this SQL text.
  Statement prepare(const std::string& sql);
  // Runs SQL without parameters (schema, pragmas, transaction control).
  void exec(const std::string& sql);
  std::int64_t changes() const;
  // Whether a transaction is open on this connection.
  bool in_transaction() const;

 private:
  sqlite3* db_ = nullptr;
  struct Cache;
  std::unique_ptr<Cache> cache_;
};

// Commits on commit(); rolls back when left without a commit. Inside a
// transaction already open on the connection it is a savepoint, so store
// methods that use one can run inside Database::in_transaction.
class Transaction {
 public:
  // Write transactions take the write lock at once (BEGIN IMMEDIATE), so two
  // writers never deadlock on an upgrade.
  explicit Transaction(Connection& c, bool write = true);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Connection& c_;
  bool nested_ = false;
  bool done_ = false;
};

using store::Migration;

class Database {
 public:
  // Opens (creating) the file and checks that it is usable: an existing file
  // must be a sound database (PRAGMA quick_check); an empty one is refused
  // unless this call created it. Refused while another process has it open
  // through this class: answers kept in memory rely on seeing every write.
  static Result<std::shared_ptr<Database>> open(const std::string& path);

  // A connection for the calling thread's current job; returned to the pool
  // when the lease ends. Inside in_transaction every lease of that thread is
  // the transaction's connection.
  class Lease {
   public:
    Lease(Database& db, std::unique_ptr<Connection> c)
        : db_(&db), c_(c.get()), owned_(std::move(c)) {}
    explicit Lease(Connection& shared) : db_(nullptr), c_(&shared) {}
    ~Lease();
    Lease(Lease&&) = default;
    Connection& operator*() { return *c_; }
    Connection* operator->() { return c_; }

   private:
    Database* db_;
    Connection* c_;
    std::unique_ptr<Connection> owned_;
  };
  Lease lease();

  // Runs work as one transaction on one connection: every lease the calling
  // thread takes meanwhile shares it, so the writes of several store calls
  // commit together, and none of them stay when work throws. Nests.
  void in_transaction(const std::function<void()>& work);

  // Applies the component's migrations newer than its recorded version, each
  // in its own transaction with the version bump. Components ("core",
  // "coach", ...) keep separate version counters.
  Result<void> migrate(const std::string& component, const std::vector<Migration>& steps);

  // Copies the write-ahead log into the database file and empties it, so
  // that deleted rows (zeroed in the file by secure_delete) leave no copy
  // behind in the log. Best effort: readers still at work may keep part of it.
  void checkpoint();

  const std::string& path() const { return path_; }

  // Moves after every commit that wrote something, once the commit is done.
  // The file is held by this process alone (see open), so nothing changes it
  // without this number moving.
  std::uint64_t commit_count() const { return commits_.load(std::memory_order_acquire); }

  ~Database();

 private:
  explicit Database(std::string path) : path_(std::move(path)) {}
  std::unique_ptr<Connection> connect();
  struct Idle {
    std::unique_ptr<Connection> connection;
    std::chrono::steady_clock::time_point since;
  };
  std::string path_;
  std::mutex mutex_;
  std::vector<Idle> idle_;  // the most recently returned last
  std::size_t leased_ = 0;  // connections out of idle_ just now
  std::atomic<std::uint64_t> commits_{0};
  int lock_fd_ = -1;  // held while open: one server process per database
};

}  // namespace perlune::server::store::sqlite
