#include "server/store/sqlite/database.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unordered_map>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include "server/store/store.hpp"

namespace perlune::server::store::sqlite {

namespace {

// A connection opened for a burst of load is closed once it has gone unused
// this long, so that files and memory return to their idle count; one stays.
constexpr auto kIdleLife = std::chrono::seconds(30);

// The connection each thread's open in_transaction uses, per database.
thread_local std::vector<std::pair<const Database*, Connection*>> t_bound;

Connection* bound_connection(const Database* db) {
  for (auto& [owner, c] : t_bound) {
    if (owner == db) return c;
  }
  return nullptr;
}

// SQLite calls this after each commit in WAL mode, the write lock let go.
// Setting it replaces the automatic checkpoint, so it checkpoints as that
// would (passively, once the log holds 1000 pages).
int on_commit(void* commits, sqlite3* db, const char* name, int pages) {
  static_cast<std::atomic<std::uint64_t>*>(commits)->fetch_add(1, std::memory_order_release);
  if (pages >= 1000)
    sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return SQLITE_OK;
}

[[noreturn]] void raise(sqlite3* db, const std::string& what) {
  std::string message = what + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
  if (db && (sqlite3_extended_errcode(db) & 0xff) == SQLITE_FULL) throw StorageFull(message);
  throw StoreError(message);
}

}  // namespace

Statement::Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}

Statement::Statement(Statement&& other) noexcept : stmt_(other.stmt_), db_(other.db_) {
  other.stmt_ = nullptr;
}

Statement::~Statement() {
  if (stmt_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

Statement& Statement::bind(int index, const std::string& value) {
  if (sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    raise(db_, "bind");
  }
  return *this;
}

Statement& Statement::bind(int index, const char* value) { return bind(index, std::string(value)); }

Statement& Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) raise(db_, "bind");
  return *this;
}

Statement& Statement::bind(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) raise(db_, "bind");
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) raise(db_, "bind");
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  raise(db_, "step");
}

std::int64_t Statement::run() {
  while (step()) {
  }
  return sqlite3_changes64(db_);
}

