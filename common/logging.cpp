#include "logging.hpp"

#include <cstdlib>
#include <mutex>
#include <string_view>

#include <spdlog/cfg/helpers.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace perlune::logging {
namespace {

std::mutex g_mutex;
spdlog::sink_ptr g_sink;

spdlog::sink_ptr sink_locked() {
  if (!g_sink) {
    g_sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    // The registry hands its formatter to every logger it sets up, so the
    // line layout lives there.
    spdlog::set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "%Y-%m-%dT%H:%M:%S.%fZ %l %n: %v", spdlog::pattern_time_type::utc));
  }
  return g_sink;
}

}  // namespace

spdlog::level::level_enum level_from_env(const char* value) {
  if (value == nullptr) return spdlog::level::info;
  std::string_view v(value);
  if (v == "trace") return spdlog::level::trace;
  if (v == "debug") return spdlog::level::debug;
  if (v == "info") return spdlog::level::info;
  if (v == "warn" || v == "warning") return spdlog::level::warn;
  if (v == "error") return spdlog::level::err;
  if (v == "off") return spdlog::level::off;
  return spdlog::level::info;
}

void apply_levels(const char* value) {
  std::lock_guard lock(g_mutex);
  // A value without a default must not keep an earlier one.
  spdlog::set_level(spdlog::level::info);
  spdlog::cfg::helpers::load_levels(value == nullptr ? std::string() : std::string(value));
}

void init() {
  {
    std::lock_guard lock(g_mutex);
    sink_locked();
  }
  apply_levels(std::getenv("SPDLOG_LEVEL"));
}

std::shared_ptr<spdlog::logger> get(const std::string& target) {
  std::lock_guard lock(g_mutex);
  if (auto existing = spdlog::get(target)) return existing;
  auto logger = std::make_shared<spdlog::logger>(target, sink_locked());
  // Takes the level configured for this name (or the default) and registers.
  spdlog::initialize_logger(logger);
  logger->flush_on(spdlog::level::info);
  return logger;
}

}  // namespace perlune::logging
