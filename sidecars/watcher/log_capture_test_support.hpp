#pragma once
// A logger whose output a test can read.
#include <memory>
#include <sstream>
#include <string>

#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

namespace perlune::watcher::testing {

struct LogCapture {
  std::ostringstream out;
  std::shared_ptr<spdlog::logger> logger = [this] {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    auto log = std::make_shared<spdlog::logger>("watcher_test", sink);
    log->set_level(spdlog::level::trace);
    return log;
  }();
  std::string text() const { return out.str(); }
};

}  // namespace perlune::watcher::testing
