#pragma once
// One libpq connection: every statement is prepared once per connection and
// run with bound text parameters, so no value ever becomes SQL text.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

struct pg_conn;
struct pg_result;

namespace perlune::server::store::postgres {

// A bound parameter in libpq's text form; nullopt is SQL NULL.
struct Param {
  std::optional<std::string> value;
  Param(const std::string& v) : value(v) {}
  Param(const char* v) : value(std::string(v)) {}
  Param(const std::optional<std::string>& v) : value(v) {}
  Param(std::nullopt_t) {}
  Param(std::int64_t v) : value(std::to_string(v)) {}
  Param(int v) : value(std::to_string(v)) {}
  Param(bool v) : value(v ? "true" : "false") {}
  Param(double v);
};

// The rows (or the count of changed rows) of one statement.
class Rows {
 public:
  explicit Rows(pg_result* result);
  ~Rows();
  Rows(Rows&& other) noexcept;
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  Rows& operator=(Rows&&) = delete;

  int size() const;
  bool empty() const { return size() == 0; }
  // Rows an INSERT, UPDATE or DELETE changed.
  std::int64_t affected() const;

  std::string text(int row, int column) const;
  std::optional<std::string> optional_text(int row, int column) const;
  std::int64_t integer(int row, int column) const;
  std::optional<std::int64_t> optional_integer(int row, int column) const;
  double real(int row, int column) const;
  bool boolean(int row, int column) const;

 private:
  pg_result* result_;
};

class Connection {
 public:
  // Connects; fails with a message that never holds the password.
  static Result<std::unique_ptr<Connection>> open(const std::string& url);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Prepares sql on first use on this connection, then runs it. Throws
  // StoreUnavailable when the server cannot be reached and StoreError for
  // any other failure.
  Rows query(const std::string& sql, std::initializer_list<Param> params = {});
  Rows query(const std::string& sql, const std::vector<Param>& params);
  // Runs SQL without parameters (schema, transaction control).
  void exec(const std::string& sql);

  // Whether the link to the server is still up as far as libpq knows.
  bool usable() const;
  // Whether a transaction (or a failed one) is open.
  bool in_transaction() const;

 private:
  explicit Connection(pg_conn* conn) : conn_(conn) {}
  [[noreturn]] void raise(pg_result* result, const std::string& what);

  pg_conn* conn_;
  std::map<std::string, std::string> prepared_;  // SQL text -> statement name
};

// The URL with its password (if any) masked, for messages and logs.
std::string redacted_url(const std::string& url);

}  // namespace perlune::server::store::postgres