std::string Statement::text(int column) const {
  const auto* p = sqlite3_column_text(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
           : std::string();
}

std::optional<std::string> Statement::optional_text(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
  return text(column);
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

std::optional<std::int64_t> Statement::optional_integer(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
  return integer(column);
}

double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

struct Connection::Cache {
  // Hashed: many statements share a long prefix ("SELECT id, user_id, ..."),
  // which an ordered map compares again at every level.
  std::unordered_map<std::string, sqlite3_stmt*> statements;
};

Connection::Connection(const std::string& path, std::atomic<std::uint64_t>* commits)
    : cache_(std::make_unique<Cache>()) {
  int rc =
      sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw StoreError("cannot open database " + path + ": " + message);
  }
  sqlite3_busy_timeout(db_, 10000);
  sqlite3_extended_result_codes(db_, 1);
  try {
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    exec("PRAGMA foreign_keys=ON");
    // Deleted rows are overwritten, not just unlinked.
    exec("PRAGMA secure_delete=ON");
    if (commits) sqlite3_wal_hook(db_, &on_commit, commits);
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

Connection::~Connection() {
  for (auto& [sql, stmt] : cache_->statements) sqlite3_finalize(stmt);
  if (db_) sqlite3_close(db_);
}

Statement Connection::prepare(const std::string& sql) {
  auto it = cache_->statements.find(sql);
  if (it == cache_->statements.end()) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                           SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
      raise(db_, "prepare");
    }
    it = cache_->statements.emplace(sql, stmt).first;
  }
  return Statement(it->second, db_);
}

void Connection::exec(const std::string& sql) {
  char* error = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = "exec: " + std::string(error ? error : "unknown error");
    sqlite3_free(error);
    if ((rc & 0xff) == SQLITE_FULL) throw StorageFull(message);
    throw StoreError(message);
  }
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

Transaction::Transaction(Connection& c, bool write) : c_(c), nested_(c.in_transaction()) {
  c_.exec(nested_ ? "SAVEPOINT nested" : write ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
  if (!done_) {
    try {
      c_.exec(nested_ ? "ROLLBACK TO nested; RELEASE nested" : "ROLLBACK");
    } catch (...) {
      // The transaction is already gone (SQLite rolled it back itself).
    }
  }
}

void Transaction::commit() {
  c_.exec(nested_ ? "RELEASE nested" : "COMMIT");
  done_ = true;
}

Result<std::shared_ptr<Database>> Database::open(const std::string& path) {
  // SQLite's memory statistics take a process-wide lock on every allocation,
  // and nothing here reads them. Only possible before SQLite starts.
  static std::once_flag configured;
  std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
  std::shared_ptr<Database> db(new Database(path));
  const std::string lock_path = path + ".lock";
  db->lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (db->lock_fd_ < 0) {
    return fail("cannot open " + lock_path + ": " + std::strerror(errno));
  }
  if (::flock(db->lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return fail("the database " + path + " is in use by another perlune-server");
    }
    return fail("cannot lock " + lock_path + ": " + std::strerror(errno));
  }
  // An empty file that was there before is a database that lost its
  // content, not a new install: starting afresh on it would hide the loss.
  std::error_code ec;
  if (std::filesystem::exists(path, ec) && std::filesystem::file_size(path, ec) == 0 && !ec) {
    return fail("the database " + path +
                " is empty (0 bytes) although it existed before; restore it from a backup, or "
                "remove it to start with no accounts");
  }
  try {
    auto c = db->connect();
    std::vector<std::string> problems;
    try {
      auto check = c->prepare("PRAGMA quick_check");
      while (check.step() && problems.size() < 3) {
        std::string row = check.text(0);
        if (row != "ok") problems.push_back(row);
      }
    } catch (const StoreError& e) {
      problems.push_back(e.what());
    }
    if (!problems.empty()) {
      std::string detail;
      for (const auto& p : problems) detail += (detail.empty() ? "" : "; ") + p;
      return fail("the database " + path + " is damaged (" + detail +
                  "); restore it from a backup");
    }
    c->exec(
        "CREATE TABLE IF NOT EXISTS schema_versions ("
        " component TEXT PRIMARY KEY, version INTEGER NOT NULL)");
    db->idle_.push_back({std::move(c), std::chrono::steady_clock::now()});
  } catch (const StoreError& e) {
    return fail("the database " + path + " cannot be used: " + e.what());
  }
  return db;
}

Database::~Database() {
  idle_.clear();  // connections close before the lock goes
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::unique_ptr<Connection> Database::connect() {
  return std::make_unique<Connection>(path_, &commits_);
}

void Database::checkpoint() {
  auto c = lease();
  if (c->in_transaction()) return;  // runs after the outermost commit instead
  c->exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

Database::Lease::~Lease() {
  if (!db_ || !owned_) return;
  std::vector<std::unique_ptr<Connection>> unused;  // closed after the lock is let go
  bool reopen = false;
  {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(db_->mutex_);
    --db_->leased_;
    auto& idle = db_->idle_;
    idle.push_back({std::move(owned_), now});
    std::size_t stale = 0;
    while (stale + 1 < idle.size() && now - idle[stale].since > kIdleLife) ++stale;
    if (stale > 0 && db_->leased_ == 0) {
      // Nothing else is open: close them all and open one afresh. A file
      // closed while another connection of the process holds it stays open
      // in SQLite until the last connection goes.
      stale = idle.size();
      reopen = true;
    }
    for (std::size_t i = 0; i < stale; ++i) unused.push_back(std::move(idle[i].connection));
    idle.erase(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(stale));
  }
  unused.clear();
  if (!reopen) return;
  try {
    auto c = db_->connect();
    std::lock_guard lock(db_->mutex_);
    db_->idle_.push_back({std::move(c), std::chrono::steady_clock::now()});
  } catch (const std::exception&) {
    // The next lease opens one, and says why it cannot.
  }
}

Database::Lease Database::lease() {
  if (Connection* shared = bound_connection(this)) return Lease(*shared);
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto c = std::move(idle_.back().connection);
      idle_.pop_back();
      ++leased_;
      return Lease(*this, std::move(c));
    }
  }
  auto c = connect();
  std::lock_guard lock(mutex_);
  ++leased_;
  return Lease(*this, std::move(c));
}

void Database::in_transaction(const std::function<void()>& work) {
  auto c = lease();
  Transaction tx(*c);
  const bool outermost = bound_connection(this) == nullptr;
  if (outermost) t_bound.emplace_back(this, &*c);
  struct Unbind {
    bool active;
    ~Unbind() {
      if (active) t_bound.pop_back();
    }
  } unbind{outermost};
  work();
  tx.commit();
}

Result<void> Database::migrate(const std::string& component, const std::vector<Migration>& steps) {
  try {
    auto c = lease();
    auto version = [&] {
      auto q = c->prepare("SELECT version FROM schema_versions WHERE component = ?");
      q.bind(1, component);
      return q.step() ? q.integer(0) : std::int64_t{0};
    };
    if (auto refused = newer_than_known(component, version(), steps)) return fail(*refused);
    for (const auto& step : steps) {
      Transaction tx(*c);
      const std::int64_t current = version();
      if (step.version <= current) continue;
      if (step.version != current + 1) {
        return fail("migration " + component + " " + std::to_string(step.version) +
                    " does not follow version " + std::to_string(current));
      }
      c->exec(step.sql);
      c->prepare(
           "INSERT INTO schema_versions (component, version) VALUES (?, ?) "
           "ON CONFLICT(component) DO UPDATE SET version = excluded.version")
          .bind(1, component)
          .bind(2, static_cast<std::int64_t>(step.version))
          .run();
      tx.commit();
    }
  } catch (const StoreError& e) {
    return fail("migrating " + component + ": " + e.what());
  }
  return {};
}

}  // namespace perlune::server::store::sqlite
