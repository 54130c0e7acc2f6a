#pragma once
// The HTTP(S) server: accepts connections on the network threads, reads
// requests under the route's body limit and hands each to the router on the
// work pool, so handlers (and the database work in them) never block the
// network threads. Asio and Beast stay inside listener.cpp.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "server/http/router.hpp"

namespace perlune::server::http {

class UpgradeRegistry;  // server/http/upgrade.hpp

struct ListenerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 8000;
  std::string tls_cert_file;  // both set: serve HTTPS
  std::string tls_key_file;
  int network_threads = 2;
  int work_threads = 4;
  // A connection that sends nothing of its next request (or does not take
  // its answer) for this long is closed.
  std::chrono::seconds idle_timeout{60};
};

class Listener {
 public:
  Listener(ListenerOptions options, const Router& router, const UpgradeRegistry& upgrades);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds the address (and loads the certificate). Fails with a plain message.
  Result<void> open();
  // The bound port (useful with port 0).
  std::uint16_t port() const;
  // Serves until stop() or SIGINT/SIGTERM; then waits for running handlers.
  void run();
  // Safe from any thread.
  void stop();
  // Runs a function on the work pool (for background jobs such as retention).
  void post_work(std::function<void()> job);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace perlune::server::http
