#pragma once
// One logging facility for every program: spdlog on standard output, level
// filter from SPDLOG_LEVEL (default "info"), one named logger per target.
#include <memory>
#include <string>

#include <spdlog/logger.h>

namespace perlune::logging {

// Installs the standard-output sink and the level filter. Safe to call twice.
void init();

// The logger for a target ("watcher", "stay_awake", or a module path such as
// "perlune::shell::app"), created on first use with the shared sink.
std::shared_ptr<spdlog::logger> get(const std::string& target);

// Parses a bare SPDLOG_LEVEL value; anything unknown gives info.
spdlog::level::level_enum level_from_env(const char* value);

// Sets the levels from an SPDLOG_LEVEL value, for loggers made before and
// after: a bare level ("debug") for all, or spdlog's list form
// "info,perlune::services::updates=debug" (a default, then levels per logger
// name). Unknown level names are ignored; the default is info.
void apply_levels(const char* value);

}  // namespace perlune::logging
