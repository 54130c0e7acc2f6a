#include "server/store/postgres/pool.hpp"

#include <chrono>

#include "server/store/store.hpp"

namespace perlune::server::store::postgres {

namespace {

// The connection each thread's open in_transaction uses, per pool.
thread_local std::vector<std::pair<const Pool*, Connection*>> t_bound;

Connection* bound_connection(const Pool* pool) {
  for (auto& [owner, c] : t_bound) {
    if (owner == pool) return c;
  }
  return nullptr;
}

// How long a request waits for a busy pool before answering "unavailable".
constexpr auto kLeaseWait = std::chrono::seconds(10);

// Fixed key of the advisory lock migrations run under ("perlune" in ASCII).
constexpr const char* kMigrationLock = "7378661745186917";

}  // namespace

Result<std::shared_ptr<Pool>> Pool::open(const std::string& url, std::size_t size) {
  auto first = Connection::open(url);
  if (!first) return fail(first.error());
  std::shared_ptr<Pool> pool(new Pool(url, size < 1 ? 1 : size));
  pool->open_ = 1;
  pool->idle_.push_back(std::move(first.value()));
  return pool;
}

Pool::Lease::~Lease() {
  if (pool_ && owned_) pool_->give_back(std::move(owned_));
}

void Pool::give_back(std::unique_ptr<Connection> c) {
  std::lock_guard lock(mutex_);
  if (c->usable() && !c->in_transaction()) {
    idle_.push_back(std::move(c));
  } else {
    // One lost link usually means the server restarted: the idle ones are
    // gone too, and are dropped now rather than failing one request each.
    open_ -= 1 + idle_.size();
    idle_.clear();
  }
  freed_.notify_one();
}

Pool::Lease Pool::lease() {
  if (Connection* shared = bound_connection(this)) return Lease(*shared);
  {
    std::unique_lock lock(mutex_);
    if (!freed_.wait_for(lock, kLeaseWait, [this] { return !idle_.empty() || open_ < size_; })) {
      throw StoreUnavailable("every database connection is busy");
    }
    if (!idle_.empty()) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      return Lease(this, std::move(c));
    }
    ++open_;
  }
  auto made = Connection::open(url_);
  if (!made) {
    std::lock_guard lock(mutex_);
    --open_;
    freed_.notify_one();
    throw StoreUnavailable(made.error());
  }
  return Lease(this, std::move(made.value()));
}

void Pool::in_transaction(const std::function<void()>& work) {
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

Result<void> Pool::migrate(const std::string& component, const std::vector<Migration>& steps) {
  try {
    auto c = lease();
    // Instances starting together take turns; the second finds the steps done.
    c->query("SELECT pg_advisory_lock($1::bigint)", {kMigrationLock});
    struct Unlock {
      Connection& c;
      ~Unlock() {
        try {
          c.query("SELECT pg_advisory_unlock($1::bigint)", {kMigrationLock});
        } catch (const StoreError&) {
          // A lost connection releases the lock by itself.
        }
      }
    } unlock{*c};
    c->exec(
        "CREATE TABLE IF NOT EXISTS schema_versions ("
        " component TEXT PRIMARY KEY, version INTEGER NOT NULL)");
    auto version = [&] {
      auto rows = c->query("SELECT version FROM schema_versions WHERE component = $1", {component});
      return rows.empty() ? std::int64_t{0} : rows.integer(0, 0);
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
      c->query(
          "INSERT INTO schema_versions (component, version) VALUES ($1, $2) "
          "ON CONFLICT (component) DO UPDATE SET version = excluded.version",
          {component, static_cast<std::int64_t>(step.version)});
      tx.commit();
    }
  } catch (const StoreError& e) {
    return fail("migrating " + component + ": " + e.what());
  }
  return {};
}

bool Pool::ping() {
  try {
    auto c = lease();
    return c->query("SELECT 1").size() == 1;
  } catch (const StoreError&) {
    return false;
  }
}

Transaction::Transaction(Connection& c) : c_(c), nested_(c.in_transaction()) {
  c_.exec(nested_ ? "SAVEPOINT nested" : "BEGIN");
}

Transaction::~Transaction() {
  if (!done_) {
    try {
      c_.exec(nested_ ? "ROLLBACK TO SAVEPOINT nested; RELEASE SAVEPOINT nested" : "ROLLBACK");
    } catch (const StoreError&) {
      // The connection is gone, and the transaction with it.
    }
  }
}

void Transaction::commit() {
  c_.exec(nested_ ? "RELEASE SAVEPOINT nested" : "COMMIT");
  done_ = true;
}

}  // namespace perlune::server::store::postgres
