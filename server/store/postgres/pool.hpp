#pragma once
// A bounded pool of connections to one PostgreSQL database, transactions
// that nest, and versioned migrations that several instances may start at
// once (they take turns under an advisory lock).
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "server/store/migration.hpp"
#include "server/store/postgres/connection.hpp"

namespace perlune::server::store::postgres {

using store::Migration;

class Pool {
 public:
  // Connects once to check the URL; fails with a message without the password.
  static Result<std::shared_ptr<Pool>> open(const std::string& url, std::size_t size);

  // A connection for the calling thread's current job; returned when the
  // lease ends. Inside in_transaction every lease of that thread is the
  // transaction's connection.
  class Lease {
   public:
    Lease(Pool* pool, std::unique_ptr<Connection> c)
        : pool_(pool), c_(c.get()), owned_(std::move(c)) {}
    explicit Lease(Connection& shared) : pool_(nullptr), c_(&shared) {}
    ~Lease();
    Lease(Lease&&) = default;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    Connection& operator*() { return *c_; }
    Connection* operator->() { return c_; }

   private:
    Pool* pool_;
    Connection* c_;
    std::unique_ptr<Connection> owned_;
  };
  // Waits for a free connection (or opens one); throws StoreUnavailable when
  // the database cannot be reached or every connection stays busy.
  Lease lease();

  // Runs work as one transaction on one connection: every lease the calling
  // thread takes meanwhile shares it. Nests.
  void in_transaction(const std::function<void()>& work);

  // Applies the component's steps newer than its recorded version, each in
  // its own transaction with the version bump.
  Result<void> migrate(const std::string& component, const std::vector<Migration>& steps);

  // Whether the database answers a query now.
  bool ping();

 private:
  Pool(std::string url, std::size_t size) : url_(std::move(url)), size_(size) {}
  void give_back(std::unique_ptr<Connection> c);

  std::string url_;
  std::size_t size_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t open_ = 0;  // connections leased or idle
  std::vector<std::unique_ptr<Connection>> idle_;
};

// Commits on commit(); rolls back when left without a commit. Inside an
// open transaction it is a savepoint.
class Transaction {
 public:
  explicit Transaction(Connection& c);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Connection& c_;
  bool nested_;
  bool done_ = false;
};

}  // namespace perlune::server::store::postgres
