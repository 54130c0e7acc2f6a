#pragma once
// What an App handle points at. Built once by the platform host at start;
// tests build one over a fake platform (see host/testing/fake_platform.hpp).
#include <any>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

#include "host/app.hpp"

namespace perlune::host::detail {

struct AppCore {
  std::shared_ptr<Platform> platform;
  Paths paths;
  std::string version;                    // the running application version
  boost::asio::io_context* io = nullptr;  // owned by the host; outlives every App use

  std::mutex registry_mutex;
  std::unordered_map<std::type_index, std::any> registry;
};

}  // namespace perlune::host::detail

namespace perlune::host {

// Builds an application handle over a platform, paths and a runtime.
App make_app(std::shared_ptr<Platform> platform, Paths paths, boost::asio::io_context& io,
             std::string version = {});

}  // namespace perlune::host
