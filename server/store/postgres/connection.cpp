#include "server/store/postgres/connection.hpp"

#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>

#include "server/store/store.hpp"

namespace perlune::server::store::postgres {

namespace {

// The password of the connection string, so that messages can mask it even
// where libpq repeats parts of the string.
std::string password_of(const std::string& url) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
  if (error) PQfreemem(error);
  if (!options) return {};
  std::string password;
  for (auto* o = options; o->keyword; ++o) {
    if (std::string(o->keyword) == "password" && o->val) password = o->val;
  }
  PQconninfoFree(options);
  return password;
}

std::string masked(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
    text.replace(at, secret.size(), "***");
  }
  return text;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Connection failures, server shutdown and "starting up" (SQLSTATE classes
// 08 and 57P) mean the server is away, not that the request was wrong.
bool unavailable_state(const char* state) {
  if (!state) return false;
  std::string s(state);
  return s.rfind("08", 0) == 0 || s.rfind("57P", 0) == 0;
}

}  // namespace

Param::Param(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  value = buf;
}

Rows::Rows(pg_result* result) : result_(result) {}

Rows::~Rows() {
  if (result_) PQclear(result_);
}

Rows::Rows(Rows&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }

int Rows::size() const { return PQntuples(result_); }

std::int64_t Rows::affected() const {
  const char* n = PQcmdTuples(result_);
  return (n && *n) ? std::strtoll(n, nullptr, 10) : 0;
}

std::string Rows::text(int row, int column) const {
  return std::string(PQgetvalue(result_, row, column),
                     static_cast<std::size_t>(PQgetlength(result_, row, column)));
}

std::optional<std::string> Rows::optional_text(int row, int column) const {
  if (PQgetisnull(result_, row, column)) return std::nullopt;
  return text(row, column);
}

std::int64_t Rows::integer(int row, int column) const {
  return std::strtoll(PQgetvalue(result_, row, column), nullptr, 10);
}

std::optional<std::int64_t> Rows::optional_integer(int row, int column) const {
  if (PQgetisnull(result_, row, column)) return std::nullopt;
  return integer(row, column);
}

double Rows::real(int row, int column) const {
  return std::strtod(PQgetvalue(result_, row, column), nullptr);
}

bool Rows::boolean(int row, int column) const { return PQgetvalue(result_, row, column)[0] == 't'; }

Result<std::unique_ptr<Connection>> Connection::open(const std::string& url) {
  // The URL's own settings come last, so they win over these defaults.
  const char* keywords[] = {"connect_timeout", "application_name", "dbname", nullptr};
  const char* values[] = {"5", "perlune-server", url.c_str(), nullptr};
  pg_conn* conn = PQconnectdbParams(keywords, values, 1);
  if (!conn) return fail("cannot connect to the database: out of memory");
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string message = trimmed(PQerrorMessage(conn));
    PQfinish(conn);
    return fail("cannot connect to the database " + redacted_url(url) + ": " +
                masked(message, password_of(url)));
  }
  // Time stamps are written by the server as text; the session still runs in
  // UTC so that anything the database itself prints agrees with them.
  pg_result* r = PQexec(conn, "SET TIME ZONE 'UTC'; SET client_min_messages = warning");
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  if (!ok) {
    std::string message = trimmed(PQerrorMessage(conn));
    PQfinish(conn);
    return fail("cannot set up the database session: " + message);
  }
  return std::unique_ptr<Connection>(new Connection(conn));
}

Connection::~Connection() { PQfinish(conn_); }

void Connection::raise(pg_result* result, const std::string& what) {
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  std::string message =
      trimmed(result && *PQresultErrorMessage(result) ? PQresultErrorMessage(result)
                                                      : PQerrorMessage(conn_));
  const bool away = PQstatus(conn_) == CONNECTION_BAD || unavailable_state(state);
  if (result) PQclear(result);
  if (away) throw StoreUnavailable("the database is unavailable: " + message);
  throw StoreError(what + ": " + message);
}

Rows Connection::query(const std::string& sql, std::initializer_list<Param> params) {
  return query(sql, std::vector<Param>(params));
}

Rows Connection::query(const std::string& sql, const std::vector<Param>& params) {
  auto it = prepared_.find(sql);
  if (it == prepared_.end()) {
    std::string name = "s" + std::to_string(prepared_.size() + 1);
    pg_result* r =
        PQprepare(conn_, name.c_str(), sql.c_str(), static_cast<int>(params.size()), nullptr);
    if (!r || PQresultStatus(r) != PGRES_COMMAND_OK) raise(r, "prepare");
    PQclear(r);
    it = prepared_.emplace(sql, std::move(name)).first;
  }
  std::vector<const char*> values;
  std::vector<int> lengths;
  values.reserve(params.size());
  lengths.reserve(params.size());
  for (const auto& p : params) {
    values.push_back(p.value ? p.value->c_str() : nullptr);
    lengths.push_back(p.value ? static_cast<int>(p.value->size()) : 0);
  }
  pg_result* r = PQexecPrepared(conn_, it->second.c_str(), static_cast<int>(params.size()),
                                values.data(), lengths.data(), nullptr, 0);
  const auto status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) raise(r, "query");
  return Rows(r);
}

void Connection::exec(const std::string& sql) {
  pg_result* r = PQexec(conn_, sql.c_str());
  const auto status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) raise(r, "exec");
  PQclear(r);
}

bool Connection::usable() const { return PQstatus(conn_) == CONNECTION_OK; }

bool Connection::in_transaction() const { return PQtransactionStatus(conn_) != PQTRANS_IDLE; }

std::string redacted_url(const std::string& url) {
  std::string out = url;
  // postgresql://user:password@host/db
  auto scheme = out.find("://");
  if (scheme != std::string::npos) {
    auto start = scheme + 3;
    auto at = out.find('@', start);
    auto slash = out.find('/', start);
    if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
      auto colon = out.find(':', start);
      if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
    }
  }
  // ...?password=secret&...
  for (auto at = out.find("password="); at != std::string::npos;
       at = out.find("password=", at + 1)) {
    auto end = out.find_first_of("& ", at);
    if (end == std::string::npos) end = out.size();
    out.replace(at + 9, end - at - 9, "***");
  }
  return out;
}

}  // namespace perlune::server::store::postgres
