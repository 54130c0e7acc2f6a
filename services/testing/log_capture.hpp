/*
 * Lets a test check log output by adding an in-memory sink to a named logger. The logger hands
 * each message that passes its level to the sink, which keeps level and text in order of arrival.
 * The test queries the sink through the capture object, whose destructor detaches it again.
 */
#pragma once
// Captures what one logging target writes, for tests.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "common/logging.hpp"

namespace perlune::testing {

struct LogLine {
  spdlog::level::level_enum level;
  std::string text;
  // Lets contains() compare level and text together.
  bool operator==(const LogLine&) const = default;
};

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogLine> lines() {
    // This is the base class's mutex, which spdlog holds while it calls sink_it_; taking it here
    // keeps readers apart from writers.
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The whole message must match; a part of it is not found.
  bool contains(spdlog::level::level_enum level, const std::string& text) {
    std::lock_guard lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), LogLine{level, text}) != lines_.end();
  }
  size_t count(const std::string& text) {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(),
                                             [&](const LogLine& l) { return l.text == text; }));
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The payload is a view that ends with the log call, so the text is copied. It is the bare
    // message, without time or level.
    lines_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<LogLine> lines_;
};

// Attaches a capture sink to a target for the lifetime of this object.
class LogCapture {
 public:
  explicit LogCapture(const std::string& target)
      : logger_(logging::get(target)), sink_(std::make_shared<CaptureSink>()) {
    // spdlog does not lock this list, so attach and detach while no other thread logs to the
    // target.
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    // Removes this sink alone; the logger may be shared and keeps its others.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  CaptureSink& operator*() { return *sink_; }
  CaptureSink* operator->() { return sink_.get(); }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<CaptureSink> sink_;
};

}  // namespace perlune::testing
