#pragma once
// Everything one named logger writes while a CapturedLog lives, at info and
// above, for tests that check what a component logs (and what it never does).
// Header-only.
#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

#include <spdlog/sinks/ostream_sink.h>

#include "common/logging.hpp"

namespace perlune::test_support {

class CapturedLog {
 public:
  explicit CapturedLog(const std::string& logger)
      : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
    logging::init();
    logger_ = logging::get(logger);
    level_ = logger_->level();
    logger_->set_level(spdlog::level::info);
    logger_->sinks().push_back(sink_);
  }
  ~CapturedLog() {
    logger_->set_level(level_);
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::logger> logger_;
  spdlog::sink_ptr sink_;
  spdlog::level::level_enum level_ = spdlog::level::info;
};

}  // namespace perlune::test_support
