/*
 * Starts the server from a finished Config, serves until the listener returns, and then shuts
 * down. The steps follow their dependencies: data folder, signing secret, store, the services
 * built on these, routes and jobs, and last the listener. A startup step that reports failure is
 * logged and ends the function with 1; a normal end gives 0.
 */
#include "server/app/server_app.hpp"

#include <sys/stat.h>

#include <filesystem>

#include <sodium.h>

#include "common/logging.hpp"
#include "server/api/retention.hpp"
#include "server/app/routes.hpp"
#include "server/app/scheduler.hpp"
#include "server/app/secret.hpp"
#include "server/http/listener.hpp"
#include "server/http/router.hpp"
#include "server/http/upgrade.hpp"
#include "server/services/services.hpp"

namespace perlune::server::app {

int run_server(const Config& config) {
  auto log = logging::get("perlune::server");
  if (sodium_init() < 0) {
    log->error("libsodium could not start");
    return 1;
  }
  std::error_code ec;
  // A folder that exists already is not an error here. It is needed with PostgreSQL too, as the
  // mail outbox lives in it.
  std::filesystem::create_directories(config.data_dir, ec);
  if (ec) {
    log->error("cannot create data folder {}: {}", config.data_dir, ec.message());
    return 1;
  }
  ::chmod(config.data_dir.c_str(), 0700);

  std::string secret = config.signing_secret;
  if (secret.empty() && !config.database_url.empty()) {
    // Tokens signed by one instance must pass on every other.
    log->error(
        "with a PostgreSQL database every instance needs the same signing secret: set "
        "PERLUNE_SECRET_KEY");
    return 1;
  }
  if (secret.empty()) {
    auto loaded = load_or_create_secret(config.data_dir);
    if (!loaded) {
      log->error("{}", loaded.error());
      return 1;
    }
    secret = *loaded;
  }

  auto opened = config.database_url.empty()
                    ? store::open_sqlite_store(config.data_dir)
                    : store::open_postgres_store(config.database_url, config.database_pool_size);
  if (!opened) {
    log->error("{}", opened.error());
    return 1;
  }
  std::unique_ptr<store::Store> store = std::move(opened.value());
  // Readings that aged out while the server was down go before anyone can read them.
  api::purge_old_activity(*store);

  // Declaration order matters from here to the scheduler. The router's token check and the
  // background jobs refer to services, and locals are destroyed in reverse, so the scheduler's
  // destructor joins its thread before services and the store go away, on the early returns as
  // well.
  auth::TokenSigner signer(secret);
  mail::Mailer mailer(std::filesystem::path(config.data_dir) / "outbox", config.smtp);
  auth::Limits limits(*store, config.signups_per_hour);
  auth::HashSlots hashing(config.hash_threads);
  services::Services services{*store, config.handlers, signer, mailer, limits, hashing};

  http::Router router(
      [&services](const std::string& token) { return services.authenticate(token); },
      http::Cors(config.cors_origins), config.max_body_bytes);
  router.keep_answers([&store] { return store->change_count(); });
  http::UpgradeRegistry upgrades;
  Scheduler scheduler;
  // This also registers the background jobs, so it has to come before scheduler.start().
  if (auto r = register_routes(router, upgrades, services, scheduler); !r) {
    log->error("{}", r.error());
    return 1;
  }

  http::ListenerOptions options;
  options.host = config.host;
  options.port = config.port;
  options.tls_cert_file = config.tls_cert_file;
  options.tls_key_file = config.tls_key_file;
  options.work_threads = config.work_threads;
  options.network_threads = config.network_threads;
  options.idle_timeout = config.http_idle_timeout;
  http::Listener listener(options, router, upgrades);
  if (auto r = listener.open(); !r) {
    log->error("{}", r.error());
    return 1;
  }
  // Started only once the listener is open, so a failure to open returns without any scheduled job
  // having run.
  scheduler.start();
  log->info("perlune-server listening on {}://{}:{} (data in {})",
            config.tls_cert_file.empty() ? "http" : "https", config.host, listener.port(),
            config.data_dir);
  listener.run();
  // Waits for a job in progress while everything it uses still exists.
  scheduler.stop();
  log->info("perlune-server stopped");
  return 0;
}

}  // namespace perlune::server::app
